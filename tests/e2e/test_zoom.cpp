// The zoom key and the background picture end to end: the real vcr binary (a copy of it, in a
// directory of the test's own, with or without a picture beside it) playing movies made by
// ffmpeg, judged by the screens the emulated monitor showed and by ffmpeg's decoding of the
// movies and of the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "tests/e2e/e2e.h"

namespace {

const std::string kBinDir = std::string(VCR_BINARY_DIR) + "/vcr";

struct Pic {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // top-down, 8 bits a channel
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

std::vector<Pic> decode(const std::string& file, int w, int h) {
    std::vector<Pic> out;
    for (auto& f : e2e::ffmpegFrames(file, "rgb24", size_t(w) * h * 3)) out.push_back({w, h, f});
    return out;
}

bool same(const uint8_t* a, const uint8_t* b, int bits) {
    int shift = 8 - bits;
    for (int k = 0; k < 3; ++k)
        if ((a[k] >> shift) != (b[k] >> shift)) return false;
    return true;
}

// Whether the 640 x 480 screen shows pic with its corner at (x, y), each pixel factor times as
// wide and as tall, equal in the top bits of each channel.
bool shows(const e2e::Image& s, const Pic& pic, int x, int y, int factor, int bits) {
    if (s.width != 640 || s.height != 480) return false;
    for (int r = 0; r < pic.height * factor; ++r)
        for (int c = 0; c < pic.width * factor; ++c)
            if (!same(s.at(x + c, y + r), pic.at(c / factor, r / factor), bits)) return false;
    return true;
}

// What one screen shows of a movie: the frame, where it was drawn or moved (magnified or panned).
struct Seen {
    int frame = -1;
    bool moved = false;
    bool operator==(const Seen&) const = default;
};

struct Placement {
    int x, y, factor;
};

// The screens in order, each as the frame it shows at the normal or the moved placement,
// repeats collapsed; screens that show neither (a zoom step half programmed) are left out.
std::vector<Seen> seenOn(const std::vector<std::string>& screens, const std::vector<Pic>& frames, Placement normal,
                         Placement moved) {
    std::vector<Seen> out;
    for (const std::string& file : screens) {
        e2e::Image img = e2e::readPng(file);
        Seen s;
        for (size_t i = 0; i < frames.size() && s.frame < 0; ++i) {
            if (shows(img, frames[i], normal.x, normal.y, normal.factor, 5)) s = {int(i), false};
            else if (shows(img, frames[i], moved.x, moved.y, moved.factor, 5)) s = {int(i), true};
        }
        if (s.frame >= 0 && (out.empty() || !(out.back() == s))) out.push_back(s);
    }
    return out;
}

struct Played {
    e2e::Result result;
    std::vector<std::string> screens;
};

// Runs a copy of vcr in its own directory, with picture beside it ("" for none), on movie.
Played play(const std::string& name, const std::string& movie, const std::string& keys, const std::string& options,
         const std::vector<uint8_t>* picture) {
    std::string dir = e2e::freshDir(name);
    e2e::sh("cp '" + kBinDir + "/vcr' '" + dir + "/vcr'");
    if (picture)
        std::ofstream(dir + "/vcr.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(picture->data()), std::streamsize(picture->size()));
    e2e::writeFile(dir + "/keys", keys);
    std::string opts = "clock=fast display=none audio=none screens=" + dir + "/screens keys=" + dir + "/keys " + options;
    Played r;
    r.result = e2e::sh("mkdir -p " + dir + "/screens && cd " + dir + " && PC_OPTIONS='" + opts + "' timeout 120 ./vcr '" +
                       movie + "'");
    r.screens = e2e::screenFiles(dir + "/screens");
    return r;
}

std::vector<uint8_t> builtPicture() { return e2e::readBytes(kBinDir + "/vcr.bmp"); }

class PlayerScreen : public ::testing::Test {
protected:
    // 15-bit movies of the sizes the zoom treats differently, made by ffmpeg.
    static std::string movie(int w, int h) {
        static const std::string dir = e2e::freshDir("zoom-movies");
        std::string file = dir + "/m" + std::to_string(w) + "x" + std::to_string(h) + ".avi";
        if (!std::ifstream(file)) {
            e2e::Result r = e2e::sh("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                                    std::to_string(h) + ":rate=15:duration=1 -c:v rawvideo -pix_fmt rgb555le " + file);
            EXPECT_EQ(r.status, 0) << r.out;
        }
        return file;
    }
};

// Play, pause, /, and / again: the paused frame shown normally, then magnified and centred,
// then normally again, the whole screen as before the zoom.
TEST_F(PlayerScreen, SlashMagnifiesSmallMoviesAndASecondSlashRestores) {
    const struct {
        int w, h;
        Placement zoomed;
    } cases[] = {
        {160, 120, {0, 0, 4}},     // two steps: the movie fills the screen four times magnified
        {320, 240, {0, 0, 2}},     // one step
        {200, 150, {120, 90, 2}},  // one step, centred on the magnified screen
    };
    const std::vector<uint8_t> picture = builtPicture();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        std::string m = movie(c.w, c.h);
        auto frames = decode(m, c.w, c.h);
        ASSERT_EQ(frames.size(), 15u);
        Played r = play("zoom", m, "0.3 Enter\n0.6 /\n1.0 /\n1.4 Esc\n", "", &picture);
        ASSERT_EQ(r.result.status, 0) << r.result.out;
        Placement normal{(320 - c.w / 2) & ~3, 220 - c.h / 2, 1};
        auto seen = seenOn(r.screens, frames, normal, c.zoomed);
        ASSERT_GE(seen.size(), 3u);
        Seen last = seen[seen.size() - 1], zoomed = seen[seen.size() - 2], before = seen[seen.size() - 3];
        EXPECT_FALSE(before.moved);
        EXPECT_TRUE(zoomed.moved);
        EXPECT_FALSE(last.moved);
        EXPECT_EQ(zoomed.frame, before.frame);
        EXPECT_EQ(last.frame, before.frame);
        for (size_t i = 0; i + 3 < seen.size(); ++i) EXPECT_FALSE(seen[i].moved) << i;

        // Back to the very picture of before the zoom, the background around the movie included.
        std::vector<e2e::Image> normalScreens;
        for (const std::string& f : r.screens) {
            e2e::Image img = e2e::readPng(f);
            if (shows(img, frames[size_t(before.frame)], normal.x, normal.y, 1, 5)) normalScreens.push_back(img);
        }
        ASSERT_GE(normalScreens.size(), 2u);
        EXPECT_EQ(normalScreens.back().rgb, normalScreens[normalScreens.size() - 2].rgb);
    }
}

// A movie wider than 320 pixels is not magnified: the display only moves so that the movie sits
// in the middle of the whole screen, 20 lines lower than it is drawn. (A second / pans the same
// way again: no step is in force to undo.)
TEST_F(PlayerScreen, WideMovieOnlyPans) {
    std::string m = movie(352, 240);
    auto frames = decode(m, 352, 240);
    Played r = play("zoom-wide", m, "0.3 Enter\n0.6 /\n1.4 Esc\n", "", nullptr);
    ASSERT_EQ(r.result.status, 0) << r.result.out;
    Placement drawn{144, 100, 1}, lower{144, 120, 1};
    auto seen = seenOn(r.screens, frames, drawn, lower);
    // Drawn, moved by the /, and back in place when the program ends (the pan goes back to 0, 0).
    ASSERT_GE(seen.size(), 3u);
    Seen before = seen[seen.size() - 3], panned = seen[seen.size() - 2], after = seen.back();
    EXPECT_FALSE(before.moved);
    EXPECT_TRUE(panned.moved);
    EXPECT_FALSE(after.moved);
    EXPECT_EQ(panned.frame, before.frame);
    EXPECT_EQ(after.frame, before.frame);
}

// Only the Cirrus Logic adapter zooms: on a VESA adapter / changes nothing on the screen.
TEST_F(PlayerScreen, OnlyOnCirrusLogicAdapters) {
    std::string m = movie(160, 120);
    auto frames = decode(m, 160, 120);
    Played r = play("zoom-vesa", m, "0.3 Enter\n0.6 /\n1.0 /\n1.4 Esc\n", "adapter=vesa", nullptr);
    ASSERT_EQ(r.result.status, 0) << r.result.out;
    auto seen = seenOn(r.screens, frames, {240, 160, 1}, {0, 0, 4});
    ASSERT_FALSE(seen.empty());
    for (const Seen& s : seen) EXPECT_FALSE(s.moved) << s.frame;
    // From the pause on, the screen does not change at all (not even for a moment).
    const Pic& paused = frames[size_t(seen.back().frame)];
    std::vector<uint8_t> first;
    int after = 0;
    for (const std::string& f : r.screens) {
        e2e::Image img = e2e::readPng(f);
        if (img.width != 640 || img.height != 480) continue;
        if (first.empty()) {
            if (shows(img, paused, 240, 160, 1, 5)) first = img.rgb;
            continue;
        }
        EXPECT_EQ(img.rgb, first) << f;
        ++after;
    }
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(after, 0);
}

// A picture of 16 bands of 40 columns, palette entries 240-255, the bottom half in the reverse
// order: entry 240 is (B, G, R) = (FFh, 80h, 00h), entry 241 (10h, 20h, 30h).
std::vector<uint8_t> bandPicture(uint8_t (&palette)[256][3]) {
    std::vector<uint8_t> b;
    auto p16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto p32 = [&](uint32_t v) { p16(v & 0xFFFF), p16(v >> 16); };
    p16(0x4D42), p32(1078 + 640 * 480), p32(0), p32(1078);
    p32(40), p32(640), p32(480), p16(1), p16(8);
    for (int i = 0; i < 6; ++i) p32(0);
    std::memset(palette, 0, sizeof palette);
    for (int i = 240; i < 256; ++i) {
        palette[i][0] = uint8_t(i * 37), palette[i][1] = uint8_t(i * 91), palette[i][2] = uint8_t(i * 53);
    }
    const uint8_t e240[3] = {0x00, 0x80, 0xFF}, e241[3] = {0x30, 0x20, 0x10};   // red, green, blue
    std::memcpy(palette[240], e240, 3);
    std::memcpy(palette[241], e241, 3);
    for (int i = 0; i < 256; ++i) b.push_back(palette[i][2]), b.push_back(palette[i][1]), b.push_back(palette[i][0]), b.push_back(0);
    for (int y = 479; y >= 0; --y)
        for (int x = 0; x < 640; ++x) b.push_back(uint8_t(y < 240 ? 240 + x / 40 : 255 - x / 40));
    return b;
}

bool outsideMovie(int x, int y) { return x < 240 || x >= 400 || y < 160 || y >= 280; }

// The picture behind the movie on screens of each depth, in the colours its palette gives
// (compared in the bits the screen keeps), with the movie drawn over it.
TEST_F(PlayerScreen, BackgroundBehindTheMovieAtEveryDepth) {
    uint8_t palette[256][3];
    const std::vector<uint8_t> picture = bandPicture(palette);
    std::string m = movie(160, 120);
    auto frames = decode(m, 160, 120);
    const struct {
        const char* modes;
        int bits;   // what the screen keeps of each channel
    } cases[] = {{"640x480x8", 6}, {"640x480x15", 5}, {"640x480x16", 5}, {"640x480x24", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modes);
        Played r = play("desktop", m, "0.3 Enter\n0.5 Esc\n", std::string("adapter=vesa vesa.modes=") + c.modes, &picture);
        ASSERT_EQ(r.result.status, 0) << r.result.out;
        bool found = false;
        for (const std::string& f : r.screens) {
            e2e::Image img = e2e::readPng(f);
            if (img.width != 640 || !shows(img, frames[0], 240, 160, 1, c.bits == 6 ? 2 : 5)) continue;
            found = true;
            int wrong = 0;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    if (!outsideMovie(x, y)) continue;
                    int index = y < 240 ? 240 + x / 40 : 255 - x / 40;
                    if (!same(img.at(x, y), palette[index], c.bits) && wrong++ < 3)
                        ADD_FAILURE() << "at " << x << "," << y << " index " << index;
                }
            EXPECT_EQ(wrong, 0);
            // The two example entries, as the screen shows them.
            const uint8_t* e240 = img.at(0, 0);
            EXPECT_EQ(e240[0] >> (8 - c.bits), 0);
            EXPECT_EQ(e240[1] >> (8 - c.bits), 0x80 >> (8 - c.bits));
            EXPECT_EQ(e240[2] >> (8 - c.bits), 0xFF >> (8 - c.bits));
            const uint8_t* e241 = img.at(40, 0);
            EXPECT_EQ(e241[0] >> (8 - c.bits), 0x30 >> (8 - c.bits));
            EXPECT_EQ(e241[2] >> (8 - c.bits), 0x10 >> (8 - c.bits));
            break;
        }
        EXPECT_TRUE(found) << "no screen with the first frame over the picture";
    }
}

// The picture the build places beside vcr, on the default (Cirrus Logic, 15-bit) screen, as
// ffmpeg decodes it.
TEST_F(PlayerScreen, BuiltPictureIsTheDefaultBackground) {
    auto decoded = decode(kBinDir + "/vcr.bmp", 640, 480);
    ASSERT_EQ(decoded.size(), 1u);
    const Pic& bg = decoded[0];
    std::string m = movie(160, 120);
    auto frames = decode(m, 160, 120);
    std::string dir = e2e::freshDir("desktop-built");
    e2e::writeFile(dir + "/keys", "0.3 Enter\n0.5 Esc\n");
    e2e::Result r = e2e::sh("mkdir -p " + dir + "/screens && PC_OPTIONS='clock=fast display=none audio=none screens=" +
                            dir + "/screens keys=" + dir + "/keys' timeout 120 " + kBinDir + "/vcr '" + m + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    int checked = 0;
    for (const std::string& f : e2e::screenFiles(dir + "/screens")) {
        e2e::Image img = e2e::readPng(f);
        if (img.width != 640 || !shows(img, frames[0], 240, 160, 1, 5)) continue;
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (outsideMovie(x, y) && !same(img.at(x, y), bg.at(x, y), 5) && wrong++ < 3)
                    ADD_FAILURE() << "at " << x << "," << y;
        EXPECT_EQ(wrong, 0);
        ++checked;
    }
    EXPECT_EQ(checked, 1);
}

// A picture file that is missing or shorter than its headers, and any picture on the 320 x 200
// screen of a plain VGA: black around the movie.
TEST_F(PlayerScreen, NoBackgroundWithoutAUsablePictureOrOnTheSmallScreen) {
    uint8_t palette[256][3];
    const std::vector<uint8_t> picture = bandPicture(palette);
    const std::vector<uint8_t> shortFile(picture.begin(), picture.begin() + 40);
    std::string m = movie(160, 120);
    const struct {
        const char* what;
        const std::vector<uint8_t>* picture;
        const char* options;
        int width, height, x0, y0;
    } cases[] = {
        {"missing", nullptr, "", 640, 480, 240, 160},
        {"short", &shortFile, "", 640, 480, 240, 160},
        {"320x200", &picture, "adapter=vga", 320, 200, 80, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Played r = play("no-desktop", m, "0.3 Enter\n0.5 Esc\n", c.options, c.picture);
        ASSERT_EQ(r.result.status, 0) << r.result.out;
        ASSERT_FALSE(r.screens.empty());
        int checked = 0;
        for (const std::string& f : r.screens) {
            e2e::Image img = e2e::readPng(f);
            if (img.width % c.width || img.height % c.height) continue;   // the text screen at the end
            int sx = img.width / c.width, sy = img.height / c.height;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    if (x >= c.x0 && x < c.x0 + 160 && y >= c.y0 && y < c.y0 + 120) continue;
                    const uint8_t* p = img.at(x * sx, y * sy);
                    ASSERT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
                }
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
}

} // namespace
