// The keyboard: key scripts at their virtual times, extended keys through DOS and the BIOS,
// refusal of malformed scripts.
#include <gtest/gtest.h>

#include <fstream>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

// Polls until both keys have arrived. Each poll moves the virtual clock on, so a key shows on the
// first poll at or after its time; the script's comment and blank line yield no keys.
TEST(Keyboard, ScriptDeliversEachKeyAtItsVirtualTime) {
    std::string file = ::testing::TempDir() + "/times.keys";
    std::ofstream(file) << "# comment\n0.25 Enter\n\n1.5 Esc\n";
    pc::Machine& m = pc::boot("clock=fast keys=" + file);
    std::vector<std::pair<int, uint64_t>> got;
    // The bound of 5 virtual seconds lies well past the last key's 1.5, so a lost key ends the
    // loop and fails the count below instead of polling for ever.
    while (got.size() < 2 && m.sched.now() < 5'000'000'000ull)
        if (pc::kbhit()) got.push_back({pc::getch(), m.sched.now()});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 13);
    // Times are in nanoseconds: 0.25 s is 250'000'000. The key may be seen up to 1 ms late,
    // because the clock moves in steps, but not early.
    EXPECT_GE(got[0].second, 250'000'000u);
    EXPECT_LT(got[0].second, 251'000'000u);
    EXPECT_EQ(got[1].first, 27);
    EXPECT_GE(got[1].second, 1'500'000'000u);
    EXPECT_LT(got[1].second, 1'501'000'000u);
    pc::powerOff();
}

struct ExtendedCase {
    const char* name;
    int prefix;
    int scan;
};

class ExtendedKeys : public ::testing::TestWithParam<ExtendedCase> {};

// One pushed key must take two reads. After the first, kbhit has to go on reporting true although
// no second key was pushed, or a program that checks before each read would miss the scan code;
// after the second, nothing may be left.
TEST_P(ExtendedKeys, ReadAsPrefixThenScanCode) {
    const ExtendedCase& c = GetParam();
    pc::Machine& m = pc::boot("clock=fast");
    pc::Key k;
    ASSERT_TRUE(pc::keyFromName(c.name, k));
    m.keyboard.push(k);
    ASSERT_TRUE(pc::kbhit());
    EXPECT_EQ(pc::getch(), c.prefix);
    EXPECT_TRUE(pc::kbhit());   // the scan code is still to come
    EXPECT_EQ(pc::getch(), c.scan);
    EXPECT_FALSE(pc::kbhit());
    pc::powerOff();
}

INSTANTIATE_TEST_SUITE_P(All, ExtendedKeys,
                         ::testing::Values(ExtendedCase{"Home", 0, 0x47}, ExtendedCase{"PgUp", 0, 0x49},
                                           ExtendedCase{"Left", 0, 0x4B}, ExtendedCase{"Right", 0, 0x4D},
                                           ExtendedCase{"End", 0, 0x4F}, ExtendedCase{"PgDn", 0, 0x51},
                                           ExtendedCase{"Up", 0, 0x48}, ExtendedCase{"Down", 0, 0x50},
                                           ExtendedCase{"Shift-Tab", 0, 0x0F}, ExtendedCase{"Grey-Home", 0xE0, 0x47},
                                           ExtendedCase{"Grey-Left", 0xE0, 0x4B}, ExtendedCase{"Grey-PgDn", 0xE0, 0x51},
                                           ExtendedCase{"Grey-End", 0xE0, 0x4F}));

// Pushes nine keys before reading any, which stays within the fifteen the buffer takes. A stray
// prefix byte would show as an extra element.
TEST(Keyboard, PlainKeysReadAsOneByte) {
    pc::Machine& m = pc::boot("clock=fast");
    for (const char* name : {"Enter", "Esc", "Tab", "*", "+", "-", "/", "v", "V"}) {
        pc::Key k;
        ASSERT_TRUE(pc::keyFromName(name, k)) << name;
        m.keyboard.push(k);
    }
    std::vector<int> got;
    while (pc::kbhit()) got.push_back(pc::getch());
    EXPECT_EQ(got, (std::vector<int>{13, 27, 9, '*', '+', '-', '/', 'v', 'V'}));
    pc::powerOff();
}

// The function number goes in the high byte of ax; the key comes back with its scan code in the
// high byte and its character in the low one. Two copies are pushed because 01h only looks, while
// 10h and 00h each take one.
TEST(Keyboard, BiosCompatibleReadReportsGreyKeysWithZeroAndEnhancedWithE0) {
    pc::Machine& m = pc::boot("clock=fast");
    pc::Key k;
    pc::keyFromName("Grey-Right", k);
    m.keyboard.push(k);
    m.keyboard.push(k);
    pc::Regs r;
    r.ax = 0x0100;
    pc::int86(0x16, r);
    EXPECT_FALSE(r.zero);
    EXPECT_EQ(r.ax, 0x4D00);
    // Takes the first copy, which the look above left in place. This read keeps the prefix and
    // gives 0x4DE0, where 00h and 01h turn E0 into 0.
    r.ax = 0x1000;
    pc::int86(0x16, r);
    EXPECT_EQ(r.ax, 0x4DE0);
    r.ax = 0x0000;
    pc::int86(0x16, r);
    EXPECT_EQ(r.ax, 0x4D00);
    r.ax = 0x0100;
    pc::int86(0x16, r);
    EXPECT_TRUE(r.zero);
    pc::powerOff();
}

TEST(Keyboard, TypeAheadBufferHoldsFifteenKeys) {
    pc::Machine& m = pc::boot("clock=fast");
    pc::Key k{'a', 0x1E};
    int accepted = 0;
    // push reports whether the key was taken, so the sum counts the accepted ones. Nothing reads
    // meanwhile: fifteen of the twenty fit and five are refused.
    for (int i = 0; i < 20; ++i) accepted += m.keyboard.push(k);
    EXPECT_EQ(accepted, 15);
    pc::powerOff();
}

struct BadScript {
    const char* text;
    const char* message;
};

class MalformedScripts : public ::testing::TestWithParam<BadScript> {};

TEST_P(MalformedScripts, AreRefusedNamingTheLine) {
    std::vector<pc::ScriptedKey> keys;
    std::string error;
    EXPECT_FALSE(pc::parseKeyScript(GetParam().text, "k.txt", keys, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(All, MalformedScripts,
                         ::testing::Values(BadScript{"1 Enter\n2 Bogus\n", "k.txt line 2: unknown key 'Bogus'"},
                                           BadScript{"x Enter\n", "k.txt line 1: bad time 'x'"},
                                           BadScript{"1\n", "k.txt line 1: expected 'SECONDS KEY'"},
                                           BadScript{"1 Enter Esc\n", "k.txt line 1: expected"},
                                           BadScript{"2 Enter\n1 Esc\n", "k.txt line 2: time '1' is earlier"},
                                           BadScript{"-1 Enter\n", "line 1: bad time"},
                                           BadScript{"1 Grey-Enter\n", "line 1: unknown key 'Grey-Enter'"}));

} // namespace

// Keys the host reports (a window's, the terminal's) as the machine's keys: the cursor block is
// the grey keys, the keypad's cursor keys are the keypad keys while Num Lock is off and type
// digits (as characters) while it is on, and characters typed are themselves.
TEST(Keyboard, HostKeysBecomeTheMachinesKeys) {
    using pc::HostKey;
    struct Case {
        pc::KeyEvent event;
        const char* name;   // nullptr: no key of the machine
    } cases[] = {
        {pc::hostKey(HostKey::Enter), "Enter"},
        {pc::hostKey(HostKey::Esc), "Esc"},
        {pc::hostKey(HostKey::Tab), "Tab"},
        {pc::hostKey(HostKey::Tab, true), "Shift-Tab"},
        {pc::hostKey(HostKey::Space), "Space"},
        {pc::hostKey(HostKey::Up), "Grey-Up"},
        {pc::hostKey(HostKey::PgDn), "Grey-PgDn"},
        {pc::hostKey(HostKey::Del), "Grey-Del"},
        {pc::hostKey(HostKey::Kp8), "Up"},
        {pc::hostKey(HostKey::Kp3), "PgDn"},
        {pc::hostKey(HostKey::KpPeriod), "Del"},
        {pc::hostText('+'), "+"},
        {pc::hostText('v'), "v"},
        {pc::hostText(' '), nullptr},    // the space bar comes as its key
        {pc::hostText('\x01'), nullptr},
        {pc::hostKey(HostKey::F4), nullptr},
    };
    // The expected key is looked up by its script name, so this also ties the host's keys to the
    // names that scripts use. Without a name the event has to be refused.
    for (const Case& c : cases) {
        pc::Key got, want;
        if (!c.name) {
            EXPECT_FALSE(pc::keyFromHost(c.event, got)) << int(c.event.key) << " " << int(c.event.ch);
            continue;
        }
        ASSERT_TRUE(pc::keyFromName(c.name, want)) << c.name;
        ASSERT_TRUE(pc::keyFromHost(c.event, got)) << c.name;
        EXPECT_EQ(got, want) << c.name;
    }
    // With Num Lock on, keypad 8 is refused as a key because its digit arrives as text; taking
    // both would give two keys for one press.
    pc::KeyEvent digit = pc::hostKey(HostKey::Kp8);
    digit.numLock = true;
    pc::Key k;
    EXPECT_FALSE(pc::keyFromHost(digit, k));
    pc::KeyEvent grey = pc::hostKey(HostKey::Home);
    grey.numLock = true;
    EXPECT_TRUE(pc::keyFromHost(grey, k));
    EXPECT_EQ(k.ascii, 0xE0);
}

namespace hooked {
// Kept outside the test because the handler is a plain function without arguments; the test sets
// it back to 0 before counting.
int polls = 0;
void countPoll() { ++polls; }
} // namespace hooked

// Hooks the DOS vector, then the BIOS one, with a handler that only counts, and puts each saved
// vector back before moving on. The counts can so be told apart: five kbhit polls through 21h and
// three looks through 16h make 8.
TEST(Keyboard, HookedPollVectorsRunTheProgramsHandlerOnEveryPoll) {
    pc::Machine& m = pc::boot("clock=fast clock.point=1000");
    hooked::polls = 0;
    pc::FarPtr dos = pc::getvect(0x21), bios = pc::getvect(0x16);
    m.setVector(0x21, pc::isrAddress(hooked::countPoll));
    uint64_t t0 = m.sched.now();
    for (int i = 0; i < 5; ++i) pc::kbhit();
    EXPECT_EQ(hooked::polls, 5);
    EXPECT_EQ(m.sched.now() - t0, 5'000u);   // one interrupt point a poll, hooked or not
    m.setVector(0x21, dos);
    m.setVector(0x16, pc::isrAddress(hooked::countPoll));
    pc::Regs r;
    for (int i = 0; i < 3; ++i) {
        r.ax = 0x0100;
        pc::int86(0x16, r);
    }
    EXPECT_EQ(hooked::polls, 8);
    m.setVector(0x16, bios);
    m.keyboard.push(pc::Key{'a', 0x1E});
    EXPECT_TRUE(pc::kbhit());   // back to the system's own routines: the key is seen
    r.ax = 0x0100;
    pc::int86(0x16, r);
    EXPECT_FALSE(r.zero);
    EXPECT_EQ(r.ax, 0x1E61);
    EXPECT_EQ(hooked::polls, 8);
    pc::powerOff();
}

// int86 must go by the address stored in the vector, not by the interrupt number. 0x1071 is scan
// code 10h with 'q', 71h; the look leaves the key, the read takes it, and the last look finds
// nothing.
TEST(Keyboard, AVectorAtTheBiosKeyboardRoutineRunsItWhateverItsNumber) {
    pc::Machine& m = pc::boot("clock=fast");
    m.setVector(0x60, pc::getvect(0x16));
    m.keyboard.push(pc::Key{'q', 0x10});
    pc::Regs r;
    r.ax = 0x0100;
    pc::int86(0x60, r);
    EXPECT_FALSE(r.zero);
    EXPECT_EQ(r.ax, 0x1071);
    r.ax = 0x0000;
    pc::int86(0x60, r);
    EXPECT_EQ(r.ax, 0x1071);
    r.ax = 0x0100;
    pc::int86(0x60, r);
    EXPECT_TRUE(r.zero);
    pc::powerOff();
}
