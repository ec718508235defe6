// The VGA and Cirrus Logic registers by port: DAC, pixel mask and hidden DAC, CRTC write
// protection, the attribute flip-flop, the extension registers, input status 1 and the refresh.
#include "pc/machine.h"
#include "tests/pc/video_fixture.h"

using namespace videotest;

namespace {

TEST(VideoRegisters, DacIndexesAutoIncrementAndValuesAreSixBits) {
    pc::VideoAdapter& v = bootVideo("adapter=vga");
    pc::outp(0x3C8, 254);
    for (uint8_t c : {0xFF, 0x40, 0x01, 0x3F, 0x00, 0x15, 0x2A, 0x2B, 0x2C}) pc::outp(0x3C9, c);
    EXPECT_EQ(v.dac[254 * 3], 0x3F);
    EXPECT_EQ(v.dac[254 * 3 + 1], 0x00);
    EXPECT_EQ(v.dac[254 * 3 + 2], 0x01);
    EXPECT_EQ(v.dac[255 * 3 + 2], 0x15);
    EXPECT_EQ(v.dac[0], 0x2A);   // wrapped to register 0
    EXPECT_EQ(pc::inp(0x3C8), 1);
    pc::outp(0x3C7, 255);
    EXPECT_EQ(pc::inp(0x3C7), 3);   // read mode
    EXPECT_EQ(pc::inp(0x3C9), 0x3F);
    EXPECT_EQ(pc::inp(0x3C9), 0x00);
    EXPECT_EQ(pc::inp(0x3C9), 0x15);
    EXPECT_EQ(pc::inp(0x3C9), 0x2A);
    pc::outp(0x3C6, 0x0F);
    EXPECT_EQ(pc::inp(0x3C6), 0x0F);
    pc::powerOff();
}

TEST(VideoRegisters, HiddenDacOpensAfterFourPixelMaskReads) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x111);
    EXPECT_EQ(v.hiddenDac & 0x0F, 1);   // 5-6-5
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pc::inp(0x3C6), 0xFF);
    pc::outp(0x3C6, 0xE0);
    EXPECT_EQ(v.hiddenDac, 0xE0);
    EXPECT_EQ(v.pixelMask, 0xFF);
    for (int i = 0; i < 4; ++i) pc::inp(0x3C6);
    EXPECT_EQ(pc::inp(0x3C6), 0xE0);   // a fifth read shows it
    // Three reads, or another port between, leave the next write to the pixel mask.
    for (int i = 0; i < 3; ++i) pc::inp(0x3C6);
    pc::outp(0x3C6, 0xFE);
    EXPECT_EQ(v.pixelMask, 0xFE);
    for (int i = 0; i < 2; ++i) pc::inp(0x3C6);
    pc::inp(0x3C8);
    for (int i = 0; i < 2; ++i) pc::inp(0x3C6);
    pc::outp(0x3C6, 0xFF);
    EXPECT_EQ(v.hiddenDac, 0xE0);
    EXPECT_EQ(v.pixelMask, 0xFF);
    pc::powerOff();

    pc::VideoAdapter& w = bootVideo("adapter=vesa");
    for (int i = 0; i < 4; ++i) pc::inp(0x3C6);
    pc::outp(0x3C6, 0xE0);
    EXPECT_EQ(w.pixelMask, 0xE0);   // a VESA adapter without the extension: just the mask
    EXPECT_EQ(w.hiddenDac, 0);
    pc::powerOff();
}

TEST(VideoRegisters, CrtcTimingIsWriteProtectedByRegister11Bit7) {
    bootVideo("adapter=cirrus");
    int10(0x4F02, 0x101);
    EXPECT_EQ(readReg(0x3D4, 0x11) & 0x80, 0x80);   // the BIOS leaves it protected
    EXPECT_EQ(readReg(0x3D4, 0x00), 0x5F);
    setReg(0x3D4, 0x00, 0x2D);
    EXPECT_EQ(readReg(0x3D4, 0x00), 0x5F);
    uint8_t overflow = readReg(0x3D4, 0x07);
    setReg(0x3D4, 0x07, uint8_t(overflow ^ 0x11));
    EXPECT_EQ(readReg(0x3D4, 0x07), overflow ^ 0x10);   // the line compare bit only
    setReg(0x3D4, 0x09, 0xC0);                           // 09h is not protected
    EXPECT_EQ(readReg(0x3D4, 0x09), 0xC0);
    setReg(0x3D4, 0x11, uint8_t(readReg(0x3D4, 0x11) & 0x7F));
    setReg(0x3D4, 0x00, 0x2D);
    EXPECT_EQ(readReg(0x3D4, 0x00), 0x2D);
    pc::powerOff();
}

TEST(VideoRegisters, AttributeControllerFlipFlopAndPaletteSource) {
    pc::VideoAdapter& v = bootVideo("adapter=vga");
    int10(0x0013);
    pc::inp(0x3DA);            // index next
    pc::outp(0x3C0, 0x13);     // pixel panning, palette source clear: screen blanked
    EXPECT_EQ(pc::inp(0x3C0) & 0x20, 0);
    pc::outp(0x3C0, 0x02);
    EXPECT_EQ(v.attr[0x13], 0x02);
    pc::outp(0x3C0, 0x20);     // index again: palette source on
    EXPECT_EQ(v.attrIndex, 0x20);
    // A palette register takes no write while the palette is connected.
    pc::inp(0x3DA);
    pc::outp(0x3C0, 0x25);
    pc::outp(0x3C0, 0x3F);
    EXPECT_EQ(v.attr[5], 0x05);
    pc::inp(0x3DA);
    pc::outp(0x3C0, 0x05);
    pc::outp(0x3C0, 0x3F);
    EXPECT_EQ(v.attr[5], 0x3F);
    EXPECT_EQ(pc::inp(0x3C1), 0x3F);
    // Reading input status 1 puts the flip-flop back to the index.
    pc::outp(0x3C0, 0x13);
    pc::inp(0x3DA);
    pc::outp(0x3C0, 0x34);
    EXPECT_EQ(v.attrIndex, 0x34);
    pc::powerOff();
}

TEST(VideoRegisters, ExtensionRegistersOnlyOnCirrus) {
    bootVideo("adapter=cirrus");
    setReg(0x3D4, 0x1A, 0x01);
    setReg(0x3D4, 0x1B, 0x05);
    setReg(0x3C4, 0x0E, 0x33);
    setReg(0x3C4, 0x1E, 0x2A);
    EXPECT_EQ(readReg(0x3D4, 0x1A), 0x01);
    EXPECT_EQ(readReg(0x3D4, 0x1B), 0x05);
    EXPECT_EQ(readReg(0x3C4, 0x0E), 0x33);
    EXPECT_EQ(readReg(0x3C4, 0x1E), 0x2A);
    pc::powerOff();
    for (const char* kind : {"adapter=vesa", "adapter=vga"}) {
        bootVideo(kind);
        setReg(0x3D4, 0x1B, 0x05);
        setReg(0x3C4, 0x0E, 0x33);
        EXPECT_EQ(readReg(0x3D4, 0x1B), 0xFF) << kind;
        EXPECT_EQ(readReg(0x3C4, 0x0E), 0xFF) << kind;
        pc::powerOff();
    }
}

TEST(VideoRegisters, MiscOutputSelectsTheClock) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x0003);
    EXPECT_EQ(pc::inp(0x3CC), 0x67);
    EXPECT_NEAR(v.pixelClock(), 28.32e6, 0.05e6);
    pc::outp(0x3C2, 0x63);
    EXPECT_EQ(pc::inp(0x3CC), 0x63);
    EXPECT_NEAR(v.pixelClock(), 25.18e6, 0.05e6);
    // The clock registers of the selected clock: numerator and denominator with post-divide.
    setReg(0x3C4, 0x0B, 0x5F);
    setReg(0x3C4, 0x1B, 0x3E);
    EXPECT_NEAR(v.pixelClock(), 14.31818e6 * 0x5F / 31, 1e3);
    setReg(0x3C4, 0x1B, 0x3F);
    EXPECT_NEAR(v.pixelClock(), 14.31818e6 * 0x5F / 62, 1e3);
    pc::powerOff();
}

// Polls input status 1 until bit 3 becomes set; the virtual time at which it did.
uint64_t nextRetrace(pc::Machine& m) {
    for (int i = 0; i < 200000; ++i)
        if (!(pc::inp(0x3DA) & 0x08)) break;
    for (int i = 0; i < 200000; ++i)
        if (pc::inp(0x3DA) & 0x08) return m.sched.now();
    ADD_FAILURE() << "no vertical retrace";
    return 0;
}

TEST(VideoRegisters, VerticalRetraceFollowsTheRefreshInVirtualTime) {
    struct Case {
        uint16_t mode;
        double hz;
    } cases[] = {{0x0013, 70.0}, {0x0003, 70.0}, {0x0101, 60.0}, {0x0111, 60.0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.mode);
        pc::Machine& m = pc::boot("clock=fast display=none adapter=cirrus");
        pc::VideoAdapter& v = *m.find<pc::VideoAdapter>();
        int10(0x4F02, c.mode);
        EXPECT_NEAR(1e9 / double(v.framePeriodNs()), c.hz, 1.5);
        nextRetrace(m);
        uint64_t a = nextRetrace(m), b = nextRetrace(m);
        EXPECT_NEAR(double(b - a), double(v.framePeriodNs()), 20e3);
        // Retrace lasts a few lines, then display enable comes back.
        int set = 0;
        while (pc::inp(0x3DA) & 0x08) ++set;
        EXPECT_GT(set, 10);
        EXPECT_LT(set, 400);
        pc::powerOff();
    }
}

// Display enable (bit 0 clear) holds for the displayed part of each displayed line: over whole
// frames, the reads that find it set are the blank lines' share and, of the displayed lines, the
// horizontal blanking's share of a line (mode 13h: 80 of 100 characters shown, 400 of 449 lines).
TEST(VideoRegisters, DisplayEnableFollowsTheLinesInVirtualTime) {
    pc::Machine& m = pc::boot("clock=fast display=none adapter=cirrus");
    pc::VideoAdapter& v = *m.find<pc::VideoAdapter>();
    int10(0x0013);
    nextRetrace(m);
    const uint64_t end = m.sched.now() + 4 * v.framePeriodNs();
    uint64_t reads = 0, blank = 0;
    while (m.sched.now() < end) {
        ++reads;
        if (pc::inp(0x3DA) & 0x01) ++blank;
    }
    ASSERT_GT(reads, 10000u);
    EXPECT_NEAR(double(blank) / double(reads), (49.0 + 400.0 * 0.2) / 449.0, 0.01);
    pc::powerOff();
}

} // namespace
