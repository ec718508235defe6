// The video memory window: where bytes written at A000h land for each window layout, where
// reads come from, the two-window rule, the direct (fast path) pointers, and the Cirrus
// Logic bank register.
#include "pc/machine.h"
#include "tests/pc/video_fixture.h"

using namespace videotest;

namespace {

constexpr uint32_t kBank = 65536;

void setWindow(int w, uint16_t pos) { EXPECT_EQ(int10(0x4F05, uint16_t(w), 0, pos).ax, 0x004F); }

struct WriteCase {
    const char* profile;
    uint16_t granules;   // per 64 KiB
};

TEST(VideoWindow, OneReadWriteWindowLandsAtPositionTimesGranularity) {
    const WriteCase cases[] = {{"adapter=cirrus vesa.window=64rw", 16}, {"adapter=vesa vesa.window=64rw", 1}};
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.profile);
        pc::VideoAdapter& v = bootVideo(c.profile);
        int10(0x4F02, 0x101);
        setWindow(0, uint16_t(3 * c.granules));
        pc::poke8(pc::FarPtr(0xA000, 0x1234), 0xAB);
        EXPECT_EQ(v.vram[3 * kBank + 0x1234], 0xAB);
        v.vram[3 * kBank + 0xFFFF] = 0xCD;
        EXPECT_EQ(pc::peek8(pc::FarPtr(0xA000, 0xFFFF)), 0xCD);
        pc::powerOff();
    }
}

TEST(VideoWindow, ReadOnlyAndWriteOnlyWindowsAtOneSegment) {
    for (const char* profile : {"adapter=cirrus vesa.window=64r64w", "adapter=vesa vesa.window=64r64w"}) {
        SCOPED_TRACE(profile);
        pc::VideoAdapter& v = bootVideo(profile);
        int10(0x4F02, 0x101);
        int10(0x4F01, 0, 0x101, 0, kScratchSeg, 0);
        uint16_t granules = uint16_t(64 / pc::peek16(pc::FarPtr(kScratchSeg, 4)));
        setWindow(0, uint16_t(1 * granules));   // A reads bank 1
        setWindow(1, uint16_t(2 * granules));   // B writes bank 2
        v.vram[1 * kBank + 0x40] = 0x11;
        pc::poke8(pc::FarPtr(0xA000, 0x40), 0x22);
        EXPECT_EQ(v.vram[2 * kBank + 0x40], 0x22);
        EXPECT_EQ(v.vram[1 * kBank + 0x40], 0x11);
        EXPECT_EQ(pc::peek8(pc::FarPtr(0xA000, 0x40)), 0x11);
        // The direct pointers follow the same windows.
        EXPECT_EQ(pc::farToHost(pc::FarPtr(0xA000, 0), 0x10000, true), &v.vram[2 * kBank]);
        EXPECT_EQ(pc::farToHost(pc::FarPtr(0xA000, 0), 0x10000, false), &v.vram[1 * kBank]);
        pc::powerOff();
    }
}

TEST(VideoWindow, TwoWindowsAreContiguousOnlyWhenBFollowsA) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus vesa.window=32x2");
    int10(0x4F02, 0x101);
    const uint16_t granules = 16;   // 4 KiB granules
    // Window A alone moved to bank 3: the upper half still shows window B's old place.
    setWindow(0, 3 * granules);
    pc::poke8(pc::FarPtr(0xA000, 0x0010), 0x01);
    pc::poke8(pc::FarPtr(0xA000, 0x8010), 0x02);
    EXPECT_EQ(v.vram[3 * kBank + 0x0010], 0x01);
    EXPECT_EQ(v.vram[0x0010], 0x02);                 // window B at position 0
    EXPECT_NE(v.vram[3 * kBank + 0x8010], 0x02);
    EXPECT_EQ(pc::farToHost(pc::FarPtr(0xA000, 0), 0x10000, true), nullptr);   // two windows
    // Window B set after A, half a bank further on, as the bank routine does.
    setWindow(1, 3 * granules + granules / 2);
    pc::poke8(pc::FarPtr(0xA000, 0x8010), 0x03);
    EXPECT_EQ(v.vram[3 * kBank + 0x8010], 0x03);
    for (uint32_t off = 0x7FF0; off < 0x8010; ++off) pc::poke8(pc::FarPtr(0xA000, uint16_t(off)), uint8_t(off));
    for (uint32_t off = 0x7FF0; off < 0x8010; ++off) EXPECT_EQ(v.vram[3 * kBank + off], uint8_t(off));
    EXPECT_EQ(pc::farToHost(pc::FarPtr(0xA000, 0x8000), 0x8000, true), &v.vram[3 * kBank + 0x8000]);
    pc::powerOff();
}

TEST(VideoWindow, LayoutThatNoBankMethodFits) {
    pc::VideoAdapter& v = bootVideo("adapter=vesa vesa.window=odd");
    int10(0x4F02, 0x101);
    setWindow(0, 2);   // 32 KiB granules
    setWindow(1, 5);
    pc::poke8(pc::FarPtr(0xA000, 0x10), 0x44);
    pc::poke8(pc::FarPtr(0xB000, 0x10), 0x55);
    EXPECT_EQ(v.vram[2 * 0x8000 + 0x10], 0x44);
    EXPECT_EQ(v.vram[5 * 0x8000 + 0x10], 0x55);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0xA800, 0x10)), 0xFF);   // nothing answers at A800h
    pc::poke8(pc::FarPtr(0xA800, 0x10), 0x66);
    for (uint8_t b : v.vram) ASSERT_NE(b, 0x66);
    pc::powerOff();
}

TEST(VideoWindow, CirrusBankRegisterHasFourKiBGranules) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x111);
    setReg(0x3CE, 0x09, 0x30);   // bank 3
    pc::poke16(pc::FarPtr(0xA000, 0x0100), 0xBEEF);
    EXPECT_EQ(v.vram[3 * kBank + 0x100], 0xEF);
    EXPECT_EQ(v.vram[3 * kBank + 0x101], 0xBE);
    EXPECT_EQ(int10(0x4F05, 0x0100).dx, 0x30);   // the same register as VBE window A
    pc::poke16(pc::FarPtr(0xA000, 0x1100), 0x5AA5);
    setReg(0x3CE, 0x09, 0x31);   // one granule on: the window starts 4 KiB further
    EXPECT_EQ(pc::peek16(pc::FarPtr(0xA000, 0x0100)), 0x5AA5);
    pc::powerOff();

    bootVideo("adapter=vesa");
    int10(0x4F02, 0x101);
    setReg(0x3CE, 0x09, 0x30);
    EXPECT_EQ(readReg(0x3CE, 0x09), 0xFF);   // no such register
    EXPECT_EQ(int10(0x4F05, 0x0100).dx, 0);
    pc::powerOff();
}

TEST(VideoWindow, DirectPointersStayInsideOneWindowAndVideoMemory) {
    pc::VideoAdapter& v = bootVideo("adapter=vesa vram=512");
    int10(0x4F02, 0x101);
    setWindow(0, 7);   // the last 64 KiB of 512
    EXPECT_EQ(pc::farToHost(pc::FarPtr(0xA000, 0), 0x10000, true), &v.vram[7 * kBank]);
    EXPECT_EQ(pc::farToHost(pc::FarPtr(0xA000, 0xFFF0), 0x20, true), nullptr);   // past the window
    setWindow(0, 8);   // beyond video memory: reads float, writes vanish
    EXPECT_EQ(pc::farToHost(pc::FarPtr(0xA000, 0), 16, true), nullptr);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0xA000, 0)), 0xFF);
    pc::poke8(pc::FarPtr(0xA000, 0), 1);
    pc::powerOff();
}

TEST(VideoWindow, StandardModesDecodeTheirOwnMemory) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x0013);
    pc::poke8(pc::FarPtr(0xA000, 0xF9FF), 0x12);
    EXPECT_EQ(v.vram[0xF9FF], 0x12);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0xB800, 0)), 0xFF);   // text memory is not decoded in mode 13h
    int10(0x0003);
    pc::poke16(pc::FarPtr(0xB800, 2 * 81), 0x1F41);
    EXPECT_EQ(v.vram[162], 0x41);
    EXPECT_EQ(v.vram[163], 0x1F);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0xA000, 0)), 0xFF);
    pc::powerOff();
}

} // namespace
