// The terminal as the keyboard: escape sequences to keys, and the terminal put back on exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pc/terminal.h"

namespace {

std::vector<std::string> names(const std::vector<pc::Key>& keys) {
    std::vector<std::string> out;
    for (auto k : keys) out.push_back(std::to_string(k.ascii) + "/" + std::to_string(k.scan));
    return out;
}

std::string key(const char* name) {
    pc::Key k;
    EXPECT_TRUE(pc::keyFromName(name, k)) << name;
    return std::to_string(k.ascii) + "/" + std::to_string(k.scan);
}

TEST(Terminal, SequencesBecomeKeys) {
    struct Case {
        std::string bytes;
        std::vector<std::string> keys;
    } cases[] = {
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {key("Grey-Up"), key("Grey-Down"), key("Grey-Right"), key("Grey-Left")}},
        {"\x1b[H\x1b[F\x1b[5~\x1b[6~", {key("Grey-Home"), key("Grey-End"), key("Grey-PgUp"), key("Grey-PgDn")}},
        {"\x1b[1~\x1b[4~", {key("Grey-Home"), key("Grey-End")}},
        {"\x1bOw\x1bOt", {key("Home"), key("Left")}},   // keypad in application mode
        {"\x1b[Z\t\r", {key("Shift-Tab"), key("Tab"), key("Enter")}},
        {"+-*/v", {key("+"), key("-"), key("*"), key("/"), key("v")}},
        {"\x1b", {key("Esc")}},                          // a lone ESC at the end of input
        {"\x1b[99~x", {key("x")}},                       // an unknown sequence is dropped
    };
    for (auto& c : cases) {
        std::string pending = c.bytes;
        EXPECT_EQ(names(pc::decodeTerminalInput(pending, true)), c.keys);
        EXPECT_TRUE(pending.empty());
    }
}

TEST(Terminal, UnfinishedSequenceWaitsForItsRest) {
    std::string pending = "a\x1b[";
    EXPECT_EQ(names(pc::decodeTerminalInput(pending, false)), std::vector<std::string>{key("a")});
    EXPECT_EQ(pending, "\x1b[");
    pending += "D";
    EXPECT_EQ(names(pc::decodeTerminalInput(pending, false)), std::vector<std::string>{key("Grey-Left")});
}

// Under a pseudo-terminal the program switches the terminal to raw input; the settings after
// exit (through exit() and through a key-driven return) equal those before.
TEST(Terminal, SettingsAreRestoredOnEveryWayOut) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    for (std::string args : {"exit7", ""}) {
        std::string inner = "stty -g; PC_OPTIONS=clock=fast " + std::string(DOSPROG) + " " + args + " >/dev/null; stty -g";
        std::string cmd = "script -qec '" + inner + "' /dev/null </dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[512];
        std::vector<std::string> lines;
        while (fgets(line, sizeof line, p)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            if (!s.empty()) lines.push_back(s);
        }
        pclose(p);
        ASSERT_EQ(lines.size(), 2u) << args;
        EXPECT_EQ(lines[0], lines[1]) << args;
    }
}

} // namespace
