// The bank routines on the emulated adapter: each window layout's routine moves the windows so
// that what is written through A000h lands in the bank's 64 KiB of video memory, and the bank
// cache reaches the adapter only on a change.
#include <gtest/gtest.h>

#include "display/vgaregs.h"
#include "display/video.h"
#include "tests/display/adapter_fixture.h"

using namespace adaptertest;

namespace {

// Offsets in the window that cover both halves of a two-window layout.
constexpr uint16_t kProbes[] = {0x0000, 0x1234, 0x7FFF, 0x8000, 0xC001, 0xFFFF};

// Writes a marker through A000h at each probe and checks it in video memory at bank's 64 KiB,
// and reads it back through the window.
void expectBankShown(pc::VideoAdapter& a, uint32_t bank, uint8_t marker) {
    for (uint16_t off : kProbes) {
        SCOPED_TRACE("bank " + std::to_string(bank) + " offset " + std::to_string(off));
        pc::poke8(pc::FarPtr(0xA000, off), uint8_t(marker ^ (off >> 8)));
        uint32_t at = (bank * 0x10000 + off) % a.vram.size();
        EXPECT_EQ(a.vram[at], uint8_t(marker ^ (off >> 8)));
        EXPECT_EQ(pc::peek8(pc::FarPtr(0xA000, off)), uint8_t(marker ^ (off >> 8)));
    }
}

TEST(AdapterBanks, EachRoutineOnTheLayoutItServes) {
    struct Case {
        const char* options;
        uint16_t mode;
        BankFunc routine;   // what QueryMode picks (CLSet64KPage: put in force by hand)
        uint16_t granules;
        uint16_t windowA, windowB;   // positions after bank 3
    } cases[] = {
        {"adapter=vesa vesa.window=64rw", 0x101, VesaPage64KRW, 1, 3, 0},
        {"adapter=vesa vesa.window=64r64w", 0x101, VesaPage64KR64KW, 1, 3, 3},
        {"adapter=vesa vesa.window=32x2", 0x101, VesaPage32KRW32KRW, 2, 6, 7},
        {"adapter=cirrus vesa.window=64rw", 0x101, VesaPage64KRW, 16, 48, 0},
        {"adapter=cirrus vesa.window=32x2", 0x111, VesaPage32KRW32KRW, 16, 48, 56},
        {"adapter=cirrus", 0x111, CLSet64KPage, 16, 0x30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        pc::VideoAdapter* a = bootAdapter(c.options);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(QuerySupport(-1), std::string(c.options).find("cirrus") != std::string::npos ? 2 : 1);
        ASSERT_EQ(SetMode(c.mode), 1);
        ASSERT_EQ(GetMode(), c.mode);
        if (c.routine == CLSet64KPage)
            Set64KPageFunc = CLSet64KPage;
        EXPECT_EQ(Set64KPageFunc, c.routine);
        EXPECT_EQ(wAddForNext64KPage, c.granules);

        Set64KPage(3);
        EXPECT_EQ(a->windowPos[0], c.windowA);
        EXPECT_EQ(a->windowPos[1], c.windowB);
        expectBankShown(*a, 3, 0x5A);
        Next64KPage();
        EXPECT_EQ(wVideoPage, 4);
        expectBankShown(*a, 4, 0xA5);
        // Bank 3 kept what was written to it.
        EXPECT_EQ(a->vram[3 * 0x10000 + 0x1234], uint8_t(0x5A ^ 0x12));
        Set64KPage(0);
        expectBankShown(*a, 0, 0x3C);
        shutDown();
    }
}

TEST(AdapterBanks, CirrusBankRegisterWrapsAfterTheFirstMegabyte) {
    pc::VideoAdapter* a = bootAdapter("adapter=cirrus vram=2048");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(SetMode(0x101), 1);
    Set64KPageFunc = CLSet64KPage;
    Set64KPage(15);
    EXPECT_EQ(ReadReg(0x3CE, 9), 0xF0);
    expectBankShown(*a, 15, 0x11);
    Set64KPage(16);   // 100h granules: the 8-bit register holds 00h
    EXPECT_EQ(ReadReg(0x3CE, 9), 0x00);
    expectBankShown(*a, 0, 0x22);
    Set64KPage(19);
    EXPECT_EQ(ReadReg(0x3CE, 9), 0x30);
    expectBankShown(*a, 3, 0x33);
    shutDown();
}

TEST(AdapterBanks, CacheReachesTheAdapterOnlyOnAChange) {
    pc::VideoAdapter* a = bootAdapter("adapter=vesa");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(QuerySupport(-1), 1);
    ASSERT_EQ(SetMode(0x101), 1);
    ASSERT_EQ(Set64KPageFunc, VesaPage64KRW);
    // The window is moved behind the cache's back: a call of the routine would show.
    a->windowPos[0] = 9;
    Set64KPage(0);   // the first mapping after start always reaches the adapter
    EXPECT_EQ(a->windowPos[0], 0);
    a->windowPos[0] = 9;
    Set64KPage(0);
    Set64KPage(0);
    EXPECT_EQ(a->windowPos[0], 9);
    Set64KPage(2);
    EXPECT_EQ(a->windowPos[0], 2);
    a->windowPos[0] = 9;
    Set64KPage(2);
    EXPECT_EQ(a->windowPos[0], 9);
    Next64KPage();
    EXPECT_EQ(a->windowPos[0], 3);
    shutDown();
}

} // namespace
