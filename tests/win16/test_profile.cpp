// The private-profile functions against real files in the Windows directory.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tests/win16/fixture.h"
#include "win16/host.h"
#include "win16/kernel.h"

using win16_test::Win16Test;

namespace {

// Tests here write an INI file as exact bytes, or start with none, call the profile functions on
// it, then compare the results and often the whole file left on disk. The reading helper fills its
// buffer with '#' first, so a missing null or a wrong returned length shows up at once. Because
// line ends, blank lines and key order are compared too, a change in how files are rewritten can
// fail a test even when the values still read back.
class Win16Profile : public Win16Test {
protected:
    std::string get(const char* section, const char* key, const char* def = "dflt", const char* fileName = "system.ini") {
        char buf[256];
        std::memset(buf, '#', sizeof buf);
        int n = GetPrivateProfileString(section, key, def, buf, sizeof buf, fileName);
        EXPECT_EQ(n, int(std::strlen(buf)));
        return buf;
    }
};

TEST_F(Win16Profile, MissingFileSectionOrKeyGivesTheDefaultsAndCreatesNothing) {
    EXPECT_EQ(get("Kinovex.drv", "PortBase", "250"), "250");
    EXPECT_EQ(GetPrivateProfileInt("Kinovex.drv", "Interrupt", 10, "system.ini"), 10);
    EXPECT_EQ(get("Kinovex.drv", "PortBase", nullptr), "");
    EXPECT_FALSE(std::filesystem::exists(file("system.ini")));
    // The name on disk is in capitals and the lookups ask for small letters. The last lookup below
    // proves the file is found, so the defaults before it come from a missing section or key.
    writeFile("SYSTEM.INI", "[boot]\r\nshell=progman.exe\r\n");
    EXPECT_EQ(get("Kinovex.drv", "PortBase", "250"), "250");
    EXPECT_EQ(get("boot", "missing", "x"), "x");
    EXPECT_EQ(get("boot", "shell"), "progman.exe");
}

// A file that cannot be written whole (here a file-size limit, as on a full disk) stays as it
// was, byte for byte, and the writer is told: FALSE, and the failure in the host's list.
TEST_F(Win16Profile, AWriteThatFailsLeavesTheFileAsItWas) {
    std::string text = "[drivers]\r\nmsvideo=Kinovex.drv\r\n";
    // The filler brings the file to 32 + 40 * 33 + 23 = 1375 bytes, so the limit of half of it,
    // 687, falls well before the section being changed.
    for (int i = 0; i < 40; ++i) text += "; a line of an old installation\r\n";
    text += "[Kinovex.drv]\r\nHue=20\r\n";
    writeFile("system.ini", text);
    size_t failures = win16::profileWriteFailures().size();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowering just the soft limit lets an ordinary process raise it again afterwards.
    small.rlim_cur = text.size() / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    BOOL wrote = WritePrivateProfileString("Kinovex.drv", "Hue", "40", "system.ini");
    // The limit covers the whole process, so it is lifted before the checks, which may leave the
    // test early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(readFile("system.ini"), text);
    ASSERT_EQ(win16::profileWriteFailures().size(), failures + 1);
    EXPECT_NE(win16::profileWriteFailures().back().find("File too large"), std::string::npos);
    for (auto& e : std::filesystem::directory_iterator(file("")))
        EXPECT_EQ(e.path().filename(), "system.ini") << "no half-written file is left beside it";
    // With room again, the same write is done.
    EXPECT_TRUE(WritePrivateProfileString("Kinovex.drv", "Hue", "40", "system.ini"));
    EXPECT_EQ(get("Kinovex.drv", "Hue"), "40");
}

TEST_F(Win16Profile, WritingCreatesTheFileInTheWindowsDirectoryAndReadsBack) {
    ASSERT_TRUE(WritePrivateProfileString("Kinovex.drv", "Interrupt", "10", "system.ini"));
    ASSERT_TRUE(WritePrivateProfileString("Kinovex.drv", "MemoryBase", "C800", "system.ini"));
    ASSERT_TRUE(WritePrivateProfileString("386Enh", "EMMExclude", "C800-C8FF", "system.ini"));
    EXPECT_EQ(readFile("system.ini"), "[Kinovex.drv]\r\nInterrupt=10\r\nMemoryBase=C800\r\n\r\n[386Enh]\r\nEMMExclude=C800-C8FF\r\n");
    EXPECT_EQ(get("Kinovex.drv", "MemoryBase"), "C800");
    EXPECT_EQ(GetPrivateProfileInt("Kinovex.drv", "Interrupt", 0, "system.ini"), 10);
    // Changing a value keeps the line where it was.
    ASSERT_TRUE(WritePrivateProfileString("Kinovex.drv", "Interrupt", "11", "system.ini"));
    EXPECT_EQ(readFile("system.ini"), "[Kinovex.drv]\r\nInterrupt=11\r\nMemoryBase=C800\r\n\r\n[386Enh]\r\nEMMExclude=C800-C8FF\r\n");
}

TEST_F(Win16Profile, SectionsKeysAndTheFileNameMatchWithoutRegardToCase) {
    writeFile("SYSTEM.INI", "[boot]\nshell=progman.exe\n\n[KINOVEX.DRV]\nPORTBASE = 260 \n; a comment=no\nVertStart=16\n");
    EXPECT_EQ(get("kinovex.drv", "portbase"), "260");
    EXPECT_EQ(GetPrivateProfileInt("Kinovex.Drv", "VERTSTART", 0, "System.Ini"), 16);
    EXPECT_EQ(get("kinovex.drv", "; a comment"), "dflt");
    ASSERT_TRUE(WritePrivateProfileString("Kinovex.drv", "PortBase", "210", "system.ini"));
    ASSERT_TRUE(WritePrivateProfileString("Kinovex.drv", "HorzStart", "48", "system.ini"));
    // One file, its line ends kept; the key keeps its spelling; a new key follows the last one.
    EXPECT_FALSE(std::filesystem::exists(file("system.ini")));
    // The rewritten line loses its blanks: "PORTBASE = 260 " becomes "PORTBASE=210". The comment
    // and the other section stay as they were.
    EXPECT_EQ(readFile("SYSTEM.INI"),
              "[boot]\nshell=progman.exe\n\n[KINOVEX.DRV]\nPORTBASE=210\n; a comment=no\nVertStart=16\nHorzStart=48\n");
}

TEST_F(Win16Profile, NullValueDeletesAKeyAndNullKeyTheWholeSection) {
    writeFile("system.ini", "[Kinovex.drv]\r\nInterrupt=10\r\nHue=20\r\n\r\n[386Enh]\r\nEMMExclude=C800-C8FF\r\n");
    ASSERT_TRUE(WritePrivateProfileString("kinovex.drv", "hue", nullptr, "system.ini"));
    EXPECT_EQ(get("Kinovex.drv", "Hue"), "dflt");
    EXPECT_EQ(get("Kinovex.drv", "Interrupt"), "10");
    ASSERT_TRUE(WritePrivateProfileString("KINOVEX.DRV", nullptr, nullptr, "system.ini"));
    // The blank line after the deleted section goes with it, so the file now starts at the next
    // header.
    EXPECT_EQ(readFile("system.ini"), "[386Enh]\r\nEMMExclude=C800-C8FF\r\n");
    // Deleting what is not there changes nothing.
    EXPECT_TRUE(WritePrivateProfileString("Kinovex.drv", nullptr, nullptr, "system.ini"));
    EXPECT_TRUE(WritePrivateProfileString("386Enh", "Missing", nullptr, "system.ini"));
    EXPECT_EQ(readFile("system.ini"), "[386Enh]\r\nEMMExclude=C800-C8FF\r\n");
}

TEST_F(Win16Profile, IntegersAreTheLeadingDecimalNumberCutTo16Bits) {
    writeFile("system.ini", "[v]\na=266\nb=-5\nc=abc\nd= 12 \ne=7x\nf=70000\ng=\n");
    // Results are unsigned 16-bit: -5 gives 65536 - 5 = 65531 and 70000 gives 70000 - 65536 =
    // 4464. A key whose value has no number, like c or g, gives 0; the default of 99 is for h,
    // which is absent.
    struct Case {
        const char* key;
        UINT value;
    } cases[] = {{"a", 266}, {"b", 65531}, {"c", 0}, {"d", 12}, {"e", 7}, {"f", 70000 & 0xFFFF}, {"g", 0}, {"h", 99}};
    for (auto& c : cases) EXPECT_EQ(GetPrivateProfileInt("v", c.key, 99, "system.ini"), c.value) << c.key;
}

TEST_F(Win16Profile, ValuesLoseBlanksAndQuotesAndLongOnesAreCut) {
    writeFile("system.ini", "[v]\nq=\"quoted text\"\ns=  spaced  \nlong=0123456789\n");
    EXPECT_EQ(get("v", "q"), "quoted text");
    EXPECT_EQ(get("v", "s"), "spaced");
    char buf[5];
    // Five bytes hold four characters and the null. The count is of what was copied, not of the
    // full ten.
    EXPECT_EQ(GetPrivateProfileString("v", "long", "", buf, sizeof buf, "system.ini"), 4);
    EXPECT_STREQ(buf, "0123");
}

TEST_F(Win16Profile, NullKeyListsTheSectionsKeys) {
    writeFile("system.ini", "[v]\none=1\ntwo=2\n[w]\nthree=3\n");
    char buf[64];
    int n = GetPrivateProfileString("v", nullptr, "", buf, sizeof buf, "system.ini");
    // Each name counts with its null, 4 + 4 = 8; the extra null that ends the list is not counted.
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::string(buf, size_t(n) + 1), std::string("one\0two\0\0", 9));
    // Cut to two characters less than the buffer, and two nulls.
    char small[7];
    n = GetPrivateProfileString("v", nullptr, "", small, sizeof small, "system.ini");
    // 7 - 2 = 5: "one" with its null, then the first letter of "two".
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::string(small, 7), std::string("one\0t\0\0", 7));
}

TEST_F(Win16Profile, BadArgumentsGetNothingAndNoCrash) {
    writeFile("system.ini", "[v]\na=1\n");
    char buf[8] = "keep";
    EXPECT_EQ(GetPrivateProfileString("v", "a", "", nullptr, 10, "system.ini"), 0);
    // With a size of 0 the buffer is left untouched, whereas the null section below empties it and
    // ignores the default.
    EXPECT_EQ(GetPrivateProfileString("v", "a", "", buf, 0, "system.ini"), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(GetPrivateProfileString(nullptr, "a", "d", buf, sizeof buf, "system.ini"), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(WritePrivateProfileString(nullptr, "a", "1", "system.ini"));
    EXPECT_EQ(GetPrivateProfileInt(nullptr, "a", 3, "system.ini"), 3);
    EXPECT_EQ(readFile("system.ini"), "[v]\na=1\n");
}

TEST_F(Win16Profile, WinIniAndTheWindowsDirectory) {
    ASSERT_TRUE(WriteProfileString("windows", "load", "clock.exe"));
    EXPECT_EQ(readFile("win.ini"), "[windows]\r\nload=clock.exe\r\n");
    char dir[300];
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    // The result is the host's own path behind a drive letter, with symbolic links resolved.
    EXPECT_EQ(std::string(dir), "C:" + std::filesystem::canonical(windir).string());
    EXPECT_EQ(n, std::strlen(dir));
    EXPECT_EQ(GetWindowsDirectory(dir, 3), 0);
}

TEST(Win16WindowsDirectory, DefaultsToOnePerUser) {
    std::string expected;
    // A variable counts if it holds an absolute path; an empty or relative one passes the choice
    // on. With HOME=/home/u and no XDG_CONFIG_HOME the result is /home/u/.config/win16.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') expected = std::string(x) + "/win16";
    else if (const char* h = std::getenv("HOME"); h && *h == '/') expected = std::string(h) + "/.config/win16";
    else expected = "/tmp/win16-" + std::to_string(getuid());
    EXPECT_EQ(pc::Options().get("windir"), expected);
    std::string error;
    auto o = pc::Options::parse("windir=/tmp/elsewhere", error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->get("windir"), "/tmp/elsewhere");
}

} // namespace
