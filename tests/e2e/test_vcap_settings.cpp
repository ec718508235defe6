// vcap info and vcap set with the real driver: the settings in effect as the driver's dialogs
// show them, and changes made through those dialogs, saved by their OK, read back from
// SYSTEM.INI, from the next vcap info and from the pictures the card then gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/e2e.h"

namespace fs = std::filesystem;

namespace {

class VcapSettings : public ::testing::Test {
protected:
    void SetUp() override {
        dir = e2e::freshDir(std::string("settings-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir + "/windows");
    }
    std::string ini() {
        std::vector<uint8_t> b = e2e::readBytes(dir + "/windows/system.ini");
        return std::string(b.begin(), b.end());
    }
    std::string dir;
};

TEST_F(VcapSettings, InfoPrintsTheValuesInEffect) {
    // Values beyond their range are kept as the driver keeps them; absent ones are its defaults
    // and the card's own picture values.
    e2e::writeFile(dir + "/windows/system.ini", "[Kinovex.drv]\nHue=70\nSizeGran=0\nVertStart=20\nVideoFormat=1\n");
    e2e::Result r = e2e::vcap(dir, "", "info 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find("Settings in effect:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string shown = r.out.substr(at);
    EXPECT_EQ(shown,
              "Settings in effect:\n  Interrupt=10\n  MemoryBase=C800\n  PortBase=250\n  SizeGran=1\n  VideoFormat=1\n"
              "  VideoCable=0\n  Hue=63\n  Color=32\n  Contrast=32\n  Red=32\n  Green=32\n  Blue=32\n  HorzStart=48\n"
              "  VertStart=20\n");
    EXPECT_EQ(ini(), "[Kinovex.drv]\nHue=70\nSizeGran=0\nVertStart=20\nVideoFormat=1\n") << "looking changes nothing";
}

TEST_F(VcapSettings, SetChangesThemThroughTheDialogs) {
    e2e::Result before = e2e::vcap(dir, "", "frame a.bmp --bits 16 2>&1");
    ASSERT_EQ(before.status, 0) << before.out;
    e2e::Result r = e2e::vcap(dir, "", "set Hue=40 VideoCable=1 SizeGran=4 VideoFormat=2 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* line : {"  Hue=40\n", "  VideoCable=1\n", "  SizeGran=4\n", "  VideoFormat=2\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    std::string saved = ini();
    for (const char* line : {"Hue=40", "VideoCable=1", "SizeGran=4", "VideoFormat=2"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
    // The next open takes them: 320 x 240 at 24 bits from the S-video input.
    e2e::Result frame = e2e::vcap(dir, "", "frame b.bmp 2>&1");
    ASSERT_EQ(frame.status, 0) << frame.out;
    EXPECT_NE(frame.out.find("b.bmp: 320 x 240, 24 bits"), std::string::npos) << frame.out;
    e2e::Result back = e2e::vcap(dir, "", "frame c.bmp --size 160x120 --bits 16 2>&1");
    ASSERT_EQ(back.status, 0) << back.out;
    EXPECT_NE(e2e::readBytes(dir + "/a.bmp"), e2e::readBytes(dir + "/c.bmp")) << "another input, another hue";

    // What the dialogs do not take is refused, and nothing of it is saved.
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"set Hue=64", "vcap: set: Hue: expected 0 to 63"},
        {"set VertStart=0", "vcap: set: VertStart: expected 1 to 63"},
        {"set SizeGran=3", "vcap: set: SizeGran: expected one of 1, 2, 4, 8"},
        {"set PortBase=270", "vcap: set: PortBase: expected one of 210, 220, 230, 240, 250, 260"},
        {"set VideoCable=2", "vcap: set: VideoCable: expected 0 (composite) or 1 (S-video)"},
        {"set Colour=3", "vcap: set: bad setting 'Colour=3'"},
        {"set Hue", "vcap: set: bad setting 'Hue'"},
        {"set", "'set' takes at least 1 argument"},
    };
    for (const Case& c : cases) {
        e2e::Result bad = e2e::vcap(dir, "", std::string(c.args) + " 2>&1");
        EXPECT_EQ(bad.status, 2) << c.args << ": " << bad.out;
        EXPECT_NE(bad.out.find(c.message), std::string::npos) << c.args << ": " << bad.out;
        EXPECT_EQ(ini(), saved) << c.args;
    }
}

} // namespace
