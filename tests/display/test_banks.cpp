// The bank cache, the bank routines of each window layout, and the VGA register helpers.
#include <gtest/gtest.h>

#include "display/vgaregs.h"
#include "display/video.h"
#include "fakebios.h"

namespace {

// Checks bank switching by what reaches the hardware: a fake BIOS, built on a machine booted
// without an adapter, records window calls and port writes. Tests either call a bank routine
// directly or install one in Set64KPageFunc and go through Set64KPage and Next64KPage, which share
// the current bank in wVideoPage. That state is global, so it is reset before and after each test,
// and the fake goes before the machine it was built on is powered off.
class Banks : public ::testing::Test {
protected:
    void SetUp() override {
        resetDisplayState();
        bios = std::make_unique<FakeBios>(pc::boot("clock=fast adapter=none"));
    }
    void TearDown() override {
        bios.reset();
        pc::powerOff();
        resetDisplayState();
    }
    std::unique_ptr<FakeBios> bios;
};

// Outlives a single test, so a test using it clears it first.
std::vector<std::pair<uint16_t, uint16_t>> routineCalls;
void recordingRoutine(uint16_t bank, uint16_t granules) { routineCalls.push_back({bank, granules}); }

TEST_F(Banks, CacheCallsTheRoutineOnlyOnAChange) {
    routineCalls.clear();
    Set64KPageFunc = recordingRoutine;
    wAddForNext64KPage = 16;
    Set64KPage(0);   // first mapping after start always reaches the adapter
    Set64KPage(0);
    Set64KPage(0);
    EXPECT_EQ(routineCalls, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 16}}));
    Set64KPage(3);
    Set64KPage(3);
    // Moves from bank 3 to 4 and records it, so the Set64KPage(4) that follows adds no call.
    Next64KPage();
    Set64KPage(4);
    Set64KPage(2);
    EXPECT_EQ(routineCalls, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 16}, {3, 16}, {4, 16}, {2, 16}}));
    EXPECT_EQ(wVideoPage, 2);
}

TEST_F(Banks, EachRoutineProgramsTheWindowsOfItsLayout) {
    using Calls = std::vector<std::pair<int, int>>;
    // Position is bank times granules per 64 KiB: 3 * 16 = 48. With two 32 KiB windows the second
    // sits half a bank on, 48 + 8 = 56. 4097 * 16 = 65552 wraps to 16.
    struct Case {
        BankFunc routine;
        uint16_t bank, granules;
        Calls expected;   // (BX: window, DX: position)
    } cases[] = {
        {VesaPage64KRW, 3, 16, {{0, 48}}},
        {VesaPage64KRW, 5, 1, {{0, 5}}},
        {VesaPage32KRW32KRW, 3, 16, {{0, 48}, {1, 56}}},
        {VesaPage32KRW32KRW, 1, 2, {{0, 2}, {1, 3}}},
        {VesaPage64KR64KW, 2, 1, {{0, 2}, {1, 2}}},
        {VesaPage64KR64KW, 4097, 16, {{0, 16}, {1, 16}}},   // position is the product's low 16 bits
        {VesaPageNOP, 7, 16, {}},
    };
    for (auto& c : cases) {
        bios->calls.clear();
        c.routine(c.bank, c.granules);
        EXPECT_EQ(bios->windowCalls(), c.expected) << "bank " << c.bank << " granules " << c.granules;
        EXPECT_TRUE(bios->portWrites.empty());
    }
}

TEST_F(Banks, CirrusBankRegister) {
    // The bank's low four bits land in the register's high nibble: 17 << 4 = 0x110, kept as 0x10.
    struct Case {
        uint16_t bank;
        uint8_t value;
    } cases[] = {{3, 0x30}, {16, 0x00}, {15, 0xF0}, {17, 0x10}};
    for (auto& c : cases) {
        bios->portWrites.clear();
        // The granule count of 99 has no effect on the value written.
        CLSet64KPage(c.bank, 99);
        EXPECT_EQ(bios->portWrites, (std::vector<std::pair<uint16_t, uint8_t>>{{0x3CE, 0x09}, {0x3CF, c.value}}));
    }
    EXPECT_TRUE(bios->calls.empty());   // no BIOS call
}

TEST_F(Banks, RegisterHelpers) {
    SetReg(0x3D4, 0x11, 0x80);
    SetReg(0x3C4, 0x10B, 0x1FF);   // low bytes only
    EXPECT_EQ(bios->portWrites, (std::vector<std::pair<uint16_t, uint8_t>>{
                                    {0x3D4, 0x11}, {0x3D5, 0x80}, {0x3C4, 0x0B}, {0x3C5, 0xFF}}));
    bios->portWrites.clear();
    // Index 6 goes to 0x3CE, then the data is read from the next port, 0x3CF, hence 0xCF.
    EXPECT_EQ(ReadReg(0x3CE, 6), 0xCF);   // the fake answers each port with its low byte
    EXPECT_EQ(bios->portWrites, (std::vector<std::pair<uint16_t, uint8_t>>{{0x3CE, 0x06}}));
}

TEST_F(Banks, CirrusRoutineThroughTheCache) {
    Set64KPageFunc = CLSet64KPage;
    Set64KPage(1);
    Set64KPage(1);
    // Steps to bank 2, giving the 0x20 write; the repeated bank 1 wrote nothing.
    Next64KPage();
    EXPECT_EQ(bios->portWrites, (std::vector<std::pair<uint16_t, uint8_t>>{
                                    {0x3CE, 0x09}, {0x3CF, 0x10}, {0x3CE, 0x09}, {0x3CF, 0x20}}));
}

} // namespace
