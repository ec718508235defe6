// The machine profile: PC_OPTIONS over PC_PROFILE, refusal of unknown keys and bad values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

#include "pc/machine.h"
#include "pc/options.h"

namespace {

// capture, adapter and vram are not in the text, so get answers with their defaults; the given
// sound replaces its default of 220,7,1. given is false for a key the text does not name.
TEST(Options, DefaultsAndGivenValues) {
    std::string error;
    auto o = pc::Options::parse("clock=fast sound=240,5,3", error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->get("clock"), "fast");
    EXPECT_EQ(o->get("sound"), "240,5,3");
    EXPECT_EQ(o->get("capture"), "250,10,C800");
    EXPECT_EQ(o->get("adapter"), "cirrus");
    EXPECT_EQ(o->get("vram"), "1024");
    EXPECT_FALSE(o->given("cdrom"));
}

struct Bad {
    const char* text;
    const char* message;
};

class BadOptions : public ::testing::TestWithParam<Bad> {};

TEST_P(BadOptions, AreRefusedNamingTheKey) {
    std::string error;
    EXPECT_FALSE(pc::Options::parse(GetParam().text, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// A missing = and an empty key count as the same fault, not key=value. An unknown key and a bad
// value have messages of their own, and the cases for sound, vram and capture check just the
// option's name.
INSTANTIATE_TEST_SUITE_P(All, BadOptions,
                         ::testing::Values(Bad{"colour=red", "unknown option 'colour'"},
                                           Bad{"clock=slow", "bad value 'slow' for option 'clock'"},
                                           Bad{"sound=220,7", "option 'sound'"}, Bad{"vram=12", "option 'vram'"},
                                           Bad{"capture=250,10", "option 'capture'"},
                                           Bad{"clock", "'clock' is not key=value"}, Bad{"=fast", "not key=value"}));

// The option patterns match as std::regex_match matches them: every pattern the profile's checks
// use, on values accepted and refused around each of its edges.
struct PatternCase {
    const char* pattern;
    std::vector<const char*> accepted, refused;
};

// Each pattern goes through two rounds with std::regex_match as the yardstick: listed values,
// whose verdict is written in the table, then generated short strings, where the two matchers only
// have to agree.
TEST(Options, PatternsMatchAsRegularExpressionsDo) {
    const PatternCase cases[] = {
        {"0|[1-9][0-9]?", {"0", "1", "9", "10", "42", "99"}, {"", "00", "01", "100", "x", "1x", " 1", "-1", "9 "}},
        {"[0-9]{1,7}", {"1", "0000000", "1000000", "9999999"}, {"", "12345678", "1a", "+1", "1.0"}},
        {"[0-9]{3,5}", {"256", "1024", "16384", "000"}, {"", "12", "123456", "1k", "10 24"}},
        {"[0-9A-Fa-f]{3},([0-9]|1[0-5]),[0-9A-Fa-f]{4}",
         {"250,10,C800", "2aF,0,ffff", "000,15,0000", "abc,9,DEF0"},
         {"250,16,C800", "250,01,C800", "25,10,C800", "2500,10,C800", "250,10,C80", "250,10,C800,", "g50,1,C800",
          "250,,C800", "250;10;C800"}},
        {"[0-9A-Fa-f]{3},([0-9]|1[0-5]),[0-3]", {"220,5,1", "240,15,3", "fFf,0,0"},
         {"220,5,4", "220,5,", "220,5,11", "220,05,1", "220,5", "2200,5,1"}},
        {"[0-9]{1,3}\\.[0-9]{1,3}", {"3.2", "255.255", "0.0", "004.01"}, {"3", "3.", ".2", "3,2", "3x2", "1234.1", "1.1234"}},
        {"[0-9]{1,4}x[0-9]{1,4}x(8|15|16|24)", {"640x480x8", "1600x900x24", "0x0x15", "64x64x16"},
         {"640x480x32", "640x480x1", "640x480x08", "640x480x", "12345x480x8", "640X480x8", "640x480x16x", "x480x8"}},
    };
    for (const PatternCase& c : cases) {
        const std::regex re(c.pattern);
        for (const char* v : c.accepted) {
            EXPECT_TRUE(std::regex_match(v, re)) << c.pattern << " / " << v;   // the table itself is right
            EXPECT_TRUE(pc::matchesPattern(v, c.pattern)) << c.pattern << " / " << v;
        }
        for (const char* v : c.refused) {
            EXPECT_FALSE(std::regex_match(v, re)) << c.pattern << " / " << v;
            EXPECT_FALSE(pc::matchesPattern(v, c.pattern)) << c.pattern << " / " << v;
        }
        // Every value of up to three characters from the pattern's own alphabet and a few others.
        const std::string alphabet = "0159afAFx,.-";
        std::vector<std::string> values{""};
        // Each pass appends the 12 characters to the strings of the previous length, which lie in
        // [from, to): 1 empty string, then 12, 144 and 1728 more, 1885 in all.
        for (size_t len = 0, from = 0; len < 3; ++len) {
            // Fixed before the loop, since push_back makes the vector grow while it is being read;
            // testing against size() would never end. Indexing also stays valid when the storage
            // moves.
            size_t to = values.size();
            for (size_t i = from; i < to; ++i)
                for (char ch : alphabet) values.push_back(values[i] + ch);
            from = to;
        }
        for (const std::string& v : values)
            EXPECT_EQ(pc::matchesPattern(v, c.pattern), std::regex_match(v, re)) << c.pattern << " / '" << v << "'";
    }
    // A long value is refused at once (the checks' depth is the pattern's, not the value's).
    EXPECT_FALSE(pc::matchesPattern(std::string(1 << 20, '1'), "[0-9]{1,7}"));
}

// File values of any length, in PC_OPTIONS and in a profile line, are checked without
// overflowing the stack.
TEST(Options, LongFileValuesAreTaken) {
    // 1 << 20 is 1,048,576 characters, a length at which a matcher that recurses for each
    // character can run out of stack.
    std::string name(1 << 20, 'x'), error;
    for (const char* key : {"audio=wav:", "sound.in=wav:", "capture.source=png:", "capture.source=v4l2:",
                            "capture.source=av:", "sound.in=av:"}) {
        auto o = pc::Options::parse(key + name, error);
        // An error may quote the whole value, so only its first 200 characters are shown.
        ASSERT_TRUE(o) << key << error.substr(0, 200);
    }
    // After the prefix at least one character is needed, and a prefix the option does not know is
    // refused however long the name.
    EXPECT_FALSE(pc::Options::parse("audio=wav:", error));
    EXPECT_FALSE(pc::Options::parse("capture.source=jpg:" + name, error));
    std::string profile = ::testing::TempDir() + "long_profile";
    std::ofstream(profile) << "audio=wav:" << name << "\n";
    ::setenv("PC_PROFILE", profile.c_str(), 1);
    ::unsetenv("PC_OPTIONS");
    // PC_PROFILE is set just for this call and removed before the ASSERT, which leaves the test at
    // once when it fails; a later test would otherwise read this profile.
    auto o = pc::Options::fromEnvironment(error);
    ::unsetenv("PC_PROFILE");
    ASSERT_TRUE(o) << error.substr(0, 200);
    // The 4 is for "wav:", so nothing of the million characters was cut off.
    EXPECT_EQ(o->get("audio").size(), name.size() + 4);
}

// First the merge: clock comes from the file alone, adapter is in both and PC_OPTIONS wins. Then
// the file is rewritten with a bad value on its second line, and PC_OPTIONS is taken away so that
// the file's adapter stands alone.
TEST(Options, ProfileFileUnderOptionsAndItsErrorsNameTheLine) {
    std::string file = ::testing::TempDir() + "/profile.txt";
    std::ofstream(file) << "# the machine\nclock=fast\n\nadapter=vga\n";
    setenv("PC_PROFILE", file.c_str(), 1);
    setenv("PC_OPTIONS", "adapter=vesa", 1);
    std::string error;
    auto o = pc::Options::fromEnvironment(error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->get("clock"), "fast");
    EXPECT_EQ(o->get("adapter"), "vesa");   // PC_OPTIONS overrides the profile

    std::ofstream(file) << "clock=fast\nadapter=ega\n";
    unsetenv("PC_OPTIONS");
    EXPECT_FALSE(pc::Options::fromEnvironment(error));
    EXPECT_NE(error.find(file + " line 2: bad value 'ega' for option 'adapter'"), std::string::npos) << error;
    unsetenv("PC_PROFILE");
}

// A device that cannot be set up fails the boot with the message, and leaves no machine: the
// program says it and ends in its own way.
TEST(Options, BootReturnsTheErrorOfADeviceThatCannotBeSetUp) {
    // A regular file, so the directory not_a_directory/sub cannot be made under it.
    std::string notADir = ::testing::TempDir() + "/not_a_directory";
    std::ofstream(notADir) << "x";
    std::string badKeys = ::testing::TempDir() + "/bad.keys";
    std::ofstream(badKeys) << "1 Enter\n0.5 Nokey\n";
    struct Case {
        std::string options, message;
    } cases[] = {
        {"capture=250,10,C810", "capture: the window segment C810 is not a multiple of 100h"},
        {"capture.source=png:/nonexistent/dir", "capture.source: cannot read directory '/nonexistent/dir'"},
        {"audio=wav:/nonexistent/out.wav", "audio: cannot write '/nonexistent/out.wav'"},
        {"audio=none sound.in=wav:/nonexistent/in.wav", "sound.in: cannot read '/nonexistent/in.wav'"},
        {"keys=/nonexistent/k.keys", "keys: cannot read '/nonexistent/k.keys'"},
        {"keys=" + badKeys, "line 2"},
        {"display=none screens=" + notADir + "/sub", notADir},
    };
    // Parsing has to succeed in each case: the values are well formed, and only the boot can find
    // them unusable. C810h, for example, is C800h plus 10h and so no multiple of 100h.
    for (const Case& c : cases) {
        std::string error;
        auto o = pc::Options::parse("clock=fast " + c.options, error);
        ASSERT_TRUE(o) << c.options << ": " << error;
        EXPECT_EQ(pc::boot(std::move(*o), error), nullptr) << c.options;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.options << ": " << error;
        // A failed boot must leave nothing in place, as the next round boots again and so does the
        // good profile after the loop.
        EXPECT_FALSE(pc::hasMachine()) << c.options;
    }
    std::string error;
    auto o = pc::Options::parse("clock=fast display=none audio=none", error);
    ASSERT_TRUE(o) << error;
    pc::Machine* m = pc::boot(std::move(*o), error);
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(&pc::machine(), m);
    // The one boot here that succeeded, so the one machine to switch off.
    pc::powerOff();
}

// machine=NAME stands for its machine's keys; a key given beside it, before or after, in
// PC_OPTIONS or in the profile file, wins over the machine's.
TEST(Options, NamedMachinesStandForTheirKeysAndGivenKeysWin) {
    const struct {
        const char* name;
        const char *point, *speed, *adapter, *vram, *version;
    } machines[] = {{"386", "12000", "1", "vga", "256", "1.05"},
                    {"486", "4000", "2", "vesa", "1024", "2.01"},
                    {"pentium", "1000", "4", "cirrus", "2048", "3.01"}};
    for (auto& m : machines) {
        std::string error;
        auto o = pc::Options::parse(std::string("machine=") + m.name, error);
        ASSERT_TRUE(o) << m.name << ": " << error;
        EXPECT_EQ(o->get("clock.point"), m.point) << m.name;
        EXPECT_EQ(o->get("cdrom.speed"), m.speed) << m.name;
        EXPECT_EQ(o->get("adapter"), m.adapter) << m.name;
        EXPECT_EQ(o->get("vram"), m.vram) << m.name;
        EXPECT_EQ(o->get("sound.version"), m.version) << m.name;
        EXPECT_EQ(o->get("sound"), "220,7,1") << m.name;   // what the machine leaves alone
        // Every key of the machine is one the profile takes.
        pc::Options check;
        // Passes the expanded values through set one at a time, so a value in a machine's list
        // that set would refuse from a user fails here.
        for (const char* key : {"clock.point", "cdrom.speed", "adapter", "vram", "sound.version"})
            EXPECT_EQ(check.set(key, o->get(key)), "") << m.name << " " << key;
    }
    std::string error;
    // The two given keys beat the 386's vga and speed 1 whichever side of machine= they stand on,
    // while vram, not given, still comes from it as 256.
    for (const char* text : {"machine=386 adapter=cirrus cdrom.speed=8", "adapter=cirrus cdrom.speed=8 machine=386"}) {
        auto o = pc::Options::parse(text, error);
        ASSERT_TRUE(o) << error;
        EXPECT_EQ(o->get("adapter"), "cirrus") << text;
        EXPECT_EQ(o->get("cdrom.speed"), "8") << text;
        EXPECT_EQ(o->get("vram"), "256") << text;
    }
    // Across the profile file and PC_OPTIONS, both ways round.
    std::string profile = ::testing::TempDir() + "machine_profile";
    // The name and the given keys are settled separately. In the last row PC_OPTIONS replaces 486
    // with pentium, hence vram 2048, yet adapter=vga from the file still beats the pentium's
    // cirrus, because a given key outranks a machine's key even from the weaker source.
    const struct {
        const char *file, *options;
        const char *adapter, *vram;
    } sources[] = {{"machine=486\n", "vram=512", "vesa", "512"}, {"vram=512\n", "machine=486", "vesa", "512"},
                   {"machine=486\nadapter=vga\n", "machine=pentium", "vga", "2048"}};
    for (auto& c : sources) {
        std::ofstream(profile) << c.file;
        ::setenv("PC_PROFILE", profile.c_str(), 1);
        ::setenv("PC_OPTIONS", c.options, 1);
        auto o = pc::Options::fromEnvironment(error);
        ::unsetenv("PC_PROFILE");
        ::unsetenv("PC_OPTIONS");
        ASSERT_TRUE(o) << error;
        EXPECT_EQ(o->get("adapter"), c.adapter) << c.file << " + " << c.options;
        EXPECT_EQ(o->get("vram"), c.vram) << c.file << " + " << c.options;
    }
    std::remove(profile.c_str());
    // An unlisted name is refused like any other bad value, with the error naming the option.
    EXPECT_FALSE(pc::Options::parse("machine=286", error));
    EXPECT_NE(error.find("option 'machine'"), std::string::npos) << error;
}

} // namespace
