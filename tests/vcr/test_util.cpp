// The INI reader: the file beside the program, and the matching rules for sections and keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/machine.h"
#include "vcr/util.h"

namespace fs = std::filesystem;

namespace {

// Checks how settings are read from INI text: finding and opening the file that belongs to a
// program path, then looking up one key of one section in an open file. A test writes its text
// into a scratch directory, gets a FILE pointer on it and compares both the return code (0 for a
// key found, 1 for none) and the destination variable. The machine is booted before the reader is
// used and powered off after the directory is removed. The table-driven suite builds on the same
// fixture.
class IniReader : public ::testing::Test {
protected:
    void SetUp() override {
        pc::boot("clock=fast");
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the path, so TearDown has to empty it: a VCR.ini left behind would still
        // be there for the next test.
        dirPath = fs::temp_directory_path() / ("vcr_ini_" + std::to_string(::getpid()));
        fs::create_directories(dirPath);
    }
    void TearDown() override {
        fs::remove_all(dirPath);
        pc::powerOff();
    }
    void write(const std::string& name, const std::string& text) {
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // the caller opens the file.
        std::ofstream(dirPath / name, std::ios::binary) << text;
    }
    fs::path dirPath;
};

TEST_F(IniReader, OpensTheFileNamedLikeTheProgramBesideIt) {
    write("VCR.ini", "[audio]\nSampleRate=11025\n");
    std::string program = (dirPath / "VCR.EXE").string();
    std::FILE* f = OpenINIFile(program.c_str());
    ASSERT_NE(f, nullptr);
    // OpenINIFile leaves its result in globals too: the host path has no drive letter, and the
    // reader's form of it starts with "C:".
    EXPECT_EQ(std::string(cIniFile), "C:" + (dirPath / "VCR.ini").string());
    EXPECT_EQ(std::string(drive), "C:");
    EXPECT_EQ(std::string(fname), "VCR");
    int16_t rate = 0;
    EXPECT_EQ(GetINIProfileString(f, "[audio]", "SampleRate", "%d", &rate), 0);
    EXPECT_EQ(rate, 11025);
    CloseINIFile(f);
}

TEST_F(IniReader, NoFileBesideTheProgramGivesNull) {
    std::string program = (dirPath / "OTHER.EXE").string();
    EXPECT_EQ(OpenINIFile(program.c_str()), nullptr);
}

struct Lookup {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* format;
    int16_t result;
    uint16_t value;   // kUnchanged: the destination keeps its preset
};
// None of the values expected in the table equals this one, so finding it afterwards shows that
// nothing was stored.
constexpr uint16_t kUnchanged = 0xBEEF;

class IniMatching : public IniReader, public ::testing::WithParamInterface<Lookup> {};

TEST_P(IniMatching, FindsAndConverts) {
    const Lookup& c = GetParam();
    write("t.ini", c.file);
    std::FILE* f = std::fopen((dirPath / "t.ini").c_str(), "r");
    ASSERT_NE(f, nullptr);
    uint16_t out = kUnchanged;
    EXPECT_EQ(GetINIProfileString(f, c.section, c.key, c.format, &out), c.result);
    EXPECT_EQ(out, c.value);
    // Each lookup starts again from the top.
    uint16_t again = kUnchanged;
    EXPECT_EQ(GetINIProfileString(f, c.section, c.key, c.format, &again), c.result);
    EXPECT_EQ(again, c.value);
    std::fclose(f);
}

// The filler stands right before "Hue=7" without a newline. A key must start a piece to match, as
// the commented keys show, so a piece has to end after exactly these 127 characters.
const std::string kLongLine = std::string(127, 'x');

// The result tells whether the key was found, not whether a number was: "Hue=abc" gives 0 and
// stores nothing. -2 is stored as 65536 - 2 = 0xFFFE. The first field becomes the test's name, so
// it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniMatching,
    ::testing::Values(
        Lookup{"SectionInOtherCase", "[VIDEO]\nFrameRate=15\n", "[video]", "FrameRate", "%d", 0, 15},
        Lookup{"IndentedSectionNotFound", " [video]\nFrameRate=15\n", "[video]", "FrameRate", "%d", 1, kUnchanged},
        Lookup{"KeyInOtherCaseBlanksAfterEquals", "[video]\nframerate = 30\n", "[video]", "FrameRate", "%d", 0, 30},
        Lookup{"KeyOnlyInLaterSection", "[audio]\nX=1\n[video]\nHue=5\n", "[audio]", "Hue", "%d", 1, kUnchanged},
        Lookup{"KeyBeforeTheSection", "Hue=5\n[video]\n", "[video]", "Hue", "%d", 1, kUnchanged},
        Lookup{"KeyLineWithoutEquals", "[video]\nHue 5\n", "[video]", "Hue", "%d", 1, kUnchanged},
        Lookup{"HexDigits", "[video]\nHue=ff\n", "[video]", "Hue", "%x", 0, 255},
        Lookup{"HexWithPrefix", "[video]\nHue=0x80\n", "[video]", "Hue", "%x", 0, 128},
        Lookup{"LongLineReadInPieces", "[video]\n" + kLongLine + "Hue=7\n", "[video]", "Hue", "%d", 0, 7},
        Lookup{"FirstOfTwoWins", "[video]\nHue=1\nHue=2\n", "[video]", "Hue", "%d", 0, 1},
        Lookup{"KeyIsAPrefix", "[video]\nReduce=3\n", "[video]", "Red", "%d", 0, 3},
        Lookup{"NoDigitsFoundButKeyFound", "[video]\nHue=abc\n", "[video]", "Hue", "%d", 0, kUnchanged},
        Lookup{"TextAfterSectionHeaderIgnored", "[video] ; picture\nHue=4\n", "[video]", "Hue", "%d", 0, 4},
        Lookup{"CommentLinesNeverMatch", ";Hue=9\n[video]\n;Hue=1\nHue=2\n", "[video]", "Hue", "%d", 0, 2},
        Lookup{"MissingSection", "[audio]\nHue=2\n", "[video]", "Hue", "%d", 1, kUnchanged},
        Lookup{"EmptyFile", "", "[video]", "Hue", "%d", 1, kUnchanged},
        Lookup{"ConversionStopsAtFirstMisfit", "[video]\nHue=12ab\n", "[video]", "Hue", "%d", 0, 12},
        Lookup{"NegativeDecimalIsSixteenBits", "[video]\nHue=-2\n", "[video]", "Hue", "%d", 0, 0xFFFE},
        Lookup{"LastLineWithoutNewline", "[video]\nHue=42", "[video]", "Hue", "%d", 0, 42}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
