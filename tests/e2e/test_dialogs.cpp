// The driver's dialogs through vcap as people script them: the real vcap binary with Kinovex.drv
// on the emulated PC, its output, SYSTEM.INI afterwards, and the dialog's picture read by ffprobe.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/e2e.h"

namespace {

const std::string kVcap = std::string(VCR_BINARY_DIR) + "/vcap/vcap";

class VcapDialog : public ::testing::Test {
protected:
    void SetUp() override {
        dir = e2e::freshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        e2e::sh("mkdir -p '" + dir + "/windows'");
    }

    e2e::Result dialog(const std::string& which, const std::string& script, const std::string& extra = "") {
        e2e::writeFile(dir + "/script.txt", script);
        return e2e::vcap(dir, "", "dialog " + which + " --script script.txt " + extra);
    }

    std::string systemIni() {
        std::ifstream f(dir + "/windows/system.ini");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string dir;
};

TEST_F(VcapDialog, FormatScriptSetsTheFormatAndSettings) {
    e2e::Result r = dialog("format", "show 202\npick 202 \"640 x 480\"\npick 201 \"16.8 million color (RGB)\"\npress OK\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("202 combo \"160 x 120\" selection 1 of 4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog result: 1"), std::string::npos) << r.out;
    std::string ini = systemIni();
    EXPECT_NE(ini.find("SizeGran=8"), std::string::npos) << ini;
    EXPECT_NE(ini.find("VideoFormat=2"), std::string::npos) << ini;
}

TEST_F(VcapDialog, SetupScriptAnswersTheMessageBoxes) {
    e2e::Result r = dialog("setup", "pick 103 \"D000 to D0FF (4K)\"\npress OK\nanswer ok\nanswer ok\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("message box \"Zenvale Kinovex\":\n  Modification of EMMExclude"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  1:ON 2:ON 3:ON 4:ON 5:OFF 6:ON\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog result: 2"), std::string::npos) << r.out;
    std::string ini = systemIni();
    EXPECT_NE(ini.find("MemoryBase=D000"), std::string::npos) << ini;
    EXPECT_NE(ini.find("EMMExclude=D000-D0FF"), std::string::npos) << ini;
}

TEST_F(VcapDialog, RenderWritesTheDialogsPicture) {
    // The setup dialog: 248 x 138 units of 6 x 13 dots per 4 x 8 units is a client area of
    // 372 x 224, inside a frame of 6 on each side and a caption of 19 lines.
    e2e::Result r = dialog("setup", "show 107\npress Cancel\n", "--render setup.png");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("107 text \"Version:  1.0.0.0\""), std::string::npos) << r.out;
    e2e::Result probe = e2e::sh("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '" + dir +
                                "/setup.png'");
    EXPECT_EQ(probe.out, "384,255\n");
    r = dialog("source", "drag 310 50\nshow 320\npress OK\n", "--render source.png");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("320 edit \"50\""), std::string::npos) << r.out;
    probe = e2e::sh("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '" + dir + "/source.png'");
    EXPECT_EQ(probe.out, "207,340\n");
}

TEST_F(VcapDialog, ABadLineFailsAndTheDialogIsCancelled) {
    e2e::Result r = dialog("source", "drag 310 50\npick 310 \"x\"\npress OK\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("script line 2: pick:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog result: 2"), std::string::npos) << r.out;
    EXPECT_EQ(systemIni().find("Hue="), std::string::npos) << "Cancel wrote nothing";
    r = dialog("source", "jump 3\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("line 1: unknown action \"jump\""), std::string::npos) << r.out;
    // Without a script there must be a window.
    r = e2e::sh("cd '" + dir + "' && PC_PROFILE= PC_OPTIONS='clock=fast display=none audio=none windir=" + dir +
                "/windows' " + kVcap + " dialog format 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no window"), std::string::npos) << r.out;
}

// Lines the dialog no longer takes are a fault of the script: said, with status 2. A line that
// fails is said on standard error, apart from what the script shows.
TEST_F(VcapDialog, ScriptLinesAfterTheEndAndFailuresAreSaid) {
    e2e::Result r = dialog("format", "press OK\nshow 202\npress Cancel\n");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("dialog result: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vcap: dialog: script line 2: show: the dialog has ended; 2 line(s) not played"), std::string::npos)
        << r.out;
    e2e::writeFile(dir + "/script.txt", "show 202\npick 202 \"7 x 7\"\n");
    std::string run = "cd '" + dir + "' && PC_PROFILE= PC_OPTIONS='clock=fast display=none audio=none windir=" + dir +
                      "/windows' " + kVcap + " dialog format --script script.txt";
    e2e::Result out = e2e::sh(run + " 2>/dev/null");
    EXPECT_EQ(out.status, 1) << out.out;
    EXPECT_NE(out.out.find("202 combo \"160 x 120\""), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("script line"), std::string::npos) << "not on standard output: " << out.out;
    e2e::Result err = e2e::sh(run + " 2>&1 >/dev/null");
    EXPECT_NE(err.out.find("vcap: dialog: script line 2: pick:"), std::string::npos) << err.out;
}

// The dialog's window with screens=DIR: its pictures and, in times.txt, the virtual time each
// first appeared, as every program of the machine writes them.
TEST_F(VcapDialog, WindowPicturesComeWithTheirTimes) {
    e2e::Result r = e2e::sh("cd '" + dir + "' && DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER=offscreen PC_PROFILE= PC_OPTIONS='clock=fast audio=none windir=" +
                            dir + "/windows screens=" + dir + "/shots' timeout -s TERM 2 " + kVcap + " dialog format 2>&1");
    if (r.out.find("no window") != std::string::npos) GTEST_SKIP() << "no offscreen display: " << r.out;
    std::vector<std::string> shots = e2e::screenFiles(dir + "/shots");
    ASSERT_FALSE(shots.empty()) << r.out;
    std::ifstream times(dir + "/shots/times.txt");
    ASSERT_TRUE(times) << "no times.txt";
    std::string name;
    unsigned long long ns = 0;
    size_t lines = 0;
    while (times >> name >> ns) {
        ASSERT_LT(lines, shots.size());
        EXPECT_EQ(name, shots[lines].substr(shots[lines].rfind('/') + 1));
        ++lines;
    }
    EXPECT_EQ(lines, shots.size());
}

// Without a script the dialog opens in a window; the source dialog's window shows the card's
// live picture beside the dialog. On SDL's offscreen display, with the window's pictures taken
// by screens=DIR; the terminate signal is the window being closed (Cancel).
TEST_F(VcapDialog, SourceWindowShowsTheLivePictureBesideTheDialog) {
    e2e::Result r = e2e::sh("cd '" + dir + "' && DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER=offscreen PC_PROFILE= PC_OPTIONS='clock=fast audio=none windir=" +
                            dir + "/windows screens=" + dir + "/shots' timeout -s TERM 3 " + kVcap + " dialog source 2>&1");
    if (r.out.find("no window") != std::string::npos) GTEST_SKIP() << "no offscreen display: " << r.out;
    EXPECT_NE(r.out.find("dialog result: 2"), std::string::npos) << r.out;
    std::vector<std::string> shots = e2e::screenFiles(dir + "/shots");
    ASSERT_GE(shots.size(), 2u) << "the picture changes while the window is open";
    e2e::Image last = e2e::readPng(shots.back());
    ASSERT_FALSE(last.empty());
    // The dialog (207 x 340 at 16,16) on the desktop, the 320 x 240 picture 16 to its right.
    ASSERT_GE(last.width, 16 + 207 + 16 + 320);
    ASSERT_GE(last.height, 16 + 340);
    const uint8_t* caption = last.at(16 + 100, 16 + 12);
    EXPECT_EQ(caption[0], 0x00);
    EXPECT_EQ(caption[2], 0x80) << "the dialog's caption";
    std::set<uint32_t> colours;
    for (int y = 16; y < 16 + 240; y += 3)
        for (int x = 16 + 207 + 16; x < 16 + 207 + 16 + 320; x += 3) {
            const uint8_t* p = last.at(x, y);
            colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    EXPECT_GT(colours.size(), 50u) << "the card's picture, not an empty area";
}

} // namespace
