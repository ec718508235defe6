// The DOS program's bring-up: the machine comes up from the profile before main, argv[0] is the
// program's full path, bad profiles stop it with status 2, exit statuses pass through.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Outcome {
    int status;
    std::string out;
};

// Runs the program through the shell from /, without the caller's PC_PROFILE, with no keyboard
// input and with errors merged into the output. env goes into the command as it is, so a value
// with spaces must bring its own quotes.
Outcome run(const std::string& env, const std::string& args) {
    std::string cmd = "cd / && env -u PC_PROFILE " + env + " " + DOSPROG + " " + args + " </dev/null 2>&1";
    Outcome r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) r.out += buf;
    // pclose gives a wait status, not the exit code, hence the macros; -1 stands for a failed
    // popen too.
    int st = p ? pclose(p) : -1;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(Program, Argv0IsTheFullPathAndReturnStatusPassesThrough) {
    Outcome r = run("PC_OPTIONS=clock=fast", "");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find(std::string("argv0=") + DOSPROG), std::string::npos) << r.out;
}

TEST(Program, ExitStatusPassesThrough) {
    EXPECT_EQ(run("PC_OPTIONS=clock=fast", "exit7").status, 7);
}

TEST(Program, BadProfileStopsWithStatus2AndNamesTheKey) {
    Outcome r = run("PC_OPTIONS='clock=fast colour=red'", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("unknown option 'colour'"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("argv0="), std::string::npos);   // main never ran
}

// Three keys make four lines, as Grey-Up reads as two bytes: 224 is E0h and 72 is its scan code,
// 48h.
TEST(Program, KeyScriptDrivesTheProgram) {
    std::string keys = ::testing::TempDir() + "/prog.keys";
    std::ofstream(keys) << "0.1 a\n0.2 Grey-Up\n0.3 Esc\n";
    Outcome r = run("PC_OPTIONS='clock=fast keys=" + keys + "'", "keys");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("key 97\nkey 224\nkey 72\nkey 27\n"), std::string::npos) << r.out;
}

// The good first line does not save the script: one bad line refuses it and stops the program.
TEST(Program, MalformedKeyScriptStopsWithStatus2NamingTheLine) {
    std::string keys = ::testing::TempDir() + "/bad.keys";
    std::ofstream(keys) << "0.1 a\n0.2 Nope\n";
    Outcome r = run("PC_OPTIONS='clock=fast keys=" + keys + "'", "keys");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(keys + " line 2: unknown key 'Nope'"), std::string::npos) << r.out;
}

} // namespace
