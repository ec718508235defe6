// The driver's settings in SYSTEM.INI: defaults, the values kept, the hexadecimal reader, the
// writers, and the confirmation of new hardware settings with the EMMExclude entry and the
// address-switch message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/kinovex.h"
#include "driver/settings.h"
#include "driver/state.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "win16/host.h"

namespace fs = std::filesystem;

namespace {

// Fixture whose start() builds a fresh directory and machine, and whose TearDown() switches the
// machine off. Tests that loop over cases call both once per case, so a single test may boot many
// machines in turn, always in the same directory. The driver's globals outlive a machine, so a
// test must set or read in those it relies on.
class SettingsTest : public ::testing::Test {
protected:
    fs::path windir;

    // A machine whose SYSTEM.INI holds 'ini'; the driver's strings come from its module.
    void start(const std::string& ini) {
        // The test name and process id keep tests running side by side apart. Cases within one
        // test share the path, which is why the directory is removed before it is created again.
        windir = fs::temp_directory_path() /
                 ("settings_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                  std::to_string(::getpid()));
        fs::remove_all(windir);
        fs::create_directories(windir);
        // Empty text leaves no SYSTEM.INI at all, which is a case of its own. The temporary stream
        // closes at the end of the statement, so the text is on disk before the machine boots.
        if (!ini.empty()) std::ofstream(windir / "SYSTEM.INI") << ini;
        pc::boot("clock=fast adapter=none audio=none display=none windir=" + windir.string());
        win16::reset();
        win16::setMessageBoxEcho(false);
        hModuleInstance = LoadLibrary(KINOVEX_DRV);
        // LoadLibrary in 16-bit Windows reports errors as values below 32.
        ASSERT_GE(hModuleInstance, 32);
        // ConfirmHardwareSettings gives a different result when a channel is open, so a count left
        // by an earlier case must not carry over.
        wChannelsOpen = 0;
        // Six different numbers, so that a default taken from the wrong variable shows up in the
        // checks of the picture settings.
        bOwnHue = 32, bOwnRed = 31, bOwnGreen = 30, bOwnBlue = 29, bOwnContrast = 28, bOwnColor = 27;
    }

    // The framework calls this after a test even when its loop has already done so by hand; the
    // hasMachine() test lets the second call pass without a machine.
    void TearDown() override {
        win16::reset();
        if (pc::hasMachine()) pc::powerOff();
    }

    std::string value(const char* section, const char* key) {
        char text[64];
        GetPrivateProfileString(section, key, "<none>", text, sizeof text, "system.ini");
        return text;
    }

    // The raw text of the file, for what the profile functions can't show, such as the order of
    // the entries.
    std::string file() {
        std::ifstream in(windir / "SYSTEM.INI");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(SettingsTest, EmptySectionGivesTheDefaults) {
    // Three ways to have no settings: no file, an empty section, and a file with only another
    // section.
    for (const char* ini : {"", "[Kinovex.drv]\n", "[386Enh]\nEMMExclude=C800-C8FF\n"}) {
        SCOPED_TRACE(ini);
        start(ini);
        // Values unlike the defaults, so a field that the reader leaves alone fails the checks.
        HARDWARESETTINGS hw{1, 2, 3};
        EXPECT_EQ(ReadHardwareSettings(&hw), 1);
        EXPECT_EQ(hw.bInterrupt, 10);
        EXPECT_EQ(hw.wMemoryBase, 0xC800);
        EXPECT_EQ(hw.wPortBase, 0x250);
        EXPECT_EQ(bInterrupt, 10);
        EXPECT_EQ(wMemoryBase, 0xC800);
        EXPECT_EQ(wPortBase, 0x250);
        EXPECT_EQ(ReadPictureSettings(), 1);
        // The six picture defaults are the bOwn values set by start(), while the remaining ones
        // are fixed numbers.
        EXPECT_EQ(wHue, 32);
        EXPECT_EQ(wColor, 27);
        EXPECT_EQ(wContrast, 28);
        EXPECT_EQ(wRed, 31);
        EXPECT_EQ(wGreen, 30);
        EXPECT_EQ(wBlue, 29);
        EXPECT_EQ(wVideoCable, 0);
        EXPECT_EQ(wSizeGran, 2);
        EXPECT_EQ(wVideoFormat, 0);
        EXPECT_EQ(wHorzStart, 48);
        EXPECT_EQ(wVertStart, 18) << "where the card's picture starts with the source's first line";
        TearDown();
    }
}

TEST_F(SettingsTest, ValuesKeptFromTheFile) {
    struct Case {
        const char* line;
        uint16_t* global;
        uint16_t kept;
    };
    // Values above a range are pulled to its end: 8 for SizeGran, 2 for VideoFormat, 1 for
    // VideoCable and 63 for the others; SizeGran also has a lower end of 1. Hue=-5 gives 63 rather
    // than 0, as -5 is 65531 in unsigned 16 bits. Hue=abc gives 0, not the default, because the
    // entry exists. Section and key names match in either case.
    const Case cases[] = {
        {"SizeGran=0", &wSizeGran, 1},     {"SizeGran=9", &wSizeGran, 8},     {"SizeGran=3", &wSizeGran, 3},
        {"SizeGran=8", &wSizeGran, 8},     {"VideoFormat=7", &wVideoFormat, 2}, {"VideoFormat=1", &wVideoFormat, 1},
        {"VideoCable=5", &wVideoCable, 1}, {"VideoCable=0", &wVideoCable, 0}, {"Hue=99", &wHue, 63},
        {"Hue=-5", &wHue, 63},             {"Hue=7", &wHue, 7},               {"Color=64", &wColor, 63},
        {"Contrast=0", &wContrast, 0},     {"Red=63", &wRed, 63},             {"Green=100", &wGreen, 63},
        {"Blue=1", &wBlue, 1},             {"HorzStart=64", &wHorzStart, 63}, {"HorzStart=0", &wHorzStart, 0},
        {"VertStart=70", &wVertStart, 63}, {"vertstart=20", &wVertStart, 20}, {"Hue=abc", &wHue, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        start(std::string("[kinovex.DRV]\n") + c.line + "\n");
        ReadPictureSettings();
        EXPECT_EQ(*c.global, c.kept);
        TearDown();
    }
    // Only the low byte of the interrupt is used; the hardware values are taken as they are.
    start("[Kinovex.drv]\nInterrupt=266\nMemoryBase=d0000\nPortBase=2A0\n");
    HARDWARESETTINGS hw{};
    ReadHardwareSettings(&hw);
    // 266 is 0x10A, and its low byte 0x0A is 10.
    EXPECT_EQ(hw.bInterrupt, 10);
    EXPECT_EQ(hw.wMemoryBase, 0x0000);   // five digits wrap in 16 bits
    EXPECT_EQ(hw.wPortBase, 0x2A0);
}

TEST_F(SettingsTest, HexadecimalReader) {
    start("[x]\na=c800\nb=C800-C8FF\nc=0x250\nd=250\ne=\nf=  D000  \ng=fFfF\nh=-1\n");
    struct Case {
        const char* key;
        uint16_t def, value;
    };
    // Reading stops at the first character that is not a hexadecimal digit: "C800-C8FF" gives
    // C800, while "0x250" stops at the x and gives 0, as does "-1" at its sign. Only an empty or
    // missing entry yields the default, so the default of 1 tells those zeros from a fallback.
    for (Case c : {Case{"a", 1, 0xC800}, Case{"b", 1, 0xC800}, Case{"c", 1, 0}, Case{"d", 1, 0x250}, Case{"e", 7, 7},
                   Case{"f", 1, 0xD000}, Case{"g", 1, 0xFFFF}, Case{"h", 1, 0}, Case{"missing", 0x1234, 0x1234}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GetProfileHex("x", c.key, c.def), c.value);
    }
}

TEST_F(SettingsTest, WritersAndRemoval) {
    start("[386Enh]\nEMMExclude=C800-C8FF\n[Kinovex.drv]\nHue=1\n");
    // The fields are port, interrupt and memory base, in that order. The interrupt is written in
    // decimal and the other two in hexadecimal without a 0x prefix, which GetProfileHex would read
    // back as 0.
    HARDWARESETTINGS hw{0x210, 15, 0xEF00};
    EXPECT_EQ(WriteHardwareSettings(&hw), 1);
    EXPECT_EQ(value("Kinovex.drv", "Interrupt"), "15");
    EXPECT_EQ(value("Kinovex.drv", "MemoryBase"), "EF00");
    EXPECT_EQ(value("Kinovex.drv", "PortBase"), "210");
    HARDWARESETTINGS back{};
    ReadHardwareSettings(&back);
    EXPECT_EQ(back.wPortBase, 0x210);
    EXPECT_EQ(back.bInterrupt, 15);
    EXPECT_EQ(back.wMemoryBase, 0xEF00);

    // WritePictureSettings takes its values from these globals, not from a structure. Each lies
    // within its range, so reading back doesn't alter it, and each differs from its default.
    wHue = 5, wColor = 6, wContrast = 7, wRed = 8, wGreen = 9, wBlue = 10, wVideoCable = 1, wSizeGran = 4,
    wVideoFormat = 2, wHorzStart = 40, wVertStart = 20;
    EXPECT_EQ(WritePictureSettings(), 1);
    // Read back as they were written.
    wHue = wColor = wContrast = wRed = wGreen = wBlue = wVideoCable = wSizeGran = wVideoFormat = 0;
    // Clearing the globals first proves that the values checked below come from the file.
    wHorzStart = wVertStart = 0;
    ReadPictureSettings();
    EXPECT_EQ(wHue, 5);
    EXPECT_EQ(wColor, 6);
    EXPECT_EQ(wContrast, 7);
    EXPECT_EQ(wRed, 8);
    EXPECT_EQ(wGreen, 9);
    EXPECT_EQ(wBlue, 10);
    EXPECT_EQ(wVideoCable, 1);
    EXPECT_EQ(wSizeGran, 4);
    EXPECT_EQ(wVideoFormat, 2);
    EXPECT_EQ(wHorzStart, 40);
    EXPECT_EQ(wVertStart, 20);
    // In the table's order.
    std::string f = file();
    size_t at = 0;
    for (const char* key : {"Hue=5", "Color=6", "Contrast=7", "Red=8", "Green=9", "Blue=10", "VideoCable=1",
                            "SizeGran=4", "VideoFormat=2", "HorzStart=40", "VertStart=20"}) {
        // Each search starts where the previous key was found, so a key written ahead of its
        // predecessor is not found.
        size_t next = f.find(key, at);
        EXPECT_NE(next, std::string::npos) << key;
        at = next;
    }

    // Both the picture and the hardware entries go, while the [386Enh] section stays as it was.
    RemoveDriverSettings();
    EXPECT_EQ(value("Kinovex.drv", "Hue"), "<none>");
    EXPECT_EQ(value("Kinovex.drv", "PortBase"), "<none>");
    EXPECT_EQ(value("386Enh", "EMMExclude"), "C800-C8FF");
}

TEST_F(SettingsTest, ValidationAgainstTheLists) {
    start("");
    struct Case {
        HARDWARESETTINGS hw;
        int valid;
    };
    // Each rejected case has one wrong field. F000 and BF00 lie just outside the list's ends, and
    // C880 lies within them but between two entries, so membership counts and not the range.
    for (Case c : {Case{{0x250, 10, 0xC800}, 1}, Case{{0x210, 15, 0xC000}, 1}, Case{{0x260, 12, 0xEF00}, 1},
                   Case{{0x270, 10, 0xC800}, 0}, Case{{0x250, 9, 0xC800}, 0}, Case{{0x250, 10, 0xF000}, 0},
                   Case{{0x250, 10, 0xC880}, 0}, Case{{0x250, 10, 0xBF00}, 0}}) {
        SCOPED_TRACE(c.hw.wPortBase * 0x10000 + c.hw.bInterrupt * 0x100 + c.hw.wMemoryBase);
        EXPECT_EQ(ValidateHardwareSettings(&c.hw), c.valid);
    }
    // A segment counts 16-byte units, so the 0x100 segments from C000 to C0FF make 4096 bytes.
    EXPECT_STREQ(MemoryBaseList[0].pText, "C000 to C0FF (4K)");
    EXPECT_STREQ(MemoryBaseList[47].pText, "EF00 to EFFF (4K)");
    // The last entry is 0xC000 + 47 * 0x100 = 0xEF00.
    for (int i = 0; i < 48; ++i) EXPECT_EQ(MemoryBaseList[i].wValue, 0xC000 + 0x100 * i);
}

TEST_F(SettingsTest, ConfirmingNewHardwareSettings) {
    // In both switch texts, switch n is OFF where bit n-1 of the segment's high byte is set. C8 is
    // 11001000, so bit 3 turns switch 4 OFF; D0 is 11010000, so bit 4 turns switch 5 OFF.
    const char* kSwitchesC800 =
        "DIP switch block SW2 should be set to:\n1:ON 2:ON 3:ON 4:OFF 5:ON 6:ON\nPlease verify that this is correct.";
    const char* kSwitchesD000 =
        "DIP switch block SW2 should be set to:\n1:ON 2:ON 3:ON 4:ON 5:OFF 6:ON\nPlease verify that this is correct.";
    const std::string kDone =
        "Modification of EMMExclude in the [386Enh] section of SYSTEM.INI successful.  Verify that any DOS EMM "
        "driver installed in your CONFIG.SYS also excludes this region.";
    const std::string kMultiple =
        "Multiple EMMExcludes present in the [386Enh] section of SYSTEM.INI.  You need to modify SYSTEM.INI to "
        "exclude this region.";
    const std::string kPrevious =
        "EMMExclude in the [386Enh] section of SYSTEM.INI previously set to exclude region.  You may wish to verify "
        "that this is correct.";
    const std::string kOther =
        "EMMExclude in the [386Enh] section of SYSTEM.INI excludes another region.  You need to modify SYSTEM.INI to "
        "exclude this region as well.";
    const std::string kBad =
        "The port and/or interrupt settings do not match those on the card. Check your hardware settings, and then "
        "try again.";
    struct Box {
        std::string text;
        UINT style;
    };
    struct Case {
        const char* what;
        const char* ini;
        HARDWARESETTINGS hw;
        int channels;
        // -1 for settings outside the lists, 2 for a new memory base or for a port or interrupt
        // changed while a channel is open, and otherwise 0.
        int result;
        const char* emm;   // EMMExclude afterwards
        std::vector<Box> boxes;
        const char* memoryBase;   // MemoryBase in the file afterwards
    };
    // New settings are compared with the file, or with the defaults where it has no entry, not
    // with the globals in use. An EMMExclude entry is added if there is none, and moved if it
    // covers the old segment: C800-C8FF becomes D000-D0FF. An entry for another region is left
    // alone and only reported. The EMMExclude message comes before the switch message, and
    // rejected settings write nothing.
    const Case cases[] = {
        {"same segment, entry present", "[Kinovex.drv]\nMemoryBase=C800\n[386Enh]\nEMMExclude=C800-C8FF\n",
         {0x250, 10, 0xC800}, 0, 0, "C800-C8FF", {}, "C800"},
        {"same segment, no entry", "[Kinovex.drv]\nMemoryBase=C800\n", {0x250, 10, 0xC800}, 0, 0, "C800-C8FF",
         {{kDone, MB_OK}}, "C800"},
        {"new segment, entry at the old one", "[386Enh]\nEMMExclude=C800-C8FF\n", {0x250, 10, 0xD000}, 0, 2,
         "D000-D0FF", {{kDone, MB_OK}, {kSwitchesD000, MB_OK}}, "D000"},
        {"new segment, one entry elsewhere", "[386Enh]\nEMMExclude=A000-AFFF\n", {0x250, 10, 0xD000}, 0, 2,
         "A000-AFFF", {{kOther, MB_OK | MB_ICONEXCLAMATION}, {kSwitchesD000, MB_OK}}, "D000"},
        {"new segment, two entries elsewhere", "[386Enh]\nEMMExclude=A000-AFFF\nemmexclude=B000-B0FF\n",
         {0x250, 10, 0xD000}, 0, 2, "A000-AFFF", {{kMultiple, MB_OK | MB_ICONEXCLAMATION}, {kSwitchesD000, MB_OK}},
         "D000"},
        {"new segment, entry at the new one", "[386Enh]\nEMMExclude=D000-D0FF\n", {0x250, 10, 0xD000}, 0, 2,
         "D000-D0FF", {{kPrevious, MB_OK | MB_ICONEXCLAMATION}, {kSwitchesD000, MB_OK}}, "D000"},
        {"back to C800, no entry", "[Kinovex.drv]\nMemoryBase=D000\n", {0x250, 10, 0xC800}, 0, 2, "C800-C8FF",
         {{kDone, MB_OK}, {kSwitchesC800, MB_OK}}, "C800"},
        {"port changed, no channel open", "[386Enh]\nEMMExclude=C800-C8FF\n", {0x260, 10, 0xC800}, 0, 0,
         "C800-C8FF", {}, "C800"},
        {"port changed, a channel open", "[386Enh]\nEMMExclude=C800-C8FF\n", {0x260, 10, 0xC800}, 1, 2,
         "C800-C8FF", {}, "C800"},
        {"interrupt changed, a channel open", "[386Enh]\nEMMExclude=C800-C8FF\n", {0x250, 11, 0xC800}, 1, 2,
         "C800-C8FF", {}, "C800"},
        {"not in the lists", "[386Enh]\nEMMExclude=C800-C8FF\n", {0x250, 9, 0xD000}, 0, -1, "C800-C8FF",
         {{kBad, MB_OK | MB_ICONEXCLAMATION}}, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.ini);
        wChannelsOpen = uint16_t(c.channels);
        // The values in use: confirming changes the file, not these.
        wPortBase = 0x230, bInterrupt = 12, wMemoryBase = 0xE000;
        const HWND owner = 0x1234;
        EXPECT_EQ(ConfirmHardwareSettings(owner, &c.hw), c.result);
        EXPECT_EQ(wPortBase, 0x230);
        EXPECT_EQ(bInterrupt, 12);
        EXPECT_EQ(wMemoryBase, 0xE000);
        // With two EMMExclude entries this reads the first, A000-AFFF.
        EXPECT_EQ(value("386Enh", "EMMExclude"), c.emm);
        EXPECT_EQ(value("Kinovex.drv", "MemoryBase"), c.memoryBase);
        const auto& boxes = win16::messageBoxes();
        // A wrong count ends the test here, before the loop could index past the expected boxes.
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].text, c.boxes[i].text);
            EXPECT_EQ(boxes[i].style, c.boxes[i].style);
            EXPECT_EQ(boxes[i].caption, "Zenvale Kinovex");
            EXPECT_EQ(boxes[i].owner, owner);
        }
        // Has to follow the checks, since it resets the win16 state that holds the recorded boxes.
        TearDown();
    }
}

}  // namespace
