// vcap as people run it: with the stand-in's test driver on the emulated card, its files read
// back by ffmpeg and ffprobe, its messages and exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/e2e/e2e.h"

namespace {

using e2e::sh;

// The card's source: a picture whose every 4 x 4 block has its own colour, so that each pixel
// of a 160 x 120 capture (every fourth column and row at the card's defaults) is known:
// 5-bit red = column, green = row, blue = column + row, all modulo 32.
class VcapCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir = e2e::freshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir + "/win");
        std::filesystem::create_directories(dir + "/src");
        std::string ppm = dir + "/src.ppm";
        std::FILE* f = std::fopen(ppm.c_str(), "wb");
        std::fprintf(f, "P6 640 480 255\n");
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                int j = x / 4, i = y / 4;
                unsigned char px[3] = {uint8_t((j & 31) << 3), uint8_t((i & 31) << 3), uint8_t(((i + j) & 31) << 3)};
                std::fwrite(px, 1, 3, f);
            }
        std::fclose(f);
        ASSERT_EQ(sh("ffmpeg -v error -y -i '" + ppm + "' '" + dir + "/src/0.png'").status, 0);
        setIni("[testdrv.drv]\nCapture=1\n");
    }
    void setIni(const std::string& text) { e2e::writeFile(dir + "/win/system.ini", text); }

    // vcap with the test driver; without it, a copy of vcap in a directory of its own, where no
    // Kinovex.drv lies beside it.
    e2e::Result vcap(const std::string& args, const std::string& options = "", bool withDriver = true) {
        std::string env = "PC_PROFILE= PC_OPTIONS='clock=fast display=none audio=none windir=" + dir +
                          "/win capture.source=png:" + dir + "/src " + options + "' ";
        std::string program = VCAP;
        if (!withDriver) {
            program = dir + "/alone/bin/vcap";
            std::filesystem::create_directories(dir + "/alone/bin");
            std::filesystem::copy_file(VCAP, program, std::filesystem::copy_options::overwrite_existing);
        }
        return sh("cd '" + dir + "' && " + env + program + " " + args + (withDriver ? std::string(" --driver ") + TESTDRV : "") +
                  " 2>&1");
    }

    // A picture in 5-bit components matches the source as the card takes it.
    static int mismatches(const uint8_t* rgb, int width, int height) {
        int bad = 0;
        for (int i = 0; i < height; ++i)
            for (int j = 0; j < width; ++j) {
                const uint8_t* p = rgb + (size_t(i) * width + j) * 3;
                bad += (p[0] >> 3) != (j & 31) || (p[1] >> 3) != (i & 31) || (p[2] >> 3) != ((i + j) & 31);
            }
        return bad;
    }

    std::string dir;
};

TEST_F(VcapCommand, HelpNamesTheCommands) {
    e2e::Result r = vcap("--help", "", false);
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"info", "frame FILE.bmp", "stream FILE.avi SECONDS", "preview", "dialog", "windir"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(VcapCommand, EachCommandsHelpNamesItsArgumentsAndOptionsOnly) {
    struct Case {
        const char* command;
        std::vector<const char*> has, hasNot;
    } cases[] = {
        {"stream", {"FILE.avi", "SECONDS", "--rate", "--size", "--bits", "--buffers", "--hold", "--times", "--max-size"}, {"--script"}},
        {"frame", {"FILE.bmp", "--size", "--bits"}, {"--rate", "--buffers"}},
        {"dialog", {"setup|format|source", "--script", "--render"}, {"--size"}},
    };
    for (auto& c : cases) {
        e2e::Result r = vcap(std::string(c.command) + " --help", "", false);
        EXPECT_EQ(r.status, 0) << c.command;
        EXPECT_NE(r.out.find(std::string("Usage: vcap ") + c.command), std::string::npos) << r.out;
        for (const char* word : c.has) EXPECT_NE(r.out.find(word), std::string::npos) << c.command << ": " << word;
        for (const char* word : c.hasNot) EXPECT_EQ(r.out.find(word), std::string::npos) << c.command << ": " << word;
    }
}

TEST_F(VcapCommand, WithoutTheDriverEveryCommandSaysSoAndFails) {
    for (const char* cmd : {"info", "frame x.bmp", "stream x.avi 1", "preview"}) {
        e2e::Result r = vcap(cmd, "", false);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_NE(r.out.find("the Kinovex capture driver is not there"), std::string::npos) << cmd << ": " << r.out;
    }
    e2e::Result r = vcap("info --driver /nonexistent/Kinovex.drv", "", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot find '/nonexistent/Kinovex.drv'"), std::string::npos) << r.out;
}

TEST_F(VcapCommand, BadArgumentsAreNamedWithStatus2) {
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"", "no command given"},
        {"capture", "unknown command 'capture'"},
        {"frame", "'frame' takes 1 argument"},
        {"stream x.avi", "'stream' takes 2 arguments"},
        {"frame x.bmp --bits 12", "bad bits '12'"},
        {"frame x.bmp --size 320", "bad size '320'"},
        {"frame x.bmp --size 0x0", "bad size '0x0'"},
        {"stream x.avi 0", "bad length '0'"},
        {"stream x.avi 1 --rate -5", "bad rate '-5'"},
        {"stream x.avi 1 --buffers 0", "bad buffer count '0'"},
        {"frame x.bmp --rate 5", "'frame' takes no option --rate"},
        {"info --colour 3", "unknown option '--colour'"},
        {"frame x.bmp --size", "option --size needs a value"},
    };
    for (auto& c : cases) {
        e2e::Result r = vcap(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    }
    // A machine profile that names an unknown key or a bad value stops vcap as it stops vcr.
    const Case profiles[] = {
        {"clok=fast", "unknown option 'clok'"},
        {"clock=slow", "bad value 'slow' for option 'clock'"},
    };
    for (auto& c : profiles) {
        e2e::Result r = vcap("info", c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    }
    e2e::Result r = sh("PC_PROFILE=" + dir + "/nonexistent.profile " VCAP " info 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("PC_PROFILE: cannot read"), std::string::npos) << r.out;
}

TEST_F(VcapCommand, FrameWritesTheCardsPictureAsABmpThatFfmpegReads) {
    e2e::Result r = vcap("frame shot.bmp");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("shot.bmp: 160 x 120, 16 bits"), std::string::npos) << r.out;
    e2e::Result probe = sh("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 '" + dir + "/shot.bmp'");
    EXPECT_EQ(probe.out, "160,120,rgb555le\n");
    auto frames = e2e::ffmpegFrames(dir + "/shot.bmp", "rgb24", 160 * 120 * 3);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(mismatches(frames[0].data(), 160, 120), 0);
}

TEST_F(VcapCommand, StreamWritesAnAviOfTheAskedRateAndLength) {
    e2e::Result r = vcap("stream movie.avi 2 --rate 15 --buffers 3");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("movie.avi: 30 frames delivered, 0 skipped, 160 x 120 at 16 bits"), std::string::npos) << r.out;
    e2e::Result probe = sh("ffprobe -v error -count_frames -show_entries stream=nb_read_frames,r_frame_rate,codec_name -of csv=p=0 '" +
                           dir + "/movie.avi'");
    EXPECT_EQ(probe.out, "rawvideo,15/1,30\n");
    auto frames = e2e::ffmpegFrames(dir + "/movie.avi", "rgb24", 160 * 120 * 3);
    ASSERT_EQ(frames.size(), 30u);
    for (size_t n = 0; n < frames.size(); n += 7) EXPECT_EQ(mismatches(frames[n].data(), 160, 120), 0) << "frame " << n;
}

TEST_F(VcapCommand, PreviewShowsThePicturesUntilEsc) {
    e2e::writeFile(dir + "/keys", "0.5 Esc\n");
    e2e::Result r = vcap("preview", "screens=" + dir + "/screens keys=" + dir + "/keys");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("preview: "), std::string::npos) << r.out;
    auto files = e2e::screenFiles(dir + "/screens");
    ASSERT_FALSE(files.empty());
    e2e::Image shown = e2e::readPng(files.back());
    ASSERT_EQ(shown.width, 160);
    ASSERT_EQ(shown.height, 120);
    EXPECT_EQ(mismatches(shown.rgb.data(), 160, 120), 0);
    // And times.txt: each picture with the virtual time it first appeared, in order.
    std::FILE* times = std::fopen((dir + "/screens/times.txt").c_str(), "r");
    ASSERT_NE(times, nullptr) << "no times.txt";
    char name[32];
    unsigned long long ns = 0, last = 0;
    size_t lines = 0;
    while (std::fscanf(times, "%31s %llu", name, &ns) == 2) {
        if (lines < files.size()) {
            EXPECT_EQ(files[lines].substr(files[lines].rfind('/') + 1), name);
        }
        EXPECT_GE(ns, last);
        last = ns;
        ++lines;
    }
    std::fclose(times);
    EXPECT_EQ(lines, files.size());
    EXPECT_GT(last, 0u);
    // Nowhere to show pictures.
    r = vcap("preview");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("nowhere to show pictures"), std::string::npos) << r.out;
}

TEST_F(VcapCommand, DriverErrorsAreReportedWithTheirText) {
    // No card at the port: the driver's open fails with DV_ERR_IO_CONFLICT, printed as its number.
    e2e::Result r = vcap("frame x.bmp", "capture=none");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot open the VIDEO_IN channel: error 25: I/O conflict"), std::string::npos) << r.out;
    // A format the driver refuses.
    r = vcap("frame x.bmp --size 320x240 --bits 24");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the driver refused the format 320 x 240 at 24 bits: error 2: unsupported video format"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.bmp"));
    // With a channel open, the driver's own text (DVM_GETERRORTEXT).
    setIni("[testdrv.drv]\nCapture=1\nRefuseExternal=1\n");
    r = vcap("info");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot open the VIDEO_EXTERNALIN channel: error 1: A configuration or hardware problem has occurred."),
              std::string::npos)
        << r.out;
}

TEST_F(VcapCommand, InfoPrintsCapabilitiesFormatAndSettings) {
    setIni("[testdrv.drv]\nCapture=1\nHue=20\n");
    e2e::Result r = vcap("info");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* line : {"Description: MSVIDEO: Test Capture Driver", "Version: 1.2.3.4", "Format: 160 x 120, 16 bits, image size 38400",
                             "Settings [testdrv.drv]:", "  Capture=1", "  Hue=20"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// The formats the driver takes are asked of it, one by one: the test driver takes 160 x 120 at
// 16 bits alone. A size it refuses is answered with the sizes it takes.
TEST_F(VcapCommand, FormatsAreTheOnesTheDriverTakes) {
    e2e::Result r = vcap("formats");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Formats the driver takes:\n  160 x 120: 16 bits\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" x ", r.out.find("160 x 120") + 9), std::string::npos) << "one size only: " << r.out;
    r = vcap("frame x.bmp --size 200x150");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the driver refused the format 200 x 150 at 16 bits: error 2: unsupported video format; at 16 "
                         "bits it takes --size 160x120"),
              std::string::npos)
        << r.out;
    r = vcap("frame x.bmp --size 320x240 --bits 24");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("it takes no size at 24 bits"), std::string::npos) << r.out;
    // The format in force is put back after the asking.
    r = vcap("frame y.bmp");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("y.bmp: 160 x 120, 16 bits"), std::string::npos) << r.out;
}

} // namespace
