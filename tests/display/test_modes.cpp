// Adapter detection, mode information and its bank method, the choice of a mode from the BIOS's
// list, mode sets with the BIOS state kept for a monochrome primary display, and the palette.
#include <gtest/gtest.h>

#include "display/video.h"
#include "fakebios.h"

namespace {

// Checks the adapter, mode and palette calls against a scripted BIOS. Each test boots a machine
// with no adapter, puts a FakeBios on it and fills in the answers that BIOS gives. It then calls
// the display functions and compares their results, the globals they set (wVgaType, mibInfo,
// Set64KPageFunc) and the BIOS calls logged. Those globals outlive a test, so the display state is
// reset both before and after each one.
class Modes : public ::testing::Test {
protected:
    void SetUp() override {
        resetDisplayState();
        m = &pc::boot("clock=fast adapter=none");
        bios = std::make_unique<FakeBios>(*m);
    }
    // The fake BIOS was built on the machine, so it goes before the power is turned off.
    void TearDown() override {
        bios.reset();
        pc::powerOff();
        resetDisplayState();
    }
    // Compares the whole of AX, function and subfunction together, and counts from the last time
    // the log was cleared. Tests that loop over cases clear it first, or earlier calls would be
    // counted too.
    int callsOf(uint16_t ax) {
        int n = 0;
        for (auto& c : bios->calls) n += c.ax == ax;
        return n;
    }
    pc::Machine* m = nullptr;
    std::unique_ptr<FakeBios> bios;
};

// With a VESA BIOS, Cirrus answers 12h to 1Fh give class 2; the neighbours 11h and 20h give 1.
// Without one, the answer to call 1A00h decides between plain VGA (0) and no adapter (-1).
TEST_F(Modes, AdapterClass) {
    struct Case {
        bool vbe;
        uint16_t cirrus;
        uint8_t dcc;
        int16_t flag, expected;
    } cases[] = {
        {true, 0x12FF, 0x1A, -1, 1},   // no Cirrus Logic BIOS: AX comes back unchanged
        {true, 0x0011, 0x1A, -1, 1},  {true, 0x0012, 0x1A, -1, 2}, {true, 0x001F, 0x1A, -1, 2},
        {true, 0x0020, 0x1A, -1, 1},  {true, 0x0015, 0x1A, 1, 1},  {true, 0x0015, 0x1A, 0, 2},
        {false, 0x0015, 0x1A, -1, 0}, {false, 0x12FF, 0x12, -1, -1},
    };
    for (auto& c : cases) {
        bios->vbe = c.vbe;
        bios->cirrusAnswer = c.cirrus;
        bios->dccAnswer = c.dcc;
        bios->calls.clear();
        EXPECT_EQ(QuerySupport(c.flag), c.expected) << "cirrus " << c.cirrus << " flag " << c.flag;
        EXPECT_EQ(wVgaType, c.expected);
        // The Cirrus question is put once when a VESA BIOS answers, unless the flag is 1; flags 0
        // and -1 both allow it.
        EXPECT_EQ(callsOf(0x12FF), c.vbe && c.flag != 1 ? 1 : 0);
        EXPECT_EQ(callsOf(0x1A00), c.vbe ? 0 : 1);
    }
}

// In the window attributes bit 0 means present, bit 1 readable and bit 2 writable. One 64 KiB
// window must do both (7); a read and write pair (5 and 3, in either order) must share a segment;
// two 32 KiB windows must both be 7 and lie 800h paragraphs apart, as A000h and A800h do.
TEST_F(Modes, ModeInformationAndBankMethod) {
    struct Case {
        uint8_t attrA, attrB;
        uint16_t winSize, granularity, segA, segB;
        int16_t result;
        BankFunc routine;
        uint16_t add;
    } cases[] = {
        {7, 0, 64, 4, 0xA000, 0, 1, VesaPage64KRW, 16},
        {7, 0, 64, 64, 0xA000, 0, 1, VesaPage64KRW, 1},
        {7, 0, 64, 0, 0xA000, 0, 1, VesaPage64KRW, 0},
        {5, 3, 64, 64, 0xA000, 0xA000, 1, VesaPage64KR64KW, 1},
        {3, 5, 64, 16, 0xA000, 0xA000, 1, VesaPage64KR64KW, 4},
        {5, 3, 64, 64, 0xA000, 0xB000, 0, nullptr, 1},
        {7, 7, 32, 32, 0xA000, 0xA800, 1, VesaPage32KRW32KRW, 2},
        {7, 7, 32, 32, 0xA000, 0xB000, 0, nullptr, 2},
        {7, 3, 32, 32, 0xA000, 0xA800, 0, nullptr, 2},
        {3, 0, 64, 64, 0xA000, 0, 0, nullptr, 1},
    };
    for (auto& c : cases) {
        ModeInfoBlock mi = modeInfo(640, 480, 8);
        mi.WinAAttributes = c.attrA;
        mi.WinBAttributes = c.attrB;
        mi.WinSize = c.winSize;
        mi.WinGranularity = c.granularity;
        mi.WinASegment = c.segA;
        mi.WinBSegment = c.segB;
        bios->info = {{0x101, mi}};
        // A known routine is put in before each case, so a refused mode shows that the pointer was
        // left alone and not that the last case's routine lingered.
        Set64KPageFunc = VesaPageNOP;
        EXPECT_EQ(QueryMode(0x101), c.result) << int(c.attrA) << "," << int(c.attrB) << " size " << c.winSize;
        EXPECT_EQ(Set64KPageFunc, c.routine ? c.routine : VesaPageNOP);
        // The step is 64 KiB divided by the granularity: 64 / 4 = 16, 64 / 16 = 4, and 0 for a
        // granularity of 0. It and mibInfo are filled in even for the refused layouts.
        EXPECT_EQ(wAddForNext64KPage, c.add);
        EXPECT_EQ(mibInfo.XResolution, 640);
    }
    // Bit 15 (keep memory) is not passed to the information call; an unknown mode gives 0.
    bios->info = {{0x101, modeInfo(640, 480, 8)}};
    bios->calls.clear();
    EXPECT_EQ(QueryMode(0x8101), 1);
    EXPECT_EQ(bios->calls.at(0).cx, 0x101);
    EXPECT_EQ(QueryMode(0x103), 0);
}

// A 16-bit mode stays 16 only with memory model 6 and six green bits. Green of 5 makes it 15, and
// so does model 4, even with 5:6:5 masks.
TEST_F(Modes, BitsPerPixelNormalised) {
    struct Case {
        uint8_t bits, model, r, g, b, expected;
    } cases[] = {
        {16, 6, 5, 6, 5, 16}, {16, 6, 5, 5, 5, 15}, {16, 4, 5, 6, 5, 15}, {15, 6, 5, 5, 5, 15},
        {8, 4, 0, 0, 0, 8},   {24, 6, 8, 8, 8, 24}, {4, 3, 0, 0, 0, 4},
    };
    for (auto& c : cases) {
        bios->info = {{0x111, modeInfo(640, 480, c.bits, c.model, c.r, c.g, c.b)}};
        ASSERT_EQ(QueryMode(0x111), 1);
        EXPECT_EQ(mibInfo.BitsPerPixel, c.expected) << int(c.bits) << " model " << int(c.model);
    }
}

// A 640x400 mode listed after an exact 640x480 replaces it, while a later 800x600 does not. Depth
// must match: a 15-bit mode does not serve a 16-bit request, giving -1.
TEST_F(Modes, BestModeDependsOnListOrder) {
    struct Mode {
        uint16_t number, x, y;
        uint8_t bits;
    };
    struct Case {
        std::vector<Mode> list;
        uint16_t width, height, bits;
        int16_t expected;
    } cases[] = {
        {{{0x100, 640, 400, 8}, {0x101, 640, 480, 8}, {0x103, 800, 600, 8}}, 640, 480, 8, 0x101},
        {{{0x101, 640, 480, 8}, {0x100, 640, 400, 8}}, 640, 480, 8, 0x100},
        {{{0x103, 800, 600, 8}, {0x101, 640, 480, 8}}, 640, 480, 8, 0x101},
        {{{0x101, 640, 480, 8}, {0x103, 800, 600, 8}}, 640, 480, 8, 0x101},
        {{{0x101, 640, 480, 8}, {0x111, 640, 480, 16}}, 640, 480, 16, 0x111},
        {{{0x101, 640, 480, 8}, {0x110, 640, 480, 15}}, 640, 480, 16, -1},
        {{}, 640, 480, 8, -1},
        {{{0x101, 640, 480, 8}}, 640, 480, 0x108, 0x101},   // low 8 bits of the depth
    };
    for (auto& c : cases) {
        bios->modes.clear();
        bios->info.clear();
        for (auto& md : c.list) {
            bios->modes.push_back(md.number);
            // A 15-bit mode is described as 16 bits with 5:5:5 masks, so its depth is known only
            // after QueryMode normalises it.
            uint8_t model = md.bits > 8 ? 6 : 4;
            bios->info.push_back({md.number, modeInfo(md.x, md.y, md.bits == 15 ? 16 : md.bits, model, 5,
                                                      md.bits == 16 ? 6 : 5, 5)});
        }
        ASSERT_GE(QuerySupport(1), 1);
        EXPECT_EQ(FindBestMode(c.width, c.height, c.bits), c.expected) << "case with " << c.list.size() << " modes";
        if (c.expected != -1) {
            // mibInfo describes the chosen mode, not the last one looked at.
            for (auto& md : c.list)
                if (md.number == c.expected) {
                    EXPECT_EQ(mibInfo.YResolution, md.y);
                }
        }
    }
}

// Mode 100h has attribute bit 0 clear, 101h has a window that cannot be written, and 102h is
// listed but not described. That leaves 105h, taken although it is larger than asked for; without
// it the result is -1.
TEST_F(Modes, BestModeSkipsModesTheHardwareLacksOrTheBanksCannotServe) {
    ModeInfoBlock unsupported = modeInfo(640, 480, 8);
    unsupported.ModeAttributes = 0x1A;
    ModeInfoBlock oddWindows = modeInfo(640, 480, 8);
    oddWindows.WinAAttributes = 3;
    bios->modes = {0x100, 0x101, 0x102, 0x105};
    bios->info = {{0x100, unsupported}, {0x101, oddWindows}, {0x105, modeInfo(1024, 768, 8)}};
    ASSERT_EQ(QuerySupport(1), 1);
    EXPECT_EQ(FindBestMode(640, 480, 8), 0x105);
    bios->modes = {0x100, 0x101, 0x102};
    ASSERT_EQ(QuerySupport(1), 1);
    EXPECT_EQ(FindBestMode(640, 480, 8), -1);
}

TEST_F(Modes, SettingModes) {
    bios->info = {{0x101, modeInfo(640, 480, 8)}};
    EXPECT_EQ(SetMode(0x101), 1);
    EXPECT_EQ(bios->vesaMode, 0x101);
    EXPECT_EQ(GetMode(), 0x101);
    EXPECT_EQ(mibInfo.XResolution, 640);

    // A VESA number the BIOS does not describe: refused without a mode set.
    bios->calls.clear();
    EXPECT_EQ(SetMode(0x105), 0);
    EXPECT_EQ(callsOf(0x4F02), 0);
    EXPECT_EQ(bios->vesaMode, 0x101);

    // BIOS modes through the plain BIOS when the VESA set refuses them; bit 15 becomes bit 7.
    bios->acceptSet = false;
    bios->calls.clear();
    EXPECT_EQ(SetMode(0x13), 1);
    EXPECT_EQ(bios->biosMode, 0x13);
    bios->calls.clear();
    EXPECT_EQ(SetMode(0x8003), 1);
    // Also guards the index below, which counts back from the end: the set is the last call but
    // one, followed by the current-mode query 0F00h.
    ASSERT_GE(bios->calls.size(), 3u);
    EXPECT_EQ(bios->calls[bios->calls.size() - 2].ax, 0x0083);
    EXPECT_EQ(bios->calls.back().ax, 0x0F00);

    // No VESA BIOS: the current mode comes from the plain BIOS.
    bios->vbe = false;
    // The keep-memory bit of the 8003h request does not show in the mode read back.
    EXPECT_EQ(GetMode(), 0x03);
}

TEST_F(Modes, BiosStateKeptForAMonochromePrimaryDisplay) {
    uint8_t* mem = m->mem.raw();
    bios->info = {{0x101, modeInfo(640, 480, 8)}};
    for (bool mono : {true, false}) {
        // Bits 4 and 5 of the equipment byte tell the primary display: both set in 3Dh is
        // monochrome, while 2Dh is 80-column colour.
        mem[0x410] = uint8_t(mono ? 0x3D : 0x2D);
        mem[0x449] = 7;
        // Distinct values fill 449h to 466h and 484h to 48Ah, so a byte lost or shifted in saving
        // and restoring is noticed.
        for (int i = 1; i < 30; ++i) mem[0x449 + i] = uint8_t(i);
        for (int i = 0; i < 7; ++i) mem[0x484 + i] = uint8_t(0x40 + i);
        m->setVector(0x1F, pc::FarPtr(0x1234, 0x0010));
        m->setVector(0x43, pc::FarPtr(0x1234, 0x0020));
        EXPECT_EQ(SetMode(0x101), 1);
        if (mono) {
            EXPECT_EQ(mem[0x410], 0x3D);
            EXPECT_EQ(mem[0x449], 7);
            for (int i = 1; i < 30; ++i) EXPECT_EQ(mem[0x449 + i], i);
            for (int i = 0; i < 7; ++i) EXPECT_EQ(mem[0x484 + i], 0x40 + i);
            EXPECT_EQ(m->vector(0x1F), pc::FarPtr(0x1234, 0x0010));
            EXPECT_EQ(m->vector(0x43), pc::FarPtr(0x1234, 0x0020));
        } else {
            EXPECT_EQ(mem[0x410], 0x2D);   // left at 80-column colour
            EXPECT_EQ(mem[0x449], 0x01);   // the mode set's own state stays
            EXPECT_EQ(mem[0x484], 0x66);
            EXPECT_EQ(m->vector(0x43), pc::FarPtr(0xC000, 0x4343));
        }
    }
    // A monochrome equipment byte is switched to colour for the mode set itself.
    mem[0x410] = 0x31;
    // With no VESA BIOS the set goes through the plain BIOS, and the equipment byte must come back
    // on that path too.
    bios->vbe = false;
    bios->acceptSet = false;
    EXPECT_EQ(SetMode(0x13), 1);
    EXPECT_EQ(mem[0x410], 0x31);
}

// Sixteen entries of three bytes from entry 240 fill the DAC's last 48 bytes, 720 to 767, in a
// single block call. Everything below byte 720 must stay 0.
TEST_F(Modes, PaletteBlock) {
    uint8_t table[48];
    for (int i = 0; i < 48; ++i) table[i] = uint8_t(i + 1);
    LoadColorTable(240, 16, table);
    ASSERT_EQ(callsOf(0x1012), 1);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(bios->dac[240 * 3 + i], i + 1);
    for (int i = 0; i < 240 * 3; ++i) ASSERT_EQ(bios->dac[i], 0);
}

} // namespace
