// The refresh renders only what changed: each way a program changes the picture (video memory
// through the window in every mode, layout and bank, the BIOS, the DAC, the palette, the mode,
// the display start, the offset and panning registers, the hidden DAC, a saved state restored)
// reaches the presenters, judged against a full render of video memory; ways that change nothing
// on the screen present nothing.
#include <cstring>
#include <functional>
#include <string>

#include "pc/host/screen.h"
#include "pc/machine.h"
#include "tests/pc/video_fixture.h"

using namespace videotest;

namespace {

// Keeps the picture as the window does: a copy of the rows each present() says changed.
class RowCopy : public pc::Presenter {
public:
    void present(const pc::Picture& p, pc::Rows changed) override {
        if (p.width != copy.width || p.height != copy.height) {
            EXPECT_EQ(changed.first, 0);
            EXPECT_EQ(changed.end, p.height);
            copy.resize(p.width, p.height);
        }
        size_t from = size_t(changed.first) * size_t(p.width), to = size_t(changed.end) * size_t(p.width);
        std::memcpy(copy.pixels.data() + from, p.pixels.data() + from, (to - from) * sizeof(uint32_t));
        ++count;
    }
    pc::Picture copy;
    int count = 0;
};

struct Screen {
    pc::Machine* m;
    pc::VideoAdapter* v;
    RowCopy* shown;

    // Lets a few refreshes pass.
    void settle() const { m->sched.advanceBy(3 * v->framePeriodNs()); }
    pc::Picture full() const {
        pc::Picture p;
        v->render(p);
        return p;
    }
};

Screen boot(const std::string& options) {
    Screen s;
    s.m = &pc::boot("clock=fast display=none " + options);
    s.v = s.m->find<pc::VideoAdapter>();
    auto presenter = std::make_unique<RowCopy>();
    s.shown = presenter.get();
    s.v->addPresenter(std::move(presenter));
    return s;
}

// A graphics mode with a pattern in all of video memory (set before the first picture of the
// mode, which is rendered whole).
void graphics(Screen& s, uint16_t mode) {
    if (mode < 0x100)
        int10(mode);
    else
        int10(0x4F02, mode);
    for (size_t i = 0; i < s.v->vram.size(); ++i) s.v->vram[i] = uint8_t(i * 7 + (i >> 8) * 13);
}

void text(Screen& s) {
    int10(0x0003);
    for (size_t i = 0; i < 4000; i += 2) s.v->vram[i] = uint8_t('!' + i % 90), s.v->vram[i + 1] = uint8_t(i >> 4);
}

void dac(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    pc::outp(0x3C8, index);
    pc::outp(0x3C9, r);
    pc::outp(0x3C9, g);
    pc::outp(0x3C9, b);
}

void attribute(uint8_t index, uint8_t value) {
    pc::inp(0x3DA);   // the flip-flop to the index
    pc::outp(0x3C0, index);
    pc::outp(0x3C0, value);
}

struct Case {
    const char* name;
    const char* options;
    std::function<void(Screen&)> setup;   // the picture to start from
    std::function<void(Screen&)> change;  // what the program does to it
};

const Case kCases[] = {
    {"a byte written through A000h in mode 13h", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { pc::poke8(pc::FarPtr(0xA000, 150 * 320 + 7), 0xF3); }},
    {"a run written through a direct pointer in mode 13h", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { std::memset(pc::farToHost(pc::FarPtr(0xA000, 199 * 320), 320, true), 0x2C, 320); }},
    {"a DAC register through the ports", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { dac(7, 0x3F, 0x00, 0x21); }},
    {"a DAC register through INT 10h 1010h", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { int10(0x1010, 13, 0x1122, 0x3300); }},
    {"a DAC block through INT 10h 1012h", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) {
         for (int i = 0; i < 30; ++i) pc::poke8(pc::FarPtr(kScratchSeg, uint16_t(i)), uint8_t(i * 2));
         int10(0x1012, 40, 10, 0, kScratchSeg);
     }},
    {"the pixel mask", "adapter=vga", [](Screen& s) { graphics(s, 0x13); }, [](Screen&) { pc::outp(0x3C6, 0x3F); }},
    {"the display start (CRTC 0Ch, 0Dh)", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { setReg(0x3D4, 0x0D, 0x50); }},
    {"the offset (CRTC 13h)", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { setReg(0x3D4, 0x13, 0x30); }},
    {"the pixel panning (attribute 13h)", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { attribute(0x33, 2); }},
    {"the screen switched off (sequencer 1)", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { setReg(0x3C4, 0x01, 0x21); }},
    {"the palette disconnected", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { attribute(0x00, 0x00); }},
    {"mode 13h set over mode 13h", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { int10(0x0013); }},
    {"text mode set from mode 13h", "adapter=vga", [](Screen& s) { graphics(s, 0x13); },
     [](Screen&) { int10(0x0003); }},
    {"a character written at B800h", "adapter=vga", text,
     [](Screen&) { pc::poke8(pc::FarPtr(0xB800, 12 * 160 + 40), 'W'); }},
    {"an attribute written at B800h", "adapter=vga", text,
     [](Screen&) { pc::poke8(pc::FarPtr(0xB800, 24 * 160 + 159), 0x4E); }},
    {"the cursor moved (CRTC 0Eh, 0Fh)", "adapter=vga", text, [](Screen&) { setReg(0x3D4, 0x0F, 0x99); }},
    {"a text palette register", "adapter=vga", text,
     [](Screen&) {
         attribute(0x07, 0x3C);   // written while the palette is disconnected
         attribute(0x20, 0x00);
     }},
    {"mode 13h set from text", "adapter=vga", text, [](Screen&) { int10(0x0013); }},
    {"a Cirrus bank chosen by GR9, then a byte written", "adapter=cirrus", [](Screen& s) { graphics(s, 0x101); },
     [](Screen&) {
         setReg(0x3CE, 0x09, 0x40);   // 256 KiB: row 409
         pc::poke8(pc::FarPtr(0xA000, 0x123), 0x77);
     }},
    {"a Cirrus bank chosen by the VBE, then a block written", "adapter=cirrus",
     [](Screen& s) { graphics(s, 0x111); },
     [](Screen&) {
         int10(0x4F05, 0, 0, 0x80);   // 512 KiB: row 409
         std::memset(pc::farToHost(pc::FarPtr(0xA000, 0x200), 0x400, true), 0x5A, 0x400);
     }},
    {"the VBE window function called far, then a byte written", "adapter=vesa",
     [](Screen& s) { graphics(s, 0x101); },
     [](Screen& s) {
         pc::Regs r;
         r.bx = 0;
         r.dx = 3;
         s.m->invoke(pc::FarPtr(pc::VideoAdapter::kRomSegment, pc::VideoAdapter::kWindowFunctionOffset), &r);
         pc::poke8(pc::FarPtr(0xA000, 0xFFFF), 0x01);
     }},
    {"write-only window B (64r64w)", "adapter=vesa vesa.window=64r64w", [](Screen& s) { graphics(s, 0x101); },
     [](Screen&) {
         int10(0x4F05, 1, 0, 2);
         pc::poke8(pc::FarPtr(0xA000, 0x4321), 0xEE);
     }},
    {"window B at A800h (32x2)", "adapter=vesa vesa.window=32x2", [](Screen& s) { graphics(s, 0x110); },
     [](Screen&) {
         int10(0x4F05, 1, 0, 9);
         pc::poke8(pc::FarPtr(0xA800, 0x10), 0x9C);
     }},
    {"window B at B000h (odd)", "adapter=vesa vesa.window=odd", [](Screen& s) { graphics(s, 0x112); },
     [](Screen&) {
         int10(0x4F05, 1, 0, 20);
         pc::poke8(pc::FarPtr(0xB000, 0x7FFF), 0x9C);
     }},
    {"the hidden DAC from 5-5-5 to 5-6-5", "adapter=cirrus", [](Screen& s) { graphics(s, 0x110); },
     [](Screen&) {
         for (int i = 0; i < 4; ++i) pc::inp(0x3C6);
         pc::outp(0x3C6, 0xE1);
     }},
    {"a byte written with each row shown twice (CRTC 9)", "adapter=cirrus",
     [](Screen& s) {
         graphics(s, 0x101);
         setReg(0x3D4, 0x09, 0x41);
     },
     [](Screen&) { pc::poke8(pc::FarPtr(0xA000, 20 * 640 + 9), 0x03); }},
    {"a VESA mode of the same size set", "adapter=cirrus", [](Screen& s) { graphics(s, 0x101); },
     [](Screen&) { int10(0x4F02, 0x8111); }},
    {"a saved state restored", "adapter=cirrus",
     [](Screen& s) {
         graphics(s, 0x101);
         int10(0x4F04, 0x0001, 0, 0x0001, kScratchSeg);   // saved with the default DAC
         dac(0, 0x3F, 0x3F, 0x00);
         dac(200, 0x00, 0x3F, 0x3F);
     },
     [](Screen&) { int10(0x4F04, 0x0001, 0, 0x0002, kScratchSeg); }},
    {"a row wrapping at the end of video memory, written at its start", "adapter=cirrus vram=512",
     [](Screen& s) {
         graphics(s, 0x101);
         // Start at 512 KiB - 100 rows - 320 bytes (in double words): row 100 wraps.
         uint32_t start = (512 * 1024 - 100 * 640 - 320) / 4;
         setReg(0x3D4, 0x0C, uint8_t(start >> 8));
         setReg(0x3D4, 0x0D, uint8_t(start));
         setReg(0x3D4, 0x1B, uint8_t(readReg(0x3D4, 0x1B) | (start >> 16 & 1)));
     },
     [](Screen&) { pc::poke8(pc::FarPtr(0xA000, 0x10), 0xC4); }},
};

TEST(VideoTracking, EveryWayOfChangingThePictureIsPresented) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Screen s = boot(c.options);
        c.setup(s);
        s.settle();
        EXPECT_EQ(s.shown->copy, s.full());
        pc::Picture before = s.full();
        int presented = s.shown->count;
        c.change(s);
        pc::Picture after = s.full();
        EXPECT_NE(after, before);   // the change shows on the screen
        s.settle();
        EXPECT_GT(s.shown->count, presented);
        EXPECT_EQ(s.shown->copy, after);
        pc::powerOff();
    }
}

TEST(VideoTracking, WhatLeavesThePictureAsItWasPresentsNothing) {
    Screen s = boot("adapter=cirrus");
    graphics(s, 0x101);
    s.settle();
    const pc::Picture shown = s.shown->copy;
    const int presented = s.shown->count;
    ASSERT_GT(presented, 0);
    // Banks switched both ways, the same bytes written again, registers read, the DAC read.
    setReg(0x3CE, 0x09, 0x20);
    int10(0x4F05, 0, 0, 0x10);
    uint8_t b = pc::peek8(pc::FarPtr(0xA000, 0x40));
    pc::poke8(pc::FarPtr(0xA000, 0x40), b);
    pc::outp(0x3C7, 5);
    for (int i = 0; i < 3; ++i) pc::inp(0x3C9);
    readReg(0x3D4, 0x0C);
    pc::inp(0x3DA);
    s.settle();
    // Memory beyond the picture (it ends at 300 KiB) written.
    int10(0x4F05, 0, 0, 0x50);
    pc::poke8(pc::FarPtr(0xA000, 0x10), uint8_t(b + 1));
    s.settle();
    EXPECT_EQ(s.shown->count, presented);
    EXPECT_EQ(s.shown->copy, shown);
    // A still screen for a second.
    s.m->sched.advanceBy(1'000'000'000);
    EXPECT_EQ(s.shown->count, presented);
    pc::powerOff();
}

} // namespace
