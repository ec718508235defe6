// The refresh renders only what changed: each way a program changes the picture (video memory
// through the window in every mode, layout and bank, the BIOS, the DAC, the palette, the mode,
// the display start, the offset and panning registers, the hidden DAC, a saved state restored)
// reaches the presenters, judged against a full render of video memory; ways that change nothing
// on the screen present nothing. With the real clock, a still screen's refreshes do not wake
// the process, and each of those changes is still presented at the next refresh.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "pc/bios.h"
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

// RowCopy whose host events arrive through a pipe, as a window's through the display's
// connection: poll() takes them; the virtual time of each present() is kept.
class WatchedCopy : public RowCopy {
public:
    WatchedCopy(pc::Machine& m) : m_(m) {
        if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
    }
    ~WatchedCopy() override {
        close(fds[0]);
        close(fds[1]);
    }
    void present(const pc::Picture& p, pc::Rows changed) override {
        RowCopy::present(p, changed);
        presentedAt = m_.sched.now();
    }
    int eventFd() const override { return fds[0]; }
    void poll() override {
        ++polls;
        char c;
        while (pending > 0 && read(fds[0], &c, 1) == 1) --pending;
    }
    void event() {
        ++pending;
        if (write(fds[1], "e", 1) != 1) ADD_FAILURE() << "write";
    }
    int fds[2] = {-1, -1};
    int polls = 0;
    std::atomic<int> pending{0};
    uint64_t presentedAt = 0;

private:
    pc::Machine& m_;
};

uint64_t hostNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000 + uint64_t(ts.tv_nsec);
}

struct RealScreen {
    pc::Machine* m;
    pc::VideoAdapter* v;
    WatchedCopy* shown;
    Screen screen() const { return {m, v, shown}; }
    // The program idle (polling the keyboard) for ns of real time, or until done() holds.
    void idle(uint64_t ns, const std::function<bool()>& done = {}) const {
        uint64_t end = m->sched.now() + ns;
        while (m->sched.now() < end && !(done && done())) pc::kbhit();
    }
};

RealScreen bootReal(const std::string& options) {
    RealScreen s;
    s.m = &pc::boot("clock=real display=none " + options);
    s.v = s.m->find<pc::VideoAdapter>();
    auto presenter = std::make_unique<WatchedCopy>(*s.m);
    s.shown = presenter.get();
    s.v->addPresenter(std::move(presenter));
    return s;
}

// Each way of changing the picture, with the program idle after it, is presented at the first
// refresh due after it: no later than a refresh period and a wake-up's latency, but for a few
// cases where the test's thread was held off the processor. A refresh taken at another event's
// wake-up instead (the BIOS tick's, up to 55 ms later) misses that bound about half the time.
TEST(VideoTracking, WithTheRealClockEveryChangeIsPresentedAtTheNextRefresh) {
    constexpr uint64_t kLatencyNs = 12'000'000;
    int late = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RealScreen s = bootReal(c.options);
        Screen screen = s.screen();
        c.setup(screen);
        s.idle(60'000'000);
        EXPECT_EQ(s.shown->copy, screen.full());
        int presented = s.shown->count;
        c.change(screen);
        const uint64_t changedAt = s.m->sched.now();
        s.idle(200'000'000, [&] { return s.shown->count > presented; });
        ASSERT_GT(s.shown->count, presented);
        if (s.shown->presentedAt - changedAt > s.v->framePeriodNs() + kLatencyNs) ++late;
        EXPECT_EQ(s.shown->copy, screen.full());
        pc::powerOff();
    }
    // The test's thread may be held off the processor now and then.
    EXPECT_LE(late, 3) << "of " << std::size(kCases);
}

// The time the next vertical retrace starts, found by reading input status 1: the middle of
// two reads on either side of its start that lay within 2 us of each other (the test's thread
// may be held off the processor between two reads).
uint64_t retraceStart(pc::Machine& m) {
    for (;;) {
        while (pc::inp(0x3DA) & 0x08) {}
        uint64_t before = m.sched.now();
        while (!(pc::inp(0x3DA) & 0x08)) before = m.sched.now();
        uint64_t after = m.sched.now();
        if (after - before < 2'000) return before + (after - before) / 2;
    }
}

// A still screen with the program idle: the refreshes wake nothing (the process sleeps from one
// BIOS tick to the next, 55 ms, where each refresh, 16.7 ms apart, woke it before), host events
// are taken as soon as they arrive, and the retrace keeps its times as if every refresh had
// been taken on time.
TEST(VideoTracking, WithTheRealClockAStillScreenWakesNothing) {
    RealScreen s = bootReal("adapter=cirrus");
    Screen screen = s.screen();
    graphics(screen, 0x101);
    s.idle(60'000'000);
    ASSERT_GT(s.shown->count, 0);
    const uint64_t period = s.v->framePeriodNs(), first = retraceStart(*s.m);
    const int presented = s.shown->count, polls = s.shown->polls;
    const uint64_t t0 = s.m->sched.now();
    s.idle(550'000'000);
    const uint64_t still = s.m->sched.now() - t0;
    EXPECT_EQ(s.shown->count, presented);
    // Woken at the ticks (ten in 550 ms), not at the 33 refreshes.
    EXPECT_LE(s.shown->polls - polls, 14) << "over " << still / period << " refreshes";
    // Events from the host, 5 ms after a tick's wake-up, are taken then, not at the next tick
    // 50 ms later. On a loaded machine the test's threads may be held off the processor for a
    // while, so up to ten events are sent until one is taken within 45 ms; with the events not
    // watched, none is.
    int onTime = 0;
    for (int i = 0; i < 10 && onTime == 0; ++i) {
        const uint32_t ticks = s.m->mem.read32(pc::kBdaTicks);
        s.idle(200'000'000, [&] { return s.m->mem.read32(pc::kBdaTicks) != ticks; });
        std::atomic<uint64_t> sentAt{0};
        std::thread host([&] {
            timespec ts{0, 5'000'000};
            nanosleep(&ts, nullptr);
            s.shown->event();
            sentAt = hostNs();
        });
        s.idle(200'000'000, [&] { return sentAt != 0 && s.shown->pending == 0; });
        const uint64_t takenAt = hostNs();
        host.join();
        EXPECT_EQ(s.shown->pending, 0);
        if (takenAt - sentAt < 45'000'000) ++onTime;
    }
    EXPECT_EQ(onTime, 1);
    // The retrace on the grid of refreshes from before the still stretch.
    const uint64_t later = retraceStart(*s.m), off = (later - first) % period;
    EXPECT_LT(std::min(off, period - off), 10'000u) << "retrace " << off << " ns off the grid";
    pc::powerOff();
}

} // namespace
