// The card's configuration sources: BLASTER and the ZPHX*.CFG file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/soundlib/fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs in a directory of its own, which is the DOS program's current directory.
class ConfigTest : public SoundTest {
protected:
    // The order matters: the original directory is saved before the change, and the folder is
    // emptied first because every test of this process uses the same name, built from the process
    // id.
    void SetUp() override {
        SoundTest::SetUp();
        boot("clock=fast sound=none");
        saved = fs::current_path();
        dirPath = fs::temp_directory_path() / ("vcr_cfg_" + std::to_string(::getpid()));
        fs::remove_all(dirPath);
        fs::create_directories(dirPath);
        fs::current_path(dirPath);
    }
    // Goes back to the saved directory before the folder is deleted. SaveConfig leaves its files
    // read-only, so the owner's permissions are added to each entry ahead of the removal.
    void TearDown() override {
        fs::current_path(saved);
        for (auto& e : fs::recursive_directory_iterator(dirPath)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dirPath);
        SoundTest::TearDown();
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // when FindConfig looks for it. An existing file of that name is truncated.
    void touch(const std::string& name) { std::ofstream(dirPath / name) << "Zephyrix Configuration File.\n"; }
    fs::path saved, dirPath;
};

struct Setting {
    const char* name;
    const char* blaster;   // null: undefined
    const char* file;      // a configuration file in the current directory, or null
    // -1 when BLASTER is defined or a matching file is found, 0 when there is neither.
    int16_t result;
    uint16_t base;
    uint8_t irq, dma;
};

// The fixture is set up anew for each case, so a file created for one case is gone before the
// next.
class ConfigSources : public ConfigTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(ConfigSources, SetTheCardsSettings) {
    const Setting& c = GetParam();
    // An empty string still defines the variable, which is not the same as null. The file cases
    // need BLASTER undefined at this point, since it would take precedence.
    if (c.blaster) ::setenv("BLASTER", c.blaster, 1);
    if (c.file) touch(c.file);
    EXPECT_EQ(FindConfig("."), c.result);
    EXPECT_EQ(ZVHWBaseIOAddr, c.base);
    EXPECT_EQ(TheIRQChannel, c.irq);
    EXPECT_EQ(TheDMAChannel, c.dma);
    // CheckEnv tells only whether BLASTER exists: it is nonzero even for the empty text that sets
    // nothing.
    EXPECT_EQ(CheckEnv() != 0, c.blaster != nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigSources,
    ::testing::Values(
        // BLASTER alone decides; the file beside it is never read.
        Setting{"BlasterWithOtherTokens", "A240 I5 D3 T3", "ZPHX2A1.CFG", -1, 0x240, 5, 3},
        Setting{"BlasterLowerCaseTwoDigitLine", "a220 i10 d1", nullptr, -1, 0x220, 10, 1},
        Setting{"BlasterLine15", "A260 I15 D0", nullptr, -1, 0x260, 15, 0},
        Setting{"BlasterEmpty", "", "ZPHX2A1.CFG", -1, 0x220, 7, 1},
        Setting{"BlasterTokensWithoutBlanks", "A230I5D3", nullptr, -1, 0x230, 5, 3},
        // Tokens cut short by the end of the text set nothing, but I1 is line 1.
        Setting{"BlasterBaseCutShort", "I5 A2", nullptr, -1, 0x220, 5, 1},
        Setting{"BlasterBaseCutShortTwoDigits", "D3 A24", nullptr, -1, 0x220, 7, 3},
        Setting{"BlasterLineOneAtEnd", "A240 I1", nullptr, -1, 0x240, 1, 1},
        Setting{"BlasterLoneLine", "A240 I", nullptr, -1, 0x240, 7, 1},
        Setting{"BlasterLoneChannel", "A240 I5 D", nullptr, -1, 0x240, 5, 1},
        // The file's name carries the settings.
        Setting{"FileLine10", nullptr, "ZPHX2A1.CFG", -1, 0x220, 10, 1},
        Setting{"FileOtherBase", nullptr, "ZPHX453.CFG", -1, 0x240, 5, 3},
        Setting{"FileLowerCaseName", nullptr, "zphx2b3.cfg", -1, 0x220, 11, 3},
        Setting{"FileNonHexCharacterTakenAsCode", nullptr, "ZPHX2G1.CFG", -1, 0x220, 'G', 1},
        Setting{"NeitherSource", nullptr, nullptr, 0, 0x220, 7, 1},
        Setting{"FileOfAnotherName", nullptr, "ZEPH271.CFG", 0, 0x220, 7, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, FileReplacesOnlyTheSecondDigitOfTheBase) {
    // A base with unusual outer digits shows which part is replaced: the 4 of ZPHX451 goes into
    // the middle of 31Fh, giving 34Fh, and the 3 and the F survive.
    ZVHWBaseIOAddr = 0x31F;
    touch("ZPHX451.CFG");
    EXPECT_EQ(FindConfig("."), -1);
    EXPECT_EQ(ZVHWBaseIOAddr, 0x34F);
}

TEST_F(ConfigTest, SearchesBesideAPathWithADirectory) {
    fs::create_directories(dirPath / "SUB");
    std::ofstream(dirPath / "SUB" / "ZPHX5A3.CFG") << "x\n";
    EXPECT_EQ(FindConfig("SUB\\VCR.EXE"), -1);
    EXPECT_EQ(ZVHWBaseIOAddr, 0x250);
    EXPECT_EQ(TheIRQChannel, 10);
    EXPECT_EQ(TheDMAChannel, 3);
}

TEST_F(ConfigTest, PathTooLongForTheWorkingNameFindsNothing) {
    touch("ZPHX2A1.CFG");
    // 95 letters, a backslash and X make 97 characters. A valid file lies in the current
    // directory, so the 0 below also shows that FindConfig does not fall back to it.
    std::string path = std::string(95, 'D') + "\\X";
    EXPECT_EQ(FindConfig(path.c_str()), 0);
    EXPECT_EQ(TheIRQChannel, 7);
    EXPECT_EQ(SaveConfig(path.c_str(), 5, 0x240), -1);
}

TEST_F(ConfigTest, SaveConfigReplacesTheFileOfTheCurrentSettings) {
    // The file of the current settings (220h, 7, 1), read-only as SaveConfig leaves its files.
    touch("ZPHX271.CFG");
    ::chmod((dirPath / "ZPHX271.CFG").c_str(), 0444);
    // Only the line and the base are passed. The channel in the new name, the 1 of ZPHX451, comes
    // from the current settings, as does the name of the old file to remove.
    EXPECT_EQ(SaveConfig(".", 5, 0x240), 0);
    EXPECT_FALSE(fs::exists(dirPath / "ZPHX271.CFG"));
    ASSERT_TRUE(fs::exists(dirPath / "ZPHX451.CFG"));
    std::ifstream in(dirPath / "ZPHX451.CFG", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Zephyrix Configuration File.\n");
    uint16_t attr = 0;
    EXPECT_EQ(pc::dosGetFileAttr("ZPHX451.CFG", &attr), 0);
    EXPECT_TRUE(attr & pc::kAttrReadOnly);
    // The settings themselves stay until the file is read.
    EXPECT_EQ(ZVHWBaseIOAddr, 0x220);
    // Only the new file is left to be found, so these values can come from nowhere else.
    EXPECT_EQ(FindConfig("."), -1);
    EXPECT_EQ(ZVHWBaseIOAddr, 0x240);
    EXPECT_EQ(TheIRQChannel, 5);
    EXPECT_EQ(TheDMAChannel, 1);
}

TEST_F(ConfigTest, SaveConfigIntoAMissingDirectoryReportsFailure) {
    // Any nonzero result counts as failure, and the missing directory must not be created on the
    // way.
    EXPECT_NE(SaveConfig("NOSUCH\\X", 5, 0x240), 0);
    EXPECT_FALSE(fs::exists(dirPath / "NOSUCH"));
}

TEST_F(ConfigTest, HardwareVersionReadsTheConfigurationEveryTime) {
    touch("ZPHX2A1.CFG");
    ZVGetHWVersion();
    EXPECT_EQ(TheIRQChannel, 10);
    // A value that the file does not hold: if the second call reused an earlier result, the 3
    // would remain.
    TheIRQChannel = 3;
    ZVGetHWVersion();
    EXPECT_EQ(TheIRQChannel, 10);
}

} // namespace
