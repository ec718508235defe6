// Zoom steps and panning on the emulated Cirrus Logic adapter: the registers each step leaves,
// the steps that are refused, undoing them, the start address and pixel panning, and what the
// monitor then shows.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "display/vgaregs.h"
#include "display/video.h"
#include "tests/display/adapter_fixture.h"

using namespace adaptertest;

namespace {

using Area = std::array<uint8_t, 12>;

// The twelve registers a step changes, in save-area order, read from the adapter itself.
Area zoomRegisters(const pc::VideoAdapter& a) {
    int c = (a.misc >> 2) & 3;
    return {a.crtc[0], a.crtc[1], a.crtc[2], a.crtc[3], a.crtc[4], a.crtc[5], a.crtc[9],
            a.crtc[0x11], a.crtc[0x1A], a.crtc[0x1B], a.seq[size_t(0x0B + c)], a.seq[size_t(0x1B + c)]};
}

// Sets a CRTC register through the write protection of 00h-07h.
void setCrtc(uint8_t index, uint8_t value) {
    uint8_t r11 = uint8_t(ReadReg(0x3D4, 0x11));
    SetReg(0x3D4, 0x11, r11 & 0x7F);
    SetReg(0x3D4, index, value);
    SetReg(0x3D4, 0x11, index == 0x11 ? value : r11);
}

// A Cirrus Logic adapter in its 640 x 480 mode of the given VESA number.
pc::VideoAdapter* cirrusMode(uint16_t mode) {
    pc::VideoAdapter* a = bootAdapter("adapter=cirrus");
    if (!a) return nullptr;
    QuerySupport(-1);
    if (SetMode(mode) != 1) return nullptr;
    return a;
}

TEST(Zoom, SaveAreaIsTwelveBytes) { EXPECT_EQ(ZoomSaveSize(), 12); }

// The 640-pixel timing after one and after two steps; the save areas hold the registers as they
// were before their own step, and undoing them last first gives back the mode's registers.
TEST(Zoom, HorizontalTimingHalvesEachStepAndUndoesInReverse) {
    pc::VideoAdapter* a = cirrusMode(0x101);
    ASSERT_NE(a, nullptr);
    const Area mode = zoomRegisters(*a);
    ASSERT_EQ(std::vector<uint8_t>(mode.begin(), mode.begin() + 6),
              (std::vector<uint8_t>{0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80}));
    Area first{}, second{};
    ASSERT_EQ(ZoomIn(first.data()), 0);
    EXPECT_EQ(first, mode);
    EXPECT_EQ(std::vector<uint8_t>(a->crtc.begin(), a->crtc.begin() + 6),
              (std::vector<uint8_t>{0x2D, 0x27, 0x28, 0x90, 0x2A, 0x8F}));
    EXPECT_EQ(a->crtc[0x1B] & 0x20, 0x20);
    EXPECT_EQ(a->crtc[0x11], mode[7]);   // the write protection is back as it was
    const Area afterOne = zoomRegisters(*a);

    ASSERT_EQ(ZoomIn(second.data()), 0);
    EXPECT_EQ(second, afterOne);
    EXPECT_EQ(std::vector<uint8_t>(a->crtc.begin(), a->crtc.begin() + 6),
              (std::vector<uint8_t>{0x14, 0x13, 0x14, 0x97, 0x16, 0x17}));

    ZoomOut(second.data());
    EXPECT_EQ(zoomRegisters(*a), afterOne);
    ZoomOut(first.data());
    EXPECT_EQ(zoomRegisters(*a), mode);
    shutDown();
}

// The lines: double scan first, then twice the scan lines per row; interlace goes off first;
// text mode only doubles. A refused step changes no register but still fills the area.
TEST(Zoom, ScanLineCasesAndRefusedSteps) {
    const struct {
        uint16_t mode;
        uint8_t maxScan, interlace;
        int16_t result;
        uint8_t maxScanAfter, interlaceAfter;
    } cases[] = {
        {0x101, 0x40, 0, 0, 0xC0, 0},   // graphics: double scan on
        {0x101, 0xC0, 0, 0, 0xC1, 0},   // double scan on already: two scan lines a row
        {0x101, 0xC3, 0, 0, 0xC7, 0},   // four a row become eight
        {0x101, 0xD0, 0, 1, 0xD0, 0},   // sixteen or more: refused
        {0x101, 0x40, 1, 0, 0x40, 0},   // interlaced: only interlace goes off
        {0x003, 0x4F, 0, 0, 0xCF, 0},   // text: double scan on
        {0x003, 0xCF, 0, 1, 0xCF, 0},   // text, double scan on already: refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mode " << c.mode << " max scan " << int(c.maxScan)
                                        << " interlace " << int(c.interlace));
        pc::VideoAdapter* a = cirrusMode(c.mode);
        ASSERT_NE(a, nullptr);
        setCrtc(0x09, c.maxScan);
        SetReg(0x3D4, 0x1A, c.interlace);
        const Area before = zoomRegisters(*a);
        const auto crtcBefore = a->crtc;
        const auto seqBefore = a->seq;
        Area area{};
        EXPECT_EQ(ZoomIn(area.data()), c.result);
        EXPECT_EQ(area, before);
        EXPECT_EQ(a->crtc[9], c.maxScanAfter);
        EXPECT_EQ(a->crtc[0x1A] & 1, c.interlaceAfter);
        if (c.result == 1) {
            EXPECT_EQ(a->crtc, crtcBefore);
            EXPECT_EQ(a->seq, seqBefore);
        }
        shutDown();
    }
}

// The clock pair of the selected clock: the post-divider first, then half the numerator, else
// twice the denominator. The other clocks are left alone.
TEST(Zoom, PixelClockHalvesThroughTheSelectedClockPair) {
    const struct {
        uint8_t misc;   // bits 2-3: the clock
        uint8_t num, den, numAfter, denAfter;
    } cases[] = {
        {0xEF, 0x5F, 0x3E, 0x5F, 0x3F},
        {0xEF, 0x5F, 0x3F, 0x30, 0x3F},
        {0xEF, 0x5F, 0x1F, 0x5F, 0x3D},
        {0xE7, 0x5F, 0x3E, 0x5F, 0x3F},   // clock 1
        {0xEB, 0x60, 0x21, 0x30, 0x21},   // clock 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "misc " << int(c.misc) << " pair " << int(c.num) << ","
                                        << int(c.den));
        pc::VideoAdapter* a = cirrusMode(0x101);
        ASSERT_NE(a, nullptr);
        pc::outp(0x3C2, c.misc);
        int clock = (c.misc >> 2) & 3;
        SetReg(0x3C4, uint16_t(0x0B + clock), c.num);
        SetReg(0x3C4, uint16_t(0x1B + clock), c.den);
        const auto seqBefore = a->seq;
        Area area{};
        ASSERT_EQ(ZoomIn(area.data()), 0);
        EXPECT_EQ(area[10], c.num);
        EXPECT_EQ(area[11], c.den);
        EXPECT_EQ(a->seq[size_t(0x0B + clock)], c.numAfter);
        EXPECT_EQ(a->seq[size_t(0x1B + clock)], c.denAfter);
        for (int other = 0; other < 4; ++other) {
            if (other == clock) continue;
            EXPECT_EQ(a->seq[size_t(0x0B + other)], seqBefore[size_t(0x0B + other)]) << other;
            EXPECT_EQ(a->seq[size_t(0x1B + other)], seqBefore[size_t(0x1B + other)]) << other;
        }
        shutDown();
    }
}

// The start address in CRTC 0Ch, 0Dh and bits 0 and 2 of 1Bh; the rest of 1Bh is kept; the
// pixel panning in attribute register 13h, written with the display left on.
TEST(Zoom, PanStartAddressesAndPixelPanning) {
    const struct {
        uint16_t mode;
        uint8_t bits;   // BitsPerPixel of the screen description
        uint16_t x, y;
        uint8_t r0D, r0C, r1BBits, panning;
    } cases[] = {
        {0x101, 8, 0, 0, 0x00, 0x00, 0x00, 0},
        {0x101, 8, 160, 100, 0xA8, 0x3E, 0x00, 0},      // 64 160 bytes
        {0x111, 16, 160, 100, 0x50, 0x7D, 0x00, 0},     // 128 320 bytes
        {0x101, 8, 3, 500, 0x80, 0x38, 0x01, 3},        // 320 003: bit 18 set, 3 bytes panned
        {0x112, 24, 1, 450, 0xC0, 0x4B, 0x05, 3},       // 864 003: bits 18 and 19 set
        {0x101, 4, 13, 2, 0x01, 0x05, 0x00, 5},         // planar, 8 pixels a byte: 13 / 8 + 2 x 640
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Pan(" << c.x << ", " << c.y << ") at " << int(c.bits) << " bits");
        pc::VideoAdapter* a = cirrusMode(c.mode);
        ASSERT_NE(a, nullptr);
        mibInfo.BitsPerPixel = c.bits;
        SetReg(0x3D4, 0x1B, 0xFF);   // every start bit set, and the bits Pan must keep
        Pan(c.x, c.y);
        EXPECT_EQ(a->crtc[0x0D], c.r0D);
        EXPECT_EQ(a->crtc[0x0C], c.r0C);
        EXPECT_EQ(a->crtc[0x1B], 0xFA | c.r1BBits);
        EXPECT_EQ(a->attr[0x13], c.panning);
        EXPECT_EQ(a->attrIndex, 0x20);   // palette address source on: the picture shows
        shutDown();
    }
}

// The panning is written in the vertical retrace: called just after a retrace has ended, Pan
// returns in the next one.
TEST(Zoom, PanWaitsForTheVerticalRetrace) {
    pc::VideoAdapter* a = cirrusMode(0x101);
    ASSERT_NE(a, nullptr);
    int polls = 0;
    while (!(pc::inp(0x3DA) & 0x08) && polls < 1000000) ++polls;   // into a retrace
    while ((pc::inp(0x3DA) & 0x08) && polls < 2000000) ++polls;    // and out of it
    ASSERT_EQ(pc::inp(0x3DA) & 0x08, 0);
    Pan(8, 8);
    EXPECT_NE(pc::inp(0x3DA) & 0x08, 0);
    shutDown();
}

// What the monitor shows: two steps and a pan to (240, 160) fill the screen with the 160 x 120
// pixels from there, each four times as wide and as tall; undoing and Pan(0, 0) restore the
// picture. A column left of a line's start (x taken as -4) shows the end of the line above.
TEST(Zoom, MagnifiedPictureAfterStepsAndPan) {
    for (uint16_t mode : {0x101, 0x111, 0x112}) {
        SCOPED_TRACE(mode);
        pc::VideoAdapter* a = cirrusMode(mode);
        ASSERT_NE(a, nullptr);
        for (size_t i = 0; i < a->vram.size(); ++i) a->vram[i] = uint8_t(i * 7 + i / 640 * 13);
        pc::Picture plain;
        a->render(plain);
        Area first{}, second{};
        ZoomIn(first.data());
        ZoomIn(second.data());
        Pan(240, 160);
        pc::Picture zoomed;
        a->render(zoomed);
        ASSERT_EQ(zoomed.width, 640);
        ASSERT_EQ(zoomed.height, 480);
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (zoomed.pixels[size_t(y) * 640 + size_t(x)] !=
                        plain.pixels[size_t(160 + y / 4) * 640 + size_t(240 + x / 4)] &&
                    wrong++ < 3)
                    ADD_FAILURE() << "at " << x << "," << y;
        EXPECT_EQ(wrong, 0);

        ZoomOut(second.data());
        Pan(uint16_t(-4), 10);
        pc::Picture left;
        a->render(left);
        EXPECT_EQ(left.pixels[0], plain.pixels[size_t(9) * 640 + 636]);
        EXPECT_EQ(left.pixels[6], plain.pixels[size_t(9) * 640 + 639]);
        EXPECT_EQ(left.pixels[8], plain.pixels[size_t(10) * 640 + 0]);
        EXPECT_EQ(left.pixels[10], plain.pixels[size_t(10) * 640 + 1]);

        ZoomOut(first.data());
        Pan(0, 0);
        pc::Picture back;
        a->render(back);
        EXPECT_EQ(back, plain);
        shutDown();
    }
}

} // namespace
