// The capture driver end to end: the real vcap binary loading Kinovex.drv on the emulated PC
// with the fast clock; its BMP and AVI files read back by ffmpeg and ffprobe and compared with
// the source picture the emulated card digitises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <sstream>

#include "tests/e2e/e2e.h"
#include "tests/pc/capture_protocol.h"

namespace {

using capture_test::expectedPixel;
using capture_test::fixturePixel;

uint8_t greyIndex(uint16_t p) {
    uint32_t r = p >> 10 & 31, g = p >> 5 & 31, b = p & 31;
    uint64_t luminance = r * 19661 + g * 38666 + b * 7209;   // 0 to 31 * 65536
    return uint8_t((luminance * 63 + 31 * 65536 / 2) / (31 * 65536));
}

std::string pngSource(const std::string& dir, const std::function<void(int, int, uint8_t*)>& fn) {
    e2e::sh("mkdir -p '" + dir + "/source'");
    capture_test::writePng(dir + "/source/still.png", 640, 480, fn);
    return "png:" + dir + "/source";
}

using e2e::vcap;

struct FrameCase {
    int width, bits;
};

class VcapFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(VcapFrame, GivesTheSourcePicture) {
    FrameCase c = GetParam();
    int w = c.width, h = w * 3 / 4;
    std::string name = "frame" + std::to_string(w) + "x" + std::to_string(c.bits);
    std::string dir = e2e::freshDir(name);
    std::string source = pngSource(dir, fixturePixel);
    e2e::Result r = vcap(dir, "capture.source=" + source,
                         "frame f.bmp --size " + std::to_string(w) + "x" + std::to_string(h) + " --bits " +
                             std::to_string(c.bits));
    ASSERT_EQ(r.status, 0) << r.out;
    auto frames = e2e::ffmpegFrames(dir + "/f.bmp", "rgb24", size_t(w) * h * 3);
    ASSERT_EQ(frames.size(), 1u) << "ffmpeg read no picture";
    const std::vector<uint8_t>& rgb = frames[0];
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t want = expectedPixel(x, y, w, h);
            const uint8_t* got = &rgb[(size_t(y) * w + x) * 3];
            bool ok;
            if (c.bits == 8) {
                // The default grey palette: index i shows i * 255 / 63.
                auto grey = uint8_t(greyIndex(want) * 255 / 63);
                ok = got[0] == grey && got[1] == grey && got[2] == grey;
            } else {
                ok = got[0] >> 3 == (want >> 10 & 31) && got[1] >> 3 == (want >> 5 & 31) && got[2] >> 3 == (want & 31);
            }
            if (!ok && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " "
                              << int(got[2]) << " for " << std::hex << want;
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VcapFrame,
                         ::testing::Values(FrameCase{80, 8}, FrameCase{80, 16}, FrameCase{80, 24}, FrameCase{160, 8},
                                           FrameCase{160, 16}, FrameCase{160, 24}, FrameCase{320, 8},
                                           FrameCase{320, 16}, FrameCase{320, 24}, FrameCase{640, 8},
                                           FrameCase{640, 16}, FrameCase{640, 24}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "_" + std::to_string(info.param.bits) + "bits";
                         });

// The captured picture judged against the source picture itself, at every size and depth, with
// the vertical start absent from SYSTEM.INI and set to 18: white stays white, and the frame's
// first row is the source's first row.
struct PictureCase {
    int width, bits;
    const char* systemIni;   // the [Kinovex.drv] lines
    bool photo;              // the photo-like source, else all white
};

// A photo-like source: smooth colour gradients over the picture, with bands of four rows
// alternately brighter and darker, so that a picture shifted by a field line or more does not
// match; nowhere black.
void photoPixel(int x, int y, uint8_t* p) {
    int band = (y / 4) % 2 ? 24 : -24;
    p[0] = uint8_t(std::clamp(60 + 160 * x / 639 + band, 0, 255));
    p[1] = uint8_t(std::clamp(60 + 150 * y / 479 + band, 0, 255));
    p[2] = uint8_t(std::clamp(int(140 + 60 * std::sin(x / 90.0) * std::cos(y / 70.0)) + band, 0, 255));
}

class VcapPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(VcapPicture, IsTheSourcePicture) {
    PictureCase c = GetParam();
    int w = c.width, h = w * 3 / 4;
    std::string dir = e2e::freshDir("picture" + std::to_string(w) + "x" + std::to_string(c.bits) +
                                    (c.photo ? "photo" : "white") + std::to_string(std::strlen(c.systemIni)));
    auto white = [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 255; };
    std::string source = c.photo ? pngSource(dir, photoPixel) : pngSource(dir, white);
    e2e::sh("mkdir -p '" + dir + "/windows'");
    e2e::writeFile(dir + "/windows/SYSTEM.INI", std::string("[Kinovex.drv]\n") + c.systemIni);
    e2e::Result r = vcap(dir, "capture.source=" + source,
                         "frame f.bmp --size " + std::to_string(w) + "x" + std::to_string(h) + " --bits " +
                             std::to_string(c.bits));
    ASSERT_EQ(r.status, 0) << r.out;
    auto frames = e2e::ffmpegFrames(dir + "/f.bmp", "rgb24", size_t(w) * h * 3);
    ASSERT_EQ(frames.size(), 1u) << "ffmpeg read no picture";
    const std::vector<uint8_t>& rgb = frames[0];
    int wrong = 0, firstWrongRow = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The source pixel the frame pixel stands for: its cell's corner. An 80-pixel line
            // is the average of two 160-pixel ones; a 480-row picture shows each field line on
            // two rows, whose source rows are a row apart.
            uint8_t want[3];
            int sy = y * 480 / h, sx = x * 640 / w;
            if (w == 80) {
                uint8_t a[3], b[3];
                c.photo ? photoPixel(sx, sy, a) : white(sx, sy, a);
                c.photo ? photoPixel(sx + 4, sy, b) : white(sx + 4, sy, b);
                for (int i = 0; i < 3; ++i) want[i] = uint8_t((a[i] + b[i]) / 2);
            } else {
                c.photo ? photoPixel(sx, sy, want) : white(sx, sy, want);
            }
            const uint8_t* got = &rgb[(size_t(y) * w + x) * 3];
            bool ok = true;
            if (c.bits == 8) {
                // A grey of the source's luminance, on the 64 greys of the palette.
                double luminance = 0.30 * want[0] + 0.59 * want[1] + 0.11 * want[2];
                ok = got[0] == got[1] && got[1] == got[2] && std::abs(got[0] - luminance) <= 12;
                if (!c.photo) ok = ok && got[0] == 255;
            } else {
                for (int i = 0; i < 3; ++i) ok = ok && std::abs(got[i] - want[i]) <= 10;
                if (!c.photo) ok = ok && got[0] == 255 && got[1] == 255 && got[2] == 255;
            }
            if (!ok) {
                if (firstWrongRow < 0) firstWrongRow = y;
                if (++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " "
                                  << int(got[2]) << " for " << int(want[0]) << " " << int(want[1]) << " "
                                  << int(want[2]);
            }
        }
    EXPECT_EQ(wrong, 0) << "first wrong row " << firstWrongRow;
}

std::vector<PictureCase> pictureCases() {
    std::vector<PictureCase> cases;
    for (int w : {80, 160, 320, 640})
        for (int bits : {8, 16, 24})
            for (const char* ini : {"", "VertStart=18\n"})
                for (bool photo : {false, true}) cases.push_back({w, bits, ini, photo});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, VcapPicture, ::testing::ValuesIn(pictureCases()), [](const auto& info) {
    const PictureCase& c = info.param;
    return std::to_string(c.width) + "_" + std::to_string(c.bits) + "bits_" +
           (*c.systemIni ? "vert18_" : "default_") + (c.photo ? "photo" : "white");
});

// The 8-bit picture's palette: the grey ramp from black to white, white its last entry.
TEST(VcapCapture, WhiteIsTheGreyPalettesLastEntry) {
    std::string dir = e2e::freshDir("white");
    std::string source = pngSource(dir, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 255; });
    e2e::Result r = vcap(dir, "capture.source=" + source, "frame f.bmp --bits 8");
    ASSERT_EQ(r.status, 0) << r.out;
    // ffmpeg's palettised frame: the indices, then the palette as 32-bit colours (B, G, R, A).
    auto frames = e2e::ffmpegFrames(dir + "/f.bmp", "pal8", 160 * 120 + 1024);
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<uint8_t>& f = frames[0];
    int wrong = 0;
    for (int i = 0; i < 160 * 120; ++i) wrong += f[size_t(i)] != 63;
    EXPECT_EQ(wrong, 0) << "every pixel, from the first row on";
    const uint8_t* palette = &f[160 * 120];
    EXPECT_EQ(palette[0], 0);
    for (int i = 1; i < 64; ++i) EXPECT_GT(palette[i * 4], palette[(i - 1) * 4]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(palette[63 * 4 + i], 255);
}

// The capture times vcap printed with --times.
std::vector<int> captureTimes(const std::string& out) {
    std::vector<int> times;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned n = 0;
        int t = 0;
        if (std::sscanf(line.c_str(), "frame %u: captured at %d ms", &n, &t) == 2) times.push_back(t);
    }
    return times;
}

std::string ffprobe(const std::string& file, const std::string& entries) {
    return e2e::sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries " + entries +
                   " -of default=noprint_wrappers=1 '" + file + "'")
        .out;
}

// The source frame a delivered row shows: the test pattern's counter in its first 128 columns.
uint64_t counterOf(const uint8_t* row, int width) {
    uint64_t f = 0;
    for (int cell = 0; cell < 16; ++cell) {
        const uint8_t* p = row + size_t((8 * cell + 4) * width / 640) * 3;
        f = f << 1 | (p[0] > 128 ? 1 : 0);
    }
    return f;
}

TEST(VcapCapture, StreamAt15FramesASecondOnTheFieldClock) {
    std::string dir = e2e::freshDir("stream15");
    e2e::Result r = vcap(dir, "", "stream s.avi 2 --rate 15 --bits 24 --times");
    ASSERT_EQ(r.status, 0) << r.out;
    // Frames due every 66.666 ms, each taken at the first even field interrupt (16.683 ms each)
    // at or after its due time: the second field, then every fourth.
    const std::vector<int> want = {33,   66,   133,  200,  266,  333,  400,  467,  533,  600,
                                   667,  734,  800,  867,  934,  1000, 1067, 1134, 1201, 1267,
                                   1334, 1401, 1468, 1534, 1601, 1668, 1735, 1801, 1868, 1935};
    EXPECT_EQ(captureTimes(r.out), want);
    EXPECT_NE(r.out.find("30 frames delivered, 0 skipped, 160 x 120 at 24 bits"), std::string::npos) << r.out;

    std::string probe = ffprobe(dir + "/s.avi", "stream=codec_name,width,height,r_frame_rate,nb_read_frames");
    EXPECT_NE(probe.find("codec_name=rawvideo"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=160"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=120"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=15/1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=30"), std::string::npos) << probe;

    // Each picture is the source at its capture time: the pattern's frame counter (29.97 a
    // second) moves on with the capture times.
    auto frames = e2e::ffmpegFrames(dir + "/s.avi", "rgb24", 160 * 120 * 3);
    ASSERT_EQ(frames.size(), 30u);
    std::vector<int> times = captureTimes(r.out);
    uint64_t first = counterOf(frames[0].data() + 160 * 3 * 10, 160);
    for (size_t i = 1; i < frames.size(); ++i) {
        auto counter = int64_t(counterOf(frames[i].data() + 160 * 3 * 10, 160));
        double expected = double(first) + (times[i] - times[0]) * 29.97 / 1000;
        EXPECT_NEAR(double(counter), expected, 1.0) << "frame " << i;
    }
}

TEST(VcapCapture, HeldBackBuffersAreSkipsAndTheMovieKeepsItsLength) {
    std::string dir = e2e::freshDir("holdback");
    e2e::Result r = vcap(dir, "", "stream h.avi 3 --rate 15 --buffers 2 --hold 300 --times");
    ASSERT_EQ(r.status, 0) << r.out;
    unsigned delivered = 0, skipped = 0;
    size_t at = r.out.find("h.avi: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "h.avi: %u frames delivered, %u skipped", &delivered, &skipped), 2);
    EXPECT_GT(skipped, 20u);
    EXPECT_GE(delivered, 16u);
    EXPECT_LE(delivered, 22u);
    // Every frame still taken on an even field interrupt.
    for (int t : captureTimes(r.out)) {
        bool onClock = false;
        for (uint32_t c = 2; c < 400 && !onClock; c += 2) onClock = int(uint64_t(c) * 16683 / 1000) == t;
        EXPECT_TRUE(onClock) << t;
    }
    // The movie has a frame for every 66.7 ms up to the last picture, the empty ones where no
    // buffer was there; a picture whose place is taken goes into the next one.
    std::string probe = ffprobe(dir + "/h.avi", "stream=nb_frames,r_frame_rate");
    int frames = 0;
    size_t nf = probe.find("nb_frames=");
    ASSERT_NE(nf, std::string::npos) << probe;
    frames = std::atoi(probe.c_str() + nf + 10);
    std::vector<int> times = captureTimes(r.out);
    ASSERT_FALSE(times.empty());
    int due = int(std::lround(times.back() / 66.666)) + 1;
    EXPECT_GE(frames, due) << probe;
    EXPECT_LE(frames, due + 1) << probe;
}

TEST(VcapCapture, InfoShowsTheDriverItsChannelsAndItsSettings) {
    std::string dir = e2e::freshDir("info");
    e2e::sh("mkdir -p '" + dir + "/windows'");
    e2e::writeFile(dir + "/windows/SYSTEM.INI", "[Kinovex.drv]\nSizeGran=4\nVideoFormat=2\nHue=20\n");
    e2e::Result r = vcap(dir, "", "info");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* line : {"Description: MSVIDEO: Zenvale Kinovex Driver", "Version: 1.0.0.0", "Video API version: 2",
                             "VIDEO_IN capabilities: flags 0x0 (none)", "VIDEO_EXTERNALIN capabilities: flags 0x8 (scale)",
                             "  source rectangle steps: x 4, y 2, width 16, height 16",
                             "Format: 320 x 240, 24 bits, image size 230400", "Source rectangle: 0, 0, 320, 240",
                             "Destination rectangle: 0, 0, 0, 0", "Settings [Kinovex.drv]:", "  SizeGran=4", "  Hue=20"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Requests the card cannot serve end in a failure that says why: never a success, never a crash.
TEST(VcapCapture, RefusedRequests) {
    struct Case {
        const char* what;
        const char* systemIni;
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"200 x 150", "", "frame f.bmp --size 200x150", "80 x 60, 160 x 120, 320 x 240 and 640 x 480"},
        {"240 x 180", "", "frame f.bmp --size 240x180 --bits 24", "80 x 60, 160 x 120, 320 x 240 and 640 x 480"},
        {"200 x 150 streamed", "", "stream s.avi 1 --size 200x150", "80 x 60, 160 x 120, 320 x 240 and 640 x 480"},
        {"a wrong MemoryBase", "MemoryBase=D000\n", "frame f.bmp", "error 24"},
        {"a wrong MemoryBase, streamed", "MemoryBase=E800\n", "stream s.avi 1", "error 24"},
        {"a wrong Interrupt", "Interrupt=11\n", "frame f.bmp", "error 27"},
        {"a wrong Interrupt, streamed", "Interrupt=15\n", "stream s.avi 1", "error 27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = e2e::freshDir("refused");
        e2e::sh("mkdir -p '" + dir + "/windows'");
        e2e::writeFile(dir + "/windows/SYSTEM.INI", std::string("[Kinovex.drv]\n") + c.systemIni);
        e2e::Result r = vcap(dir, "", c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(e2e::sh("test -s '" + dir + "/f.bmp'").status, 0) << "no picture written";
    }
}

TEST(VcapCapture, CardMissingAtTheConfiguredPort) {
    std::string dir = e2e::freshDir("nocard");
    for (const char* options : {"capture=none", "capture=260,10,C800"}) {
        e2e::Result r = vcap(dir, options, "frame f.bmp");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("cannot open the VIDEO_IN channel: error 25: I/O conflict"), std::string::npos) << r.out;
    }
}

}  // namespace
