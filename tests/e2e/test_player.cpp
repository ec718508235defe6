// The player end to end: the real vcr binary with the fast clock, its screens and its sound
// read back, on movies made by ffmpeg and on streams built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "tests/decomp/avclips.h"
#include "quorvel/quorvel.h"
#include "tests/e2e/e2e.h"

namespace {

const std::string kVcr = std::string(VCR_BINARY_DIR) + "/vcr/vcr";

struct Play {
    e2e::Result run;
    std::vector<std::string> screens;
    e2e::Wav wav;
};

// Plays a movie with a key script; more options may be added to the profile.
Play play(const std::string& name, const std::string& movie, const std::string& keys, const std::string& options = "") {
    std::string dir = e2e::freshDir(name);
    e2e::writeFile(dir + "/keys", keys);
    std::string opts = "clock=fast display=none screens=" + dir + "/screens audio=wav:" + dir + "/out.wav keys=" +
                       dir + "/keys " + options;
    Play p;
    p.run = e2e::sh("mkdir -p " + dir + "/screens && cd " + dir + " && PC_OPTIONS='" + opts + "' timeout 120 " + kVcr +
                    " '" + movie + "'");
    p.screens = e2e::screenFiles(dir + "/screens");
    p.wav = e2e::readWav(dir + "/out.wav");
    return p;
}

// One reference picture: top-down rows of 8-bit red, green, blue.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Whether the screen shows the picture with its top-left corner at (x, y) of a 640x480 screen
// (the PNG may be scaled), equal in the top 'bits' bits of each channel.
bool shows(const e2e::Image& screen, const Picture& pic, int x, int y, int bits, int screenW = 640, int screenH = 480) {
    if (screen.empty() || screen.width % screenW || screen.height % screenH) return false;
    int sx = screen.width / screenW, sy = screen.height / screenH;
    int shift = 8 - bits;
    for (int r = 0; r < pic.height; ++r)
        for (int c = 0; c < pic.width; ++c) {
            const uint8_t* s = screen.at((x + c) * sx, (y + r) * sy);
            const uint8_t* p = &pic.rgb[(size_t(r) * pic.width + c) * 3];
            for (int k = 0; k < 3; ++k)
                if ((s[k] >> shift) != (p[k] >> shift)) return false;
        }
    return true;
}

// Which reference frame each screen shows (-1: none), collapsing repeats.
std::vector<int> framesShown(const std::vector<std::string>& screens, const std::vector<Picture>& frames, int x, int y,
                             int bits, int screenW = 640, int screenH = 480) {
    std::vector<int> shown;
    int hint = 0;
    for (const std::string& file : screens) {
        e2e::Image img = e2e::readPng(file);
        int found = -1;
        for (size_t k = 0; k < frames.size() && found < 0; ++k) {
            int i = int((hint + k) % frames.size());
            if (shows(img, frames[size_t(i)], x, y, bits, screenW, screenH)) found = i;
        }
        if (found >= 0) hint = found;
        if (found >= 0 && (shown.empty() || shown.back() != found)) shown.push_back(found);
    }
    return shown;
}

std::vector<Picture> ffmpegPictures(const std::string& movie, int w, int h) {
    std::vector<Picture> out;
    for (auto& f : e2e::ffmpegFrames(movie, "rgb24", size_t(w) * h * 3)) out.push_back({w, h, f});
    return out;
}

std::vector<uint8_t> ffmpegAudio(const std::string& movie) {
    std::string raw = movie + ".u8";
    e2e::sh("ffmpeg -v error -y -i '" + movie + "' -f u8 -acodec pcm_u8 '" + raw + "'");
    return e2e::readBytes(raw);
}

// The movies, made by ffmpeg when a test first asks for them.
class Player : public ::testing::Test {
protected:
    static std::string path(const std::string& name) {
        static const std::map<std::string, std::string> recipes = {
            {"cram.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=2 -f lavfi -i "
                         "sine=frequency=300:sample_rate=11025:duration=2 -c:v msvideo1 -c:a pcm_u8 -ac 1"},
            {"rgb555.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=2 -c:v rawvideo -pix_fmt rgb555le"},
            // At most 240 colours: the player's palette on a 640x480 screen.
            {"pal8.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=1 -vf 'split[a][b];[a]palettegen="
                         "max_colors=240:reserve_transparent=0[p];[b][p]paletteuse' -c:v rawvideo -pix_fmt pal8"},
            {"sound.avi", "-f lavfi -i sine=frequency=500:sample_rate=11025:duration=1.5 -c:a pcm_u8 -ac 1"},
            {"cvid.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=1 -c:v cinepak"},
            {"big555.avi", "-f lavfi -i testsrc=size=320x240:rate=15:duration=1 -c:v rawvideo -pix_fmt rgb555le"},
            {"nav.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=3 -c:v rawvideo -pix_fmt rgb555le"},
        };
        static const std::string dir = e2e::freshDir("movies");
        std::string file = dir + "/" + name;
        auto it = recipes.find(name);
        if (it != recipes.end() && !std::ifstream(file)) {
            EXPECT_TRUE(avclips::ffmpeg(it->second + " " + file)) << name;
        }
        return file;
    }
};

TEST_F(Player, MsVideo1WithSoundPlaysEveryChosenFrameAndItsSoundInOrder) {
    std::string movie = path("cram.avi");
    Play p = play("cram", movie, "4 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    EXPECT_NE(p.run.out.find("Zenvale DOS AVI Movie Player/Recorder v1.00"), std::string::npos);
    auto frames = ffmpegPictures(movie, 160, 120);
    ASSERT_EQ(frames.size(), 30u);
    // 160x120 on the 640x480 screen: centred on (320, 220).
    auto shown = framesShown(p.screens, frames, 240, 160, 5);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), 29);
    // The frames appear in order. (Which frames the clock lets the service skip is checked where
    // every frame drawn can be seen, in the engine's tests: two frames drawn between two
    // refreshes of the screen make one picture here.)
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GE(shown.size(), 20u);
    // The card played the movie's samples in order; only the library's padding follows them.
    std::vector<uint8_t> audio = ffmpegAudio(movie);
    ASSERT_GE(p.wav.data.size(), audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), p.wav.data.begin()));
    EXPECT_TRUE(std::all_of(p.wav.data.begin() + long(audio.size()), p.wav.data.end(), [](uint8_t b) { return b == 0x80; }));
}

TEST_F(Player, UncompressedVideoUnderTheTimerShowsEveryFrame) {
    std::string movie = path("rgb555.avi");
    Play p = play("rgb555", movie, "4 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto frames = ffmpegPictures(movie, 160, 120);
    auto shown = framesShown(p.screens, frames, 240, 160, 5);
    std::vector<int> all(30);
    for (int i = 0; i < 30; ++i) all[size_t(i)] = i;
    EXPECT_EQ(shown, all);
    EXPECT_TRUE(p.wav.data.empty());
}

// Frames above 64 512 bytes are drawn straight from the file, row by row.
TEST_F(Player, LargeUncompressedFramesAreDrawnFromTheFile) {
    std::string movie = path("big555.avi");   // 320x240x2 = 153 600 bytes a frame
    Play p = play("big555", movie, "3 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto frames = ffmpegPictures(movie, 320, 240);
    ASSERT_EQ(frames.size(), 15u);
    EXPECT_EQ(framesShown(p.screens, frames, 160, 100, 5).size(), frames.size());
}

TEST_F(Player, PalettisedMovieOnAnEightBitScreenAndOnPlainVga) {
    std::string movie = path("pal8.avi");
    auto frames = ffmpegPictures(movie, 160, 120);
    Play cirrus = play("pal8", movie, "3 Esc\n");
    ASSERT_EQ(cirrus.run.status, 0) << cirrus.run.out;
    EXPECT_EQ(framesShown(cirrus.screens, frames, 240, 160, 6).size(), frames.size());
    // Plain VGA: mode 13h, the picture centred on 320x200.
    Play vga = play("pal8-vga", movie, "3 Esc\n", "adapter=vga");
    ASSERT_EQ(vga.run.status, 0) << vga.run.out;
    EXPECT_EQ(framesShown(vga.screens, frames, 80, 40, 6, 320, 200).size(), frames.size());
}

TEST_F(Player, SoundOnlyMovieEndsWhenItsSoundHasPlayed) {
    std::string movie = path("sound.avi");
    Play p = play("sound", movie, "4 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    std::vector<uint8_t> audio = ffmpegAudio(movie);
    ASSERT_GE(p.wav.data.size(), audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), p.wav.data.begin()));
}

// The keys: paused navigation and shuttle speeds, each screen identified by its frame.
TEST_F(Player, KeysMoveToTheirFrames) {
    std::string movie = path("nav.avi");   // 45 frames, every one a key frame
    auto frames = ffmpegPictures(movie, 160, 120);
    ASSERT_EQ(frames.size(), 45u);
    // Enter pauses at once (frame 0 shown, dCurrentFrame 0); Left and Right step the front end's
    // copy of the current frame, which only playing updates.
    Play p = play("nav", movie,
                  "0.01 Enter\n0.3 End\n0.6 Home\n0.9 PgDn\n1.2 Grey-PgDn\n1.5 PgUp\n1.8 Right\n2.1 Grey-Right\n"
                  "2.4 Left\n2.7 Grey-End\n3.0 Grey-Home\n3.3 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto shown = framesShown(p.screens, frames, 240, 160, 5);
    EXPECT_EQ(shown, (std::vector<int>{0, 44, 0, 1, 2, 1, 15, 30, 15, 44, 0}));
}

TEST_F(Player, ReverseShuttleShowsFramesBackwardAndStopsAtFrameZero) {
    std::string movie = path("nav.avi");
    auto frames = ffmpegPictures(movie, 160, 120);
    // Play 1.5 s, then Shift-Tab twice: speed 1 -> 0 -> -1.
    Play p = play("reverse", movie, "1.5 Shift-Tab\n1.5 Shift-Tab\n5 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto shown = framesShown(p.screens, frames, 240, 160, 5);
    auto peak = std::max_element(shown.begin(), shown.end());
    ASSERT_NE(peak, shown.end());
    EXPECT_GT(*peak, 15);
    EXPECT_TRUE(std::is_sorted(shown.begin(), peak + 1));
    EXPECT_TRUE(std::is_sorted(peak, shown.end(), std::greater<int>()));
    EXPECT_EQ(shown.back(), 0);
}

// The speed keys, seen in the frame on the screen when Enter pauses the movie one second in:
// 15 frames a second at speed 1 (under the timer: 18 ticks of 10/182 s), twice that at 2.
TEST_F(Player, StarAndTabChangeTheSpeed) {
    std::string movie = path("nav.avi");
    auto frames = ffmpegPictures(movie, 160, 120);
    const struct {
        const char* keys;
        int frame;
    } cases[] = {
        {"1 Enter\n", 14},
        {"0 *\n1 Enter\n", 29},           // 1 -> 2
        {"0 *\n0 *\n1 Enter\n", 14},      // 1 -> 2 -> 1
        {"0 Tab\n1 Enter\n", 29},          // 1 -> 2
        {"0 Tab\n0 Tab\n1 Enter\n", 44},  // 1 -> 3: the end of the movie
    };
    for (auto& c : cases) {
        Play p = play("speed", movie, std::string(c.keys) + "2 Esc\n");
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        auto shown = framesShown(p.screens, frames, 240, 160, 5);
        ASSERT_FALSE(shown.empty()) << c.keys;
        EXPECT_NEAR(shown.back(), c.frame, 1) << c.keys;
    }
}

TEST_F(Player, SoundFollowsSpeedsOneAndTwoOnly) {
    std::string movie = path("cram.avi");
    // Tab at once: speed 2, sound at twice the rate; Tab again: speed 3, silence.
    Play p = play("speeds", movie, "0.3 Tab\n0.6 Tab\n3 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    std::vector<uint8_t> audio = ffmpegAudio(movie);
    ASSERT_FALSE(p.wav.data.empty());
    EXPECT_LT(p.wav.data.size(), audio.size() / 2);
    size_t n = std::min(p.wav.data.size(), audio.size());
    EXPECT_TRUE(std::equal(p.wav.data.begin(), p.wav.data.begin() + long(n), audio.begin()));
}

// Streams built here (ffmpeg has no encoder for them), judged by libavcodec's decoding of the
// same AVI: RLE8 and the 8-bit block codec on an 8-bit screen, R565 on a 16-bit one.
TEST_F(Player, BuiltStreamsPlayAsLibavcodecDecodesThem) {
    std::string dir = e2e::freshDir("built-streams");
    std::vector<avclips::Bytes> pics;
    avclips::Bytes palette;
    ASSERT_TRUE(avclips::pictures332("testsrc", 160, 120, 15, dir, pics, palette));
    // 3-3-2 colours use all 256 entries; the player loads 240 on a 640x480 screen, so the
    // pictures keep to the first 240 (index 239 stands for the rest).
    for (auto& p : pics)
        for (auto& b : p) b = std::min<uint8_t>(b, 239);
    std::vector<avclips::Bytes> rle, cram;
    for (size_t i = 0; i < pics.size(); ++i) {
        rle.push_back(avclips::encodeRle8(pics[i], 160, 120));
        cram.push_back(avclips::encodeCram8(pics[i], i ? &pics[i - 1] : nullptr, 160, 120));
    }
    std::string rleMovie = dir + "/rle.avi", cramMovie = dir + "/cram8.avi", r565Movie = dir + "/r565.avi";
    ASSERT_TRUE(avclips::writeAvi(rleMovie, 160, 120, 8, 1, MakeFourCC("RLE "), palette, rle));
    ASSERT_TRUE(avclips::writeAvi(cramMovie, 160, 120, 8, MakeFourCC("CRAM"), MakeFourCC("MSVC"), palette, cram));
    // R565: 5-6-5 pixels, bottom row first; the reference is the pixels themselves.
    std::vector<avclips::Bytes> r565;
    std::vector<Picture> r565Pictures;
    for (int f = 0; f < 15; ++f) {
        avclips::Bytes frame(160 * 120 * 2);
        Picture pic{160, 120, std::vector<uint8_t>(160 * 120 * 3)};
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                int r = (x + f) & 31, g = (y * 2 + f) & 63, b = (x ^ y) & 31;
                uint16_t v = uint16_t(r << 11 | g << 5 | b);
                size_t at = (size_t(119 - y) * 160 + x) * 2;
                frame[at] = uint8_t(v);
                frame[at + 1] = uint8_t(v >> 8);
                uint8_t* p = &pic.rgb[(size_t(y) * 160 + x) * 3];
                p[0] = uint8_t(r << 3);
                p[1] = uint8_t(g << 2);
                p[2] = uint8_t(b << 3);
            }
        r565.push_back(frame);
        r565Pictures.push_back(pic);
    }
    ASSERT_TRUE(avclips::writeAvi(r565Movie, 160, 120, 16, MakeFourCC("R565"), 0, {}, r565));

    for (const std::string& movie : {rleMovie, cramMovie}) {
        avclips::Clip clip;
        ASSERT_TRUE(avclips::readClip(movie, clip)) << movie;
        std::vector<Picture> frames;
        for (auto& f : clip.frames) {   // palette indexes, top row first, to colours
            Picture pic{160, 120, std::vector<uint8_t>(160 * 120 * 3)};
            for (size_t i = 0; i < size_t(160 * 120); ++i)
                for (int k = 0; k < 3; ++k) pic.rgb[i * 3 + size_t(k)] = palette[size_t(f[i]) * 4 + size_t(2 - k)];
            frames.push_back(pic);
        }
        Play p = play("play-" + movie.substr(movie.find_last_of('/') + 1), movie, "3 Esc\n");
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        EXPECT_EQ(p.run.out.find("WARNING"), std::string::npos) << p.run.out;
        EXPECT_EQ(framesShown(p.screens, frames, 240, 160, 6).size(), frames.size()) << movie;
    }
    Play p = play("built565", r565Movie, "3 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    EXPECT_EQ(framesShown(p.screens, r565Pictures, 240, 160, 5).size(), r565Pictures.size());
}

struct Refusal {
    const char* name;
    const char* options;
    const char* expected;
    int status;
};

TEST_F(Player, MessagesAndExitStatuses) {
    std::string text = path("text.avi");
    e2e::writeFile(text, "this is not a movie at all");
    const struct {
        std::string movie;
        const char* options;
        std::vector<std::string> expected;
        int status;
    } cases[] = {
        {text, "", {"File [" + text + "] is not an AVI file\n", "ERROR: Unable to open movie [" + text + "].\n"}, 1},
        {path("cvid.avi"), "", {"Can not play AVI files containing compressed bitmaps [cvid].\n", "ERROR: Unable to open movie"}, 1},
        {path("rgb555.avi"), "adapter=none", {"Unknown graphics subsystem.  Program aborted.\n"}, 1},
        {path("missing.avi"), "", {"recorder"}, 1},
    };
    for (auto& c : cases) {
        Play p = play("refuse", c.movie, "1 Esc\n", c.options);
        EXPECT_EQ(p.run.status, c.status) << c.movie << "\n" << p.run.out;
        for (auto& text : c.expected) EXPECT_NE(p.run.out.find(text), std::string::npos) << c.movie << "\n" << p.run.out;
    }
    // The missing file went to the recorder, not to the error for an unplayable file.
    Play missing = play("missing", path("missing.avi"), "1 Esc\n");
    EXPECT_EQ(missing.run.out.find("Unable to open movie"), std::string::npos) << missing.run.out;
}

} // namespace
