// The capture settings from the INI file beside the program and the KINOVEX variable, and the
// configuration buffer built from them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/kinovex.h"
#include "pc/machine.h"
#include "tests/capture/kinovex_state.h"

namespace fs = std::filesystem;

namespace {

// Checks the path from text to registers: GetKinovexSettings fills the capture globals from the
// [video] section of vcr.ini and then from the KINOVEX variable, and KinovexSetConfigBuf turns
// those globals into register bytes. The globals and the variable outlive a test, so the fixture
// resets the former and unsets the latter, which also keeps out a value inherited from the shell.
// Tests that loop over cases must repeat the reset themselves, since SetUp runs once per test.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        pc::boot("clock=fast adapter=none");
        resetKinovexState();
        ::unsetenv("KINOVEX");
        dirPath = fs::temp_directory_path() / ("vcr_kinovex_" + std::to_string(::getpid()));
        fs::create_directories(dirPath);
        program = (dirPath / "vcr").string();
    }
    void TearDown() override {
        ::unsetenv("KINOVEX");
        fs::remove_all(dirPath);
        pc::powerOff();
    }
    // Replaces the whole file; the stream closes within the statement, so the settings can be read
    // straight afterwards.
    void ini(const std::string& text) { std::ofstream(dirPath / "vcr.ini", std::ios::binary) << text; }
    fs::path dirPath;
    std::string program;
};

// One pair of sources and the globals they must leave. The result is 1 only in cases where
// address, interrupt and segment all end up set; with 0, whatever was found is still stored.
struct Case {
    const char* name;
    const char* ini;   // null: no file
    const char* env;   // null: no variable
    uint16_t result, address, interrupt, segment, input, rate, hue;
};

// Port, segment, input and hue are read as hexadecimal, interrupt and frame rate as decimal. A
// token is its first letter plus the digits that follow: "Addr=250" is A with "ddr=250", where the
// scan stops at r and leaves DDh. A letter without digits, like the bare A, keeps the file's
// value.
const Case kCases[] = {
    {"file alone", "[video]\nInterrupt=10\nMemoryBase=C800\nPortBase=250\nFrameRate=30\n", nullptr, 1, 0x250, 10,
     0xC800, 0, 30, 0xFFFF},
    {"variable alone, lower case", nullptr, "a250 i11 md000", 1, 0x250, 11, 0xD000, 0, 15, 0xFFFF},
    {"variable over file, later token wins", "[video]\nPortBase=300\nInterrupt=9\nMemoryBase=D000\nVideoCable=0\n",
     "A250 I10 MC800 F15 V1 A260", 1, 0x260, 10, 0xC800, 1, 15, 0xFFFF},
    {"letter followed by other text", nullptr, "Addr=250 I10 MC800", 1, 0xDD, 10, 0xC800, 0, 15, 0xFFFF},
    {"unknown letter and a bare letter", "[video]\nPortBase=250\n", "Q5 A I10 MC800", 1, 0x250, 10, 0xC800, 0, 15,
     0xFFFF},
    {"V scanned as hexadecimal", nullptr, "A250 I10 MC800 V11", 1, 0x250, 10, 0xC800, 0x11, 15, 0xFFFF},
    {"one resource missing", "[video]\nPortBase=250\nMemoryBase=C800\n", nullptr, 0, 0x250, 0, 0xC800, 0, 15, 0xFFFF},
    {"no file, no variable", nullptr, nullptr, 0, 0, 0, 0, 0, 15, 0xFFFF},
    {"keys of another section", "[audio]\nPortBase=250\n[video]\nInterrupt=10\n", "MC800", 0, 0, 10, 0xC800, 0, 15,
     0xFFFF},
    {"picture settings and case-blind keys", "[VIDEO]\nportbase=250\nINTERRUPT=10\nMemoryBase=c800\nHue=ff\n", nullptr,
     1, 0x250, 10, 0xC800, 0, 15, 0xFF},
};

TEST_F(Settings, FileThenVariable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Without this, a resource found by the previous case could make an incomplete one
        // succeed.
        resetKinovexState();
        fs::remove(dirPath / "vcr.ini");
        if (c.ini) ini(c.ini);
        if (c.env) ::setenv("KINOVEX", c.env, 1);
        else ::unsetenv("KINOVEX");
        EXPECT_EQ(GetKinovexSettings(program.c_str()), c.result);
        EXPECT_EQ(nKinovexAddress, c.address);
        EXPECT_EQ(nKinovexInterrupt, c.interrupt);
        EXPECT_EQ(nKinovexSegment, c.segment);
        EXPECT_EQ(wKinovexInput, c.input);
        EXPECT_EQ(wKinovexFrameRate, c.rate);
        EXPECT_EQ(wHue, c.hue);
        // The buffer pointer follows the segment even when the result is 0.
        EXPECT_EQ(pKXBuffer, pc::FarPtr(c.segment, 0));
    }
}

// Each key gets its own value, so two swapped targets would show. Only Interrupt and FrameRate are
// decimal: 10 stays 10, while HorzStart=2c becomes 2Ch.
TEST_F(Settings, AllTwelveKeysReachTheirTargets) {
    ini("[video]\nInterrupt=11\nMemoryBase=D000\nPortBase=2A0\nVideoCable=1\nFrameRate=10\nHue=7f\nColor=81\n"
        "Contrast=82\nRed=83\nGreen=84\nBlue=85\nHorzStart=2c\n");
    EXPECT_EQ(GetKinovexSettings(program.c_str()), 1);
    uint16_t got[] = {nKinovexInterrupt, nKinovexSegment, nKinovexAddress, wKinovexInput, wKinovexFrameRate, wHue,
                      wColor, wContrast, wRed, wGreen, wBlue, wHorzStart};
    uint16_t want[] = {11, 0xD000, 0x2A0, 1, 10, 0x7F, 0x81, 0x82, 0x83, 0x84, 0x85, 0x2C};
    for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "key " << i;
}

// A frame rate of 0 would divide by zero in the register value, the movie's headers and the
// preview's thinning: it stands for the default rate, with a warning.
TEST_F(Settings, FrameRateZeroBecomesTheDefault) {
    for (const char* source : {"ini", "env"}) {
        SCOPED_TRACE(source);
        resetKinovexState();
        if (std::string(source) == "ini") {
            ini("[video]\nPortBase=250\nInterrupt=10\nMemoryBase=C800\nFrameRate=0\n");
        } else {
            // The file from the first pass has to go, so that the zero can come only from F0 in
            // the variable.
            fs::remove(dirPath / "vcr.ini");
            ::setenv("KINOVEX", "A250 I10 MC800 F0", 1);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(GetKinovexSettings(program.c_str()), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(wKinovexFrameRate, 15);
        EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
    }
}

TEST_F(Settings, ConfigurationBuffer) {
    struct Rate {
        uint16_t fps;
        uint8_t reg14;
    };
    // Register 14h is 60 / fps in whole numbers, with an odd result raised to the next even one:
    // 25 gives 2, 20 gives 3 and so 4, 7 gives 8, 60 gives 1 and so 2, and 61 gives 0. A rate of 0
    // counts as the default 15, so 4.
    for (Rate r : {Rate{15, 4}, {30, 2}, {25, 2}, {20, 4}, {10, 6}, {7, 8}, {60, 2}, {61, 0}, {1, 60}, {0, 4}}) {
        SCOPED_TRACE(r.fps);
        wKinovexFrameRate = r.fps;
        KinovexConfig b;
        KinovexSetConfigBuf(&b, 160);
        EXPECT_EQ(b.bRegs[0x14], r.reg14);
    }
    // The loop leaves the frame rate at 0; the checks below start from the default settings again.
    resetKinovexState();
    nKinovexAddress = 0x250;
    nKinovexSegment = 0xC800;
    nKinovexInterrupt = 10;
    wHorzStart = 0x12C;   // only the low byte reaches the card
    KinovexConfig b;
    // Filled with a byte that no register expects, so that one KinovexSetConfigBuf doesn't write
    // would fail the comparison of all 64.
    std::memset(&b, 0xEE, sizeof b);
    KinovexSetConfigBuf(&b, 160);
    EXPECT_EQ(b.wPortBase, 0x250);
    EXPECT_EQ(b.wSegment, 0xC800);
    EXPECT_EQ(b.wInterrupt, 10);
    // Starts at zero, so each register not listed must come out as 0, among them the picture
    // registers 26h-2Dh, since no hue is set here.
    std::array<uint8_t, 64> want{};
    for (auto [reg, value] : std::initializer_list<std::pair<int, uint8_t>>{
             {0x10, 0x02}, {0x14, 0x04}, {0x15, 0x01}, {0x16, 0x12}, {0x18, 0x84}, {0x1A, 0x01}, {0x1C, 0x82},
             {0x1D, 0x01}, {0x20, 0x2C}, {0x22, 0xA0}, {0x24, 0x84}, {0x25, 0x01}, {0x2E, 0x02}})
        want[size_t(reg)] = value;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b.bRegs[i], want[size_t(i)]) << "register " << i;

    // Picture settings given: 26h-2Dh carry them; another width: the 320-pixel line.
    wHue = 0x11;
    wRed = 0x22, wGreen = 0x33, wBlue = 0x44, wContrast = 0x55, wColor = 0x66;
    KinovexSetConfigBuf(&b, 320);
    // In register order, not the order of the assignments above: contrast is at 2Ah and colour at
    // 2Ch, and the zeros at 2Bh and 2Dh are settings left at 0.
    uint8_t picture[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x66, 0x00};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b.bRegs[0x26 + i], picture[i]) << "register " << 0x26 + i;
    EXPECT_EQ(b.bRegs[0x1C], 0x02);
    // The width is split over two registers, low byte first: 320 is 140h, so 40h here and 01h in
    // 23h. For 160 it was A0h and 0.
    EXPECT_EQ(b.bRegs[0x22], 0x40);
    EXPECT_EQ(b.bRegs[0x23], 0x01);
    EXPECT_EQ(b.bRegs[0x24], 0x82);
}

} // namespace
