// The player end to end: the real vcr binary with the fast clock, its screens and its sound
// read back, on movies made by ffmpeg and on streams built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "tests/decomp/avclips.h"
#include "quorvel/quorvel.h"
#include "tests/e2e/e2e.h"

namespace {

const std::string kVcr = std::string(VCR_BINARY_DIR) + "/vcr/vcr";

struct Play {
    e2e::Result run;
    std::vector<std::string> screens;
    std::vector<double> times;   // virtual seconds at which each screen first appeared
    e2e::Wav wav;
};

// Plays a movie with a key script; more options may be added to the profile, and variables to
// the environment ("NAME='value' ..."). Without screens only the sound is kept (much faster).
Play play(const std::string& name, const std::string& movie, const std::string& keys, const std::string& options = "",
          const std::string& env = "", bool screens = true) {
    std::string dir = e2e::freshDir(name);
    e2e::writeFile(dir + "/keys", keys);
    std::string opts = "clock=fast display=none " + (screens ? "screens=" + dir + "/screens " : std::string()) +
                       "audio=wav:" + dir + "/out.wav keys=" + dir + "/keys " + options;
    Play p;
    p.run = e2e::sh("mkdir -p " + dir + "/screens && cd " + dir + " && " + env + " PC_OPTIONS='" + opts +
                    "' timeout 120 " + kVcr + " '" + movie + "'");
    p.screens = e2e::screenFiles(dir + "/screens");
    std::ifstream times(dir + "/screens/times.txt");
    std::string file;
    unsigned long long ns = 0;
    while (times >> file >> ns) p.times.push_back(double(ns) / 1e9);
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

// When each reference frame first appeared on the screen: (frame, virtual seconds) for every
// change of the frame shown, in order; screens that show no frame are passed over.
struct Shown {
    int frame;
    double at;
};
std::vector<Shown> timeline(const Play& p, const std::vector<Picture>& frames, int x, int y, int bits) {
    std::vector<Shown> out;
    int hint = 0;
    for (size_t n = 0; n < p.screens.size() && n < p.times.size(); ++n) {
        e2e::Image img = e2e::readPng(p.screens[n]);
        int found = -1;
        for (size_t k = 0; k < frames.size() && found < 0; ++k) {
            int i = int((hint + k) % frames.size());
            if (shows(img, frames[size_t(i)], x, y, bits)) found = i;
        }
        if (found < 0) continue;
        hint = found;
        if (out.empty() || out.back().frame != found) out.push_back({found, p.times[n]});
    }
    return out;
}

// The frame on the screen at virtual time t (-1 before the first).
int frameAt(const std::vector<Shown>& line, double t) {
    int f = -1;
    for (const Shown& s : line)
        if (s.at <= t) f = s.frame;
    return f;
}

// The frame on the screen at virtual time t (-1 when none is), reading only the screens needed.
int frameOnScreenAt(const Play& p, const std::vector<Picture>& frames, double t, int x, int y, int bits) {
    for (size_t n = std::min(p.screens.size(), p.times.size()); n-- > 0;) {
        if (p.times[n] > t) continue;
        e2e::Image img = e2e::readPng(p.screens[n]);
        for (size_t i = frames.size(); i-- > 0;)
            if (shows(img, frames[i], x, y, bits)) return int(i);
    }
    return -1;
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

bool silence(std::vector<uint8_t>::const_iterator from, std::vector<uint8_t>::const_iterator to) {
    return std::all_of(from, to, [](uint8_t b) { return b == 0x80; });
}

// The card played exactly the movie's sound from its first byte to its last, followed only by
// the library's padding of the last part.
void expectWholeSound(const e2e::Wav& wav, const std::vector<uint8_t>& audio, const std::string& what) {
    ASSERT_FALSE(audio.empty()) << what;
    ASSERT_GE(wav.data.size(), audio.size()) << what;
    size_t same = size_t(std::mismatch(audio.begin(), audio.end(), wav.data.begin()).first - audio.begin());
    EXPECT_EQ(same, audio.size()) << what << ": the first " << same << " bytes match";
    EXPECT_TRUE(silence(wav.data.begin() + long(audio.size()), wav.data.end())) << what;
    EXPECT_LT(wav.data.size() - audio.size(), 1024u) << what;
}

// Every frame appears, in order, each within a frame's time of its due time: when the card, at
// its own rate, has played the sound before it (bytesPerFrame a frame), counted from the
// sound's start, which is the earliest the frames place it. The first frame is drawn as play
// starts, before the sound.
void expectEveryFrameInTime(const std::vector<Shown>& line, size_t frames, double bytesPerFrame, int cardRate,
                            double frameTime, const std::string& what) {
    std::vector<int> order, all(frames);
    for (const Shown& s : line) order.push_back(s.frame);
    for (size_t k = 0; k < frames; ++k) all[k] = int(k);
    EXPECT_EQ(order, all) << what;
    ASSERT_GE(line.size(), 2u) << what;
    ASSERT_GT(cardRate, 0) << what;
    auto due = [&](int frame) { return frame * bytesPerFrame / cardRate; };
    double origin = line[1].at - due(line[1].frame);
    for (const Shown& s : line) origin = std::min(origin, s.at - due(s.frame));
    for (size_t i = 1; i < line.size(); ++i)
        EXPECT_LT(line[i].at, origin + due(line[i].frame) + frameTime) << what << ": frame " << line[i].frame;
}

// The sizes of a movie's video packets, as ffprobe reads them.
std::vector<long> videoPacketSizes(const std::string& movie) {
    e2e::Result r = e2e::sh("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + movie + "'");
    std::vector<long> sizes;
    std::istringstream in(r.out);
    for (long n; in >> n;) sizes.push_back(n);
    return sizes;
}

const std::string kSmall = "-f lavfi -i testsrc=size=80x60:rate=";
const std::string kNoise22 = " -f lavfi -i anoisesrc=r=22050:a=0.5:";
const std::string kNoise11 = " -f lavfi -i anoisesrc=r=11025:a=0.5:";
const std::string kRaw = " -c:v rawvideo -pix_fmt rgb555le";
const std::string kU8 = " -c:a pcm_u8 -ac 1";
// An 80x60 picture on the 640x480 screen: centred on (320, 220).
constexpr int kSmallX = 280, kSmallY = 190;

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
            // Sound that does not repeat, in the muxer's 1024-byte chunks, at several frame rates.
            {"noise5.avi", kSmall + "5:duration=2" + kNoise22 + "d=2 -c:v msvideo1" + kU8},
            {"noise10.avi", kSmall + "10:duration=2" + kNoise22 + "d=2 -c:v msvideo1" + kU8},
            {"noise15.avi", kSmall + "15:duration=3" + kNoise22 + "d=3 -c:v msvideo1" + kU8},
            {"noise25.avi", kSmall + "25:duration=2" + kNoise22 + "d=2 -c:v msvideo1" + kU8},
            {"noise15raw.avi", kSmall + "15:duration=2" + kNoise22 + "d=2" + kRaw + kU8},
            // Sound shorter than the start-up fill: 3 chunks (the last one partly filled) and 1.
            {"short3.avi", kSmall + "15:duration=1" + kNoise22 + "d=1 -af atrim=end_sample=2500" + kRaw + kU8},
            {"short1.avi", kSmall + "15:duration=1" + kNoise22 + "d=1 -af atrim=end_sample=1024" + kRaw + kU8},
            // The picture outlasts the sound, and the other way round.
            {"pic4snd1.avi", kSmall + "15:duration=4" + kNoise11 + "d=1" + kRaw + kU8},
            {"pic3snd32.avi", kSmall + "15:duration=3" + kNoise11 + "d=3.2" + kRaw + kU8},
            // 11 025 Hz sound in the muxer's 1024-byte chunks: a chunk lasts 1.39 frames.
            {"noise15at11.avi", kSmall + "15:duration=3" + kNoise11 + "d=3" + kRaw + kU8},
            // 11 025 Hz sound, which the card also takes doubled.
            {"speed.avi", kSmall + "15:duration=10" + kNoise11 + "d=10" + kRaw + kU8},
            // Sound in chunks of 256 bytes, a third of a frame's: the sound card's ring of seven
            // blocks holds less than six frames of it.
            {"chunk256.avi", kSmall + "15:duration=3" + kNoise11 + "d=3:n=256 -c:v msvideo1" + kU8},
            // A key frame every 15 frames (this encoder puts them keyint_min + 1 apart).
            {"gop15.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=3 -c:v msvideo1 -keyint_min 14"},
            // 30 s with this encoder's usual key frames, one every 26 frames.
            {"gop26.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=30 -c:v msvideo1"},
            // Detailed 640x480 content: many frames of the block codec above 64 512 bytes.
            {"mandel.avi", "-f lavfi -i mandelbrot=size=640x480:rate=15:maxiter=256:start_scale=0.005 -t 2 -c:v msvideo1"},
            {"big800.avi", "-f lavfi -i testsrc=size=800x600:rate=15:duration=1 -c:v msvideo1"},
            {"wide.avi", "-f lavfi -i testsrc=size=8200x4:rate=15 -frames:v 1 -c:v rawvideo -pix_fmt rgb555le"},
            // Sound stored 2 s ahead of its pictures.
            {"preload.avi", kSmall + "15:duration=4" + kNoise11 + "d=4:seed=7" + kRaw + kU8 + " -audio_preload 2000000"},
            // As ffmpeg writes a small movie by default (but in a codec the player knows): 24 fps,
            // 11 025 Hz sound in 1024-byte chunks.
            {"cd24.avi", "-f lavfi -i testsrc=size=160x120:rate=24:duration=4" + kNoise11 + "d=4 -c:v msvideo1" + kU8},
            // 3 s at 15 fps with 11 025 Hz sound for the drive's speeds: about 26 KB a second at
            // 160 x 120, 108 KB at 640 x 480.
            {"drive160.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=3" + kNoise11 + "d=3:seed=5 -c:v msvideo1" + kU8},
            {"machine320.avi", "-f lavfi -i testsrc=size=320x240:rate=15:duration=3" + kNoise11 + "d=3:seed=4 -c:v msvideo1" + kU8},
            {"drive640.avi", "-f lavfi -i testsrc=size=640x480:rate=15:duration=3" + kNoise11 + "d=3:seed=6 -c:v msvideo1" + kU8},
            // 10 s of plain 120 x 90 frames: 339 KB a second, more than a double-speed drive reads.
            {"drive339.avi", "-f lavfi -i testsrc=size=120x90:rate=15:duration=10" + kNoise11 + "d=10:seed=8" + kRaw + kU8},
            // 22 050 Hz sound, whose doubled rate the card refuses; long enough for the card's
            // buffer and ring to fill, so that a block waits for room.
            {"speed22.avi", kSmall + "15:duration=5" + kNoise22 + "d=5" + kRaw + kU8},
            // Noise at a fifth of full scale: four times louder (+12 dB) it still does not clip.
            {"quiet.avi", kSmall + "15:duration=4 -f lavfi -i anoisesrc=r=11025:a=0.2:d=4:seed=11" + kRaw + kU8},
            // One 735-byte chunk of sound a frame: every frame begins on a chunk boundary.
            {"chunk735.avi", kSmall + "15:duration=4" + kNoise11 + "d=4:n=735:seed=7" + kRaw + kU8},
        };
        static const std::string dir = e2e::freshDir("movies");
        std::string file = dir + "/" + name;
        auto it = recipes.find(name);
        if (it != recipes.end() && !std::ifstream(file)) {
            EXPECT_TRUE(avclips::ffmpeg(it->second + " " + file)) << name;
        }
        // chunkN-RATE.avi: 6 s of RATE Hz sound in chunks of N samples, 80x60 at 15 fps.
        int n = 0, rate = 0;
        if (it == recipes.end() && std::sscanf(name.c_str(), "chunk%d-%d.avi", &n, &rate) == 2 && !std::ifstream(file)) {
            EXPECT_TRUE(avclips::ffmpeg(kSmall + "15:duration=6 -f lavfi -i anoisesrc=r=" + std::to_string(rate) +
                                        ":a=0.5:d=6:seed=3:n=" + std::to_string(n) + kRaw + kU8 + " " + file))
                << name;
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

// Every adapter with every amount of video memory shows the movie, on the best screen that
// memory holds: 256 KiB hold 640x400 in 256 colours (640x480 needs 300 KiB), 512 KiB hold
// 640x480 in 256 colours but no direct-colour 640x480 (600 KiB). A direct-colour movie on a
// 256-colour screen goes through the colour cube: the top 2 bits of each channel.
TEST_F(Player, EveryAdapterAndMemorySizeShowsThePicture) {
    struct Case {
        const char* adapter;
        int vram;
        const char* movie;
        int screenW, screenH, bits;
    } cases[] = {
        {"vga", 256, "pal8.avi", 320, 200, 6},       {"vga", 512, "pal8.avi", 320, 200, 6},
        {"vga", 1024, "pal8.avi", 320, 200, 6},      {"vesa", 256, "pal8.avi", 640, 400, 6},
        {"vesa", 512, "pal8.avi", 640, 480, 6},      {"vesa", 1024, "pal8.avi", 640, 480, 6},
        {"cirrus", 256, "pal8.avi", 640, 400, 6},    {"cirrus", 512, "pal8.avi", 640, 480, 6},
        {"cirrus", 1024, "pal8.avi", 640, 480, 6},   {"vga", 256, "rgb555.avi", 320, 200, 2},
        {"vga", 512, "rgb555.avi", 320, 200, 2},     {"vga", 1024, "rgb555.avi", 320, 200, 2},
        {"vesa", 256, "rgb555.avi", 640, 400, 2},    {"vesa", 512, "rgb555.avi", 640, 480, 2},
        {"vesa", 1024, "rgb555.avi", 640, 480, 5},   {"cirrus", 256, "rgb555.avi", 640, 400, 2},
        {"cirrus", 512, "rgb555.avi", 640, 480, 2},  {"cirrus", 1024, "rgb555.avi", 640, 480, 5},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.adapter) + " vram=" + std::to_string(c.vram) + " " + c.movie;
        SCOPED_TRACE(what);
        std::string movie = path(c.movie);
        auto frames = ffmpegPictures(movie, 160, 120);
        ASSERT_FALSE(frames.empty());
        Play p = play(std::string("memory-") + c.adapter + std::to_string(c.vram) + "-" + c.movie, movie, "3 Esc\n",
                      std::string("adapter=") + c.adapter + " vram=" + std::to_string(c.vram));
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        // Centred on (320, 220) of a 640x480 screen, else on the screen.
        bool full = c.screenW >= 640 && c.screenH >= 480;
        int x = full ? 320 - 80 : (c.screenW - 160) / 2, y = full ? 220 - 60 : (c.screenH - 120) / 2;
        std::vector<int> shown = framesShown(p.screens, frames, x, y, c.bits, c.screenW, c.screenH);
        std::vector<int> all(frames.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
        EXPECT_EQ(shown, all);
    }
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
    // Enter pauses at once on frame 0; Left and Right count 15 frames from the frame on the
    // screen, whichever key put it there.
    Play p = play("nav", movie,
                  "0.01 Enter\n0.3 End\n0.6 Home\n0.9 PgDn\n1.2 Grey-PgDn\n1.5 PgUp\n1.8 Right\n2.1 Grey-Right\n"
                  "2.4 Left\n2.7 Grey-End\n3.0 Grey-Home\n3.3 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto shown = framesShown(p.screens, frames, 240, 160, 5);
    EXPECT_EQ(shown, (std::vector<int>{0, 44, 0, 1, 2, 1, 16, 31, 16, 44, 0}));
}

// The key frames of a movie, as ffprobe reads its packets.
std::vector<int> keyFrames(const std::string& movie) {
    e2e::Result flags = e2e::sh("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + movie + "'");
    std::vector<int> keys;
    std::istringstream in(flags.out);
    int n = 0;
    for (std::string f; in >> f; ++n)
        if (f.find('K') != std::string::npos) keys.push_back(n);
    return keys;
}

// Each seek key shows the frame it names, counted from the frame on the screen, on a movie
// with a key frame every 26 frames: the frames between the key frame and the target are
// decoded, not skipped. Paused: one key every 0.2 s, each row the frame it must show.
TEST_F(Player, SeekKeysShowTheFramesTheyNameWhenPaused) {
    std::string movie = path("gop26.avi");
    std::vector<int> keys = keyFrames(movie);
    ASSERT_GE(keys.size(), 3u);
    ASSERT_EQ(keys[1], 26) << "fixture";
    auto frames = ffmpegPictures(movie, 160, 120);
    ASSERT_EQ(frames.size(), 450u);
    const struct {
        const char* key;
        int frame;
    } table[] = {
        {"Enter", 0},                     // paused at once
        {"End", 449},                     // the last frame, 7 after the key frame 442
        {"PgUp", 448}, {"PgUp", 447},
        {"Left", 432}, {"Left", 417},     // 417: one after the key frame 416
        {"Left", 402},                    // back past the key frame: decoded from 390
        {"Right", 417}, {"PgDn", 418},
        {"Left", 403}, {"PgUp", 402}, {"PgUp", 401}, {"PgUp", 400}, {"Grey-PgUp", 399},
        {"Right", 414}, {"PgDn", 415}, {"PgDn", 416},
        {"Left", 401},                    // from the key frame 416
        {"End", 449}, {"Left", 434}, {"Left", 419}, {"Left", 404}, {"Left", 389}, {"Left", 374},
        {"Left", 359}, {"Left", 344}, {"Left", 329}, {"Left", 314}, {"Left", 299}, {"Left", 284},
        {"Left", 269}, {"Left", 254}, {"Left", 239}, {"Left", 224}, {"Left", 209},
        {"PgUp", 208},                    // a key frame
        {"Left", 193},                    // backward, not to 209
        {"Right", 208}, {"Right", 223}, {"PgDn", 224}, {"PgDn", 225}, {"PgDn", 226},
        {"PgDn", 227}, {"PgDn", 228}, {"PgDn", 229},
        {"PgUp", 228},                    // the frame before, not the key frame 208
        {"Home", 0}, {"Left", 0}, {"PgUp", 0}, {"Right", 15}, {"Right", 30}, {"Grey-Right", 45},
        {"PgDn", 46}, {"Grey-End", 449}, {"PgDn", 449}, {"Right", 449}, {"Grey-Home", 0},
    };
    std::string script;
    auto at = [](size_t i) { return 0.05 + 0.2 * double(i); };
    for (size_t i = 0; i < std::size(table); ++i) script += std::to_string(at(i)) + " " + table[i].key + "\n";
    script += std::to_string(at(std::size(table))) + " Esc\n";
    Play p = play("seek-paused", movie, script);
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto line = timeline(p, frames, 240, 160, 5);
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(frameAt(line, at(i) + 0.15), table[i].frame)
            << "key " << i << " " << table[i].key << " from " << (i ? table[i - 1].frame : -1);
}

// The same keys while the movie plays: each counts from the frame on the screen when it is
// pressed (the clock may already have passed it), shows the frame it names and pauses there.
TEST_F(Player, SeekKeysWhilePlayingCountFromTheFrameOnTheScreen) {
    std::string movie = path("gop26.avi");
    auto frames = ffmpegPictures(movie, 160, 120);
    ASSERT_EQ(frames.size(), 450u);
    // Where frame 100 is on the screen: half way between its first picture and the next one's,
    // in a run that plays on (the run is the same up to the key).
    Play ref = play("seek-playing-ref", movie, "7.5 Esc\n");
    ASSERT_EQ(ref.run.status, 0) << ref.run.out;
    auto refLine = timeline(ref, frames, 240, 160, 5);
    const int on = 100;
    double from = -1, to = -1;
    for (const Shown& s : refLine) {
        if (s.frame == on) from = s.at;
        if (s.frame == on + 1) to = s.at;
    }
    ASSERT_GT(from, 0);
    ASSERT_GT(to, from);
    double t = (from + to) / 2;
    const struct {
        const char* key;
        int frame;
    } table[] = {
        {"PgUp", on - 1},   // from the key frame 78
        {"PgDn", on + 1},
        {"Left", on - 15},
        {"Right", on + 15}, // from the key frame 104
        {"Home", 0},
        {"End", 449},
    };
    for (auto& c : table) {
        Play p = play("seek-playing", movie, std::to_string(t) + " " + c.key + "\n" + std::to_string(t + 0.6) + " Esc\n");
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        auto line = timeline(p, frames, 240, 160, 5);
        EXPECT_EQ(frameAt(line, t - 0.002), on) << c.key;
        EXPECT_EQ(frameAt(line, t + 0.3), c.frame) << c.key;
        EXPECT_EQ(frameAt(line, t + 0.55), c.frame) << c.key << ": paused";
    }
}

// Sound the card cannot play: the movie plays silent under the timer, and the player says
// once why there is no sound, however often play starts again. Sound it can play is played
// without a word.
TEST_F(Player, SoundTheCardCannotPlayIsExplainedOnce) {
    const std::string warning = "WARNING: The sound card can not play sound of ";
    const struct {
        const char* name;
        const char* sound;
        const char* said;   // null: nothing is said
    } cases[] = {
        {"cd.avi", " -f lavfi -i anoisesrc=r=44100:a=0.5:d=2 -c:a pcm_s16le -ac 2",
         "WARNING: The sound card can not play sound of 44100 Hz, stereo, 16-bit.  Playing without sound.\n"},
        {"mono16.avi", " -f lavfi -i anoisesrc=r=11025:a=0.5:d=2 -c:a pcm_s16le -ac 1",
         "WARNING: The sound card can not play sound of 11025 Hz, mono, 16-bit.  Playing without sound.\n"},
        {"u8.avi", " -f lavfi -i anoisesrc=r=11025:a=0.5:d=2 -c:a pcm_u8 -ac 1", nullptr},
    };
    for (auto& c : cases) {
        std::string movie = e2e::freshDir("refused-sound-movie") + "/" + c.name;
        ASSERT_TRUE(avclips::ffmpeg(kSmall + "15:duration=2" + c.sound + kRaw + " " + movie)) << c.name;
        Play p = play("refused-sound", movie, "0.5 Enter\n0.7 Enter\n1.0 Right\n1.2 Enter\n3 Esc\n");
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        auto line = timeline(p, ffmpegPictures(movie, 80, 60), kSmallX, kSmallY, 5);
        ASSERT_FALSE(line.empty()) << c.name;
        EXPECT_EQ(line.back().frame, 29) << c.name;   // the picture plays to its end either way
        size_t first = p.run.out.find(warning);
        if (c.said) {
            EXPECT_NE(p.run.out.find(c.said), std::string::npos) << p.run.out;
            EXPECT_EQ(p.run.out.find(warning, first + 1), std::string::npos) << "said more than once:\n" << p.run.out;
            EXPECT_TRUE(p.wav.data.empty() || silence(p.wav.data.begin(), p.wav.data.end())) << c.name;
        } else {
            EXPECT_EQ(first, std::string::npos) << p.run.out;
            EXPECT_FALSE(p.wav.data.empty()) << c.name;
        }
    }
}

// Plain frames whose width is not a multiple of 4: every row of the file is rounded up to 4
// bytes, as in every bitmap, and each screen's movie area shows ffmpeg's frame; also for frames
// above 64 512 bytes, which are drawn straight from the file.
TEST_F(Player, PlainFramesOfEveryWidthShowTheirRows) {
    const struct {
        const char* pixFmt;
        int bits;   // compared in the screen's top bits
    } formats[] = {{"rgb555le", 5}, {"bgr24", 8}, {"pal8", 6}};
    struct Size {
        int width, height;
    };
    std::vector<std::pair<Size, size_t>> cases;   // a size and one of the formats
    for (int width : {161, 322})
        for (size_t k = 0; k < std::size(formats); ++k) cases.push_back({{width, 60}, k});
    cases.push_back({{322, 120}, 0});   // 77 280 bytes a frame
    cases.push_back({{322, 120}, 1});   // 116 160 bytes a frame
    for (auto& [size, k] : cases) {
        const auto& f = formats[k];
        const int width = size.width, height = size.height, y = 220 - height / 2;
        std::string name = std::string(f.pixFmt) + "-" + std::to_string(width) + "x" + std::to_string(height);
        std::string movie = e2e::freshDir("widths") + "/" + name + ".avi";
        std::string filter = std::string(f.pixFmt) == "pal8"
                                 ? " -vf 'split[a][b];[a]palettegen=max_colors=240:reserve_transparent=0[p];[b][p]paletteuse'"
                                 : "";
        ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                                    std::to_string(height) + ":rate=15:duration=1" + filter +
                                    " -c:v rawvideo -pix_fmt " + f.pixFmt + " " + movie))
            << name;
        auto frames = ffmpegPictures(movie, width, height);
        ASSERT_EQ(frames.size(), 15u) << name;
        Play p = play("width-" + name, movie, "2 Esc\n");
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        // Placed from the width rounded up to a multiple of 4, centred on (320, 220).
        int x = (320 - ((width + 3) & ~3) / 2) & ~3;
        auto shown = framesShown(p.screens, frames, x, y, f.bits);
        std::vector<int> all(15);
        for (int i = 0; i < 15; ++i) all[size_t(i)] = i;
        EXPECT_EQ(shown, all) << name;
        // Every screen after the first frame shows one of them.
        size_t first = 0;
        while (first < p.screens.size() && !shows(e2e::readPng(p.screens[first]), frames[0], x, y, f.bits)) ++first;
        for (size_t n = first; n < p.screens.size(); ++n) {
            e2e::Image img = e2e::readPng(p.screens[n]);
            bool any = std::any_of(frames.begin(), frames.end(), [&](const Picture& pic) { return shows(img, pic, x, y, f.bits); });
            EXPECT_TRUE(any) << name << " screen " << n;
        }
    }
}

// Backward play shows key frames only: the frames between are changes to the frame before.
TEST_F(Player, ReverseShuttleShowsFramesBackwardAndStopsAtFrameZero) {
    std::string movie = path("gop15.avi");   // 45 frames, a key frame every 15
    auto frames = ffmpegPictures(movie, 160, 120);
    e2e::Result flags = e2e::sh("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + movie + "'");
    std::vector<int> keys;
    std::istringstream in(flags.out);
    int n = 0;
    for (std::string f; in >> f; ++n)
        if (f.find('K') != std::string::npos) keys.push_back(n);
    ASSERT_EQ(keys, (std::vector<int>{0, 15, 30}));
    // The movie plays to its end and pauses on frame 44; Shift-Tab then plays it backward.
    Play p = play("reverse", movie, "4 Shift-Tab\n9 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto shown = framesShown(p.screens, frames, 240, 160, 5);
    auto peak = std::max_element(shown.begin(), shown.end());
    ASSERT_NE(peak, shown.end());
    EXPECT_EQ(*peak, 44);
    EXPECT_TRUE(std::is_sorted(shown.begin(), peak + 1));
    EXPECT_EQ(std::vector<int>(peak + 1, shown.end()), (std::vector<int>{30, 15, 0}));
    // Backward at frame 0 the movie stays there at speed -1: the end is not reported, which
    // would have paused it (speed 0), and one Tab then brings it to 0, not forward to 1.
    Play q = play("reverse-end", movie, "4 Shift-Tab\n8 Tab\n9 Esc\n");
    ASSERT_EQ(q.run.status, 0) << q.run.out;
    auto again = framesShown(q.screens, frames, 240, 160, 5);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), 0);
}

// The speed keys, seen in the frame on the screen when Enter pauses the movie one second in:
// 15 frames a second at speed 1, twice that at 2 (the sound at twice its rate), three times at
// 3 (under the timer). Keys the player does not know change nothing.
TEST_F(Player, StarAndTabChangeTheSpeed) {
    std::string movie = path("speed.avi");   // 10 s, 11 025 Hz sound, every frame a key frame
    auto frames = ffmpegPictures(movie, 80, 60);
    const struct {
        const char* keys;
        int frame;
    } cases[] = {
        {"1 Enter\n", 14},
        {"0 *\n1 Enter\n", 29},           // 1 -> 2
        {"0 *\n0 *\n1 Enter\n", 14},      // 1 -> 2 -> 1
        {"0 Tab\n1 Enter\n", 29},          // 1 -> 2
        {"0 Tab\n0 Tab\n1 Enter\n", 44},  // 1 -> 3
        {"0.5 Up\n0.6 Ins\n1 Enter\n", 14},   // ignored keys: Enter still pauses
    };
    for (auto& c : cases) {
        Play p = play("speed", movie, std::string(c.keys) + "2 Esc\n");
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        auto shown = framesShown(p.screens, frames, kSmallX, kSmallY, 5);
        ASSERT_FALSE(shown.empty()) << c.keys;
        EXPECT_NEAR(shown.back(), c.frame, 1) << c.keys;
    }
    std::vector<uint8_t> audio = ffmpegAudio(movie);

    // From speed 1 to 2 and back, with sound: the card plays the sound at twice its rate and the
    // picture follows it, then both go back to normal. The card's rates are those its time
    // constants give: 11 111 and 22 222 samples a second.
    Play p = play("speed-sound", movie, "1 *\n2 *\n3 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto line = timeline(p, frames, kSmallX, kSmallY, 5);
    EXPECT_NEAR(frameAt(line, 1.0), 15, 2);
    EXPECT_NEAR(frameAt(line, 2.0), 45, 2);
    EXPECT_NEAR(frameAt(line, 2.95), 59, 2);
    EXPECT_NEAR(double(p.wav.data.size()), 11111 + 22222 + 11111, 700);
    ASSERT_LE(p.wav.data.size(), audio.size());
    EXPECT_TRUE(std::equal(p.wav.data.begin(), p.wav.data.end(), audio.begin()));   // nothing lost or repeated

    // Tab from 2 to 3 hands the timing to the timer, Shift-Tab from 3 to 2 back to the sound:
    // the picture goes on from where it is, without a jump either way.
    Play q = play("speed-tabs", movie, "1 Tab\n2 Tab\n3 Shift-Tab\n4 Esc\n");
    ASSERT_EQ(q.run.status, 0) << q.run.out;
    line = timeline(q, frames, kSmallX, kSmallY, 5);
    EXPECT_NEAR(frameAt(line, 1.0), 15, 2);
    EXPECT_NEAR(frameAt(line, 2.0), 45, 2);
    EXPECT_NEAR(frameAt(line, 3.0), 90, 2);
    EXPECT_NEAR(frameAt(line, 3.95), 118, 3);
    for (size_t i = 1; i < line.size(); ++i) {
        EXPECT_GT(line[i].frame, line[i - 1].frame) << "at " << line[i].at << " s";
        EXPECT_LE(line[i].frame - line[i - 1].frame, 3) << "at " << line[i].at << " s";
    }

    // 22 050 Hz sound doubled is more than the card takes: speed 2 goes on silently under the
    // timer, from the frame reached, twice as fast.
    std::string fast = path("noise15raw.avi");
    Play r = play("speed-refused", fast, "0.5 *\n3 Esc\n");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    line = timeline(r, ffmpegPictures(fast, 80, 60), kSmallX, kSmallY, 5);
    EXPECT_NEAR(frameAt(line, 0.5), 7, 2);
    EXPECT_NEAR(frameAt(line, 0.9), 7 + 12, 2);
    for (size_t i = 1; i < line.size(); ++i) EXPECT_LE(line[i].frame - line[i - 1].frame, 3) << "at " << line[i].at << " s";
    EXPECT_NEAR(double(r.wav.data.size()), 0.5 * 22222, 1100);   // the sound stopped with the refusal
}

// Sound in small chunks fills the card's ring before six frames of it are queued: the picture
// goes on at the clock all the same, and the sound is played whole.
TEST_F(Player, SmallSoundChunksDoNotHoldThePictureBack) {
    std::string movie = path("chunk256.avi");
    ASSERT_EQ(videoPacketSizes(movie).size(), 45u) << "fixture";
    Play p = play("chunk256", movie, "5 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto line = timeline(p, ffmpegPictures(movie, 80, 60), kSmallX, kSmallY, 5);
    EXPECT_NEAR(frameAt(line, 1.0), 15, 2);
    EXPECT_NEAR(frameAt(line, 2.0), 30, 2);
    EXPECT_EQ(frameAt(line, 4.0), 44);
    EXPECT_GE(line.size(), 30u);
    // Every sample of the movie is played, in order, with nothing between.
    expectWholeSound(p.wav, ffmpegAudio(movie), "chunk256.avi");
}

// 735 bytes of sound a frame against the card's 1024-byte parts: the clock must move inside a
// part, or about a quarter of the frames would never reach the screen.
TEST_F(Player, EveryFrameIsShownInTimeWithSlowSound) {
    std::string movie = path("noise15at11.avi");
    ASSERT_EQ(videoPacketSizes(movie).size(), 45u) << "fixture";
    Play p = play("at11", movie, "5 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    std::vector<Picture> frames = ffmpegPictures(movie, 80, 60);
    ASSERT_EQ(frames.size(), 45u);
    expectEveryFrameInTime(timeline(p, frames, kSmallX, kSmallY, 5), 45, 735, p.wav.rate, 1 / 15.0, "noise15at11.avi");
    expectWholeSound(p.wav, ffmpegAudio(movie), "noise15at11.avi");
}

// Sound in chunks of the sizes ffmpeg writes (the encoder's frame size: 235 bytes from an AAC
// source, 64 or 160 samples from nb_samples), from the hard disk or from the CD-ROM drive: the
// card plays the movie's sound exactly, from its first byte to its last, with no silence
// inserted (the card's ring of seven blocks holds less than a part of the smallest chunks), and
// paused at 5 s the screen shows the frame of the sound played, within one 1024-byte part.
class ChunkSizes : public Player, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(ChunkSizes, SoundIsExactAndThePictureKeepsToIt) {
    const bool fromCdrom = std::get<0>(GetParam());
    const int rate = std::get<1>(GetParam());
    const double bytesPerFrame = rate / 15.0;
    for (int samples : {64, 160, 235, 256, 300, 735}) {
        std::string name = "chunk" + std::to_string(samples) + "-" + std::to_string(rate) + ".avi";
        std::string movie = path(name);
        std::string cd = e2e::freshDir("cdrom-chunks");
        ASSERT_EQ(e2e::sh("cp '" + movie + "' " + cd + "/CHUNKS.AVI").status, 0);
        std::vector<uint8_t> audio = ffmpegAudio(movie);
        ASSERT_EQ(audio.size(), size_t(6 * rate)) << name;
        std::vector<Picture> frames = ffmpegPictures(movie, 80, 60);
        const std::string played = fromCdrom ? "D:\\CHUNKS.AVI" : movie;
        const std::string options = fromCdrom ? "cdrom=" + cd : "";
        const std::string what = name + (fromCdrom ? " from the CD-ROM" : " from the hard disk");

        Play whole = play("chunks", played, "7 Esc\n", options, "", false);
        ASSERT_EQ(whole.run.status, 0) << whole.run.out;
        expectWholeSound(whole.wav, audio, what);

        Play paused = play("chunks-paused", played, "5 Enter\n5.5 Esc\n", options);
        ASSERT_EQ(paused.run.status, 0) << paused.run.out;
        const std::vector<uint8_t>& sound = paused.wav.data;
        ASSERT_GT(sound.size(), 4u * size_t(rate)) << what;
        ASSERT_LT(sound.size(), audio.size()) << what;
        EXPECT_TRUE(std::equal(sound.begin(), sound.end(), audio.begin())) << what << ": paused";
        // Where the card stopped in the movie's sound: its last bytes, found in the movie.
        const size_t tail = 256;
        auto found = std::search(audio.begin(), audio.end(), sound.end() - long(tail), sound.end());
        ASSERT_NE(found, audio.end()) << what << ": the last bytes played are not the movie's";
        double at = double(found - audio.begin()) + tail;
        int shown = frameOnScreenAt(paused, frames, 5.4, kSmallX, kSmallY, 5);
        EXPECT_LE(shown * bytesPerFrame, at + 1024) << what << ": frame " << shown << " after " << at << " bytes";
        EXPECT_GE((shown + 1) * bytesPerFrame, at - 1024) << what << ": frame " << shown << " after " << at << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(DrivesAndRates, ChunkSizes, ::testing::Combine(::testing::Bool(), ::testing::Values(8000, 11025)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "Cdrom" : "HardDisk") +
                                    std::to_string(std::get<1>(info.param));
                         });

// Leaving speeds 1 and 2 silences the card at once: what it played is one run of the movie's
// sound from its start, followed by nothing but silence, whatever the new speed.
TEST_F(Player, TheCardIsSilentAtEverySpeedButOneAndTwo) {
    const struct {
        const char* movie;
        const char* keys;
        double bytes;   // the run of sound expected, at the card's rates of 11 111 and 22 222 Hz
    } cases[] = {
        {"speed.avi", "1 Tab\n2 Tab\n", 11111 + 22222},       // 1 -> 2 -> 3
        {"speed.avi", "1 Shift-Tab\n2 Shift-Tab\n", 11111},   // 1 -> 0 -> -1
        {"speed.avi", "0 Tab\n1 Tab\n", 22222},               // 2 -> 3
        {"speed22.avi", "2 *\n", 2 * 22222},                  // 22 050 Hz doubled: refused
    };
    for (auto& c : cases) {
        std::string movie = path(c.movie);
        Play p = play("leave-speed", movie, std::string(c.keys) + "3 Esc\n", "", "", false);
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        std::vector<uint8_t> audio = ffmpegAudio(movie);
        const std::vector<uint8_t>& wav = p.wav.data;
        size_t n = std::min(wav.size(), audio.size());
        size_t run = size_t(std::mismatch(wav.begin(), wav.begin() + long(n), audio.begin()).first - wav.begin());
        EXPECT_NEAR(double(run), c.bytes, 1500) << c.movie << " " << c.keys;
        EXPECT_TRUE(silence(wav.begin() + long(run), wav.end()))
            << c.movie << " " << c.keys << ": " << wav.size() - run << " bytes after the first " << run;
    }
}

// The card's gain at master level L (both sides) with the voice at its reset level, in 1/65536:
// 4 dB a level from the reset level 4. A sample through it: its distance from 128 times the
// gain, rounded to the nearest step, held within 0 to 255.
uint32_t masterGain(int level) { return uint32_t(std::lround(65536 * std::pow(10.0, (level - 4) * 4 / 20.0))); }
uint8_t through(uint8_t sample, uint32_t gain) {
    double v = std::floor(128 + (sample - 128) * double(gain) / 65536 + 0.5);
    return uint8_t(std::clamp(v, 0.0, 255.0));
}

// + three times and - once while the movie plays, half a second apart: the volume read back at
// start-up is the master's reset level 4; the steps of 16 take it to levels 5, 5, 6 and back to
// 5, and every sample the card played is the movie's through the gain of the level in force
// when it was played. The stretches begin where the keys were pressed. A card of version 2.01
// has no mixer: it plays the movie's samples as they are, whatever the keys.
TEST_F(Player, VolumeKeysStepTheLevelOfTheSoundPlayed) {
    std::string movie = path("quiet.avi");
    std::vector<uint8_t> audio = ffmpegAudio(movie);
    ASSERT_EQ(audio.size(), 4u * 11025);
    const std::string keys = "1 +\n1.5 +\n2 +\n2.5 -\n5 Esc\n";

    Play p = play("volume-keys", movie, keys, "", "", false);
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    ASSERT_GE(p.wav.data.size(), audio.size());
    const std::vector<uint32_t> gains = {masterGain(4), masterGain(5), masterGain(6), masterGain(5)};
    std::vector<size_t> starts = {0};
    size_t explained = 0;
    for (; explained < audio.size(); ++explained) {
        uint8_t got = p.wav.data[explained], in = audio[explained];
        if (got == through(in, gains[starts.size() - 1])) continue;
        if (starts.size() < gains.size() && got == through(in, gains[starts.size()])) {
            starts.push_back(explained);
            continue;
        }
        break;
    }
    EXPECT_EQ(explained, audio.size()) << "sample " << explained << " of stretch " << starts.size() - 1 << " is "
                                       << int(p.wav.data[explained]) << " for " << int(audio[explained]);
    ASSERT_EQ(starts.size(), gains.size());
    EXPECT_TRUE(silence(p.wav.data.begin() + long(audio.size()), p.wav.data.end()));
    // The keys at 1, 2 and 2.5 s changed the level (the one at 1.5 s stayed within level 5).
    const double rate = p.wav.rate;
    EXPECT_GT(starts[1], 0.9 * rate);
    EXPECT_LE(starts[1], 1.0 * rate);
    EXPECT_NEAR(double(starts[2] - starts[1]), 1.0 * rate, 60);
    EXPECT_NEAR(double(starts[3] - starts[2]), 0.5 * rate, 60);
    // Louder by the gain: in the loudest stretch the sound spreads 2.5 times as far from 128.
    auto spread = [&](const std::vector<uint8_t>& v, size_t from, size_t to) {
        int lo = 255, hi = 0;
        for (size_t i = from; i < to; ++i) lo = std::min(lo, int(v[i])), hi = std::max(hi, int(v[i]));
        return hi - lo;
    };
    EXPECT_NEAR(double(spread(p.wav.data, starts[2], starts[3])) / spread(audio, starts[2], starts[3]), 2.51, 0.05);

    Play old = play("volume-keys-2.01", movie, keys, "sound.version=2.01", "", false);
    ASSERT_EQ(old.run.status, 0) << old.run.out;
    expectWholeSound(old.wav, audio, "version 2.01");
}

// Sound stored 2 s ahead of its pictures, from the CD-ROM drive: every frame appears in order
// within a frame's time of its sound, and the sound is whole.
TEST_F(Player, FromTheCdromSoundStoredAheadKeepsEveryFrameInTime) {
    std::string movie = path("preload.avi");
    std::string cd = e2e::freshDir("cdrom-preload");
    ASSERT_EQ(e2e::sh("cp '" + movie + "' " + cd + "/PRELOAD.AVI").status, 0);
    std::vector<Picture> frames = ffmpegPictures(movie, 80, 60);
    ASSERT_EQ(frames.size(), 60u);
    Play p = play("preload-cd", "D:\\PRELOAD.AVI", "6 Esc\n", "cdrom=" + cd);
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    expectEveryFrameInTime(timeline(p, frames, kSmallX, kSmallY, 5), 60, 735, p.wav.rate, 1 / 15.0, "preload.avi");
    expectWholeSound(p.wav, ffmpegAudio(movie), "preload.avi from the CD-ROM");
}

// After a seek the sound resumes at the chunk of the frame shown, on a movie whose frames each
// begin a 735-byte chunk: a chunk early would replay the previous frame's sound and leave every
// later frame late.
TEST_F(Player, AfterASeekTheSoundResumesAtTheChunkOfTheFrameShown) {
    std::string movie = path("chunk735.avi");
    e2e::Result sizes = e2e::sh("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 '" + movie + "'");
    std::istringstream in(sizes.out);
    int chunks = 0;
    for (long n; in >> n; ++chunks) ASSERT_EQ(n, 735) << "fixture";
    ASSERT_EQ(chunks, 60) << "fixture";
    auto frames = ffmpegPictures(movie, 80, 60);
    Play p = play("seek735", movie, "0.6 Right\n0.9 Enter\n5 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    int after = frameAt(timeline(p, frames, kSmallX, kSmallY, 5), 0.85);
    ASSERT_GE(after, 15);
    std::vector<uint8_t> audio = ffmpegAudio(movie);
    size_t chunk = size_t(after) * 735;
    ASSERT_LT(chunk + 512, audio.size());
    auto resumed = std::search(p.wav.data.begin(), p.wav.data.end(), audio.begin() + long(chunk),
                               audio.begin() + long(chunk) + 512);
    ASSERT_NE(resumed, p.wav.data.end()) << "the sound of frame " << after << " was not played";
    size_t m = size_t(resumed - p.wav.data.begin());
    EXPECT_GT(m, 4000u);
    // Up to the seek the sound from the movie's start, nothing between, then from that chunk on.
    EXPECT_TRUE(std::equal(p.wav.data.begin(), resumed, audio.begin())) << "first " << m << " bytes";
    std::vector<uint8_t> rest(resumed, p.wav.data.end());
    expectWholeSound({p.wav.rate, 1, 8, rest}, std::vector<uint8_t>(audio.begin() + long(chunk), audio.end()), "after the seek");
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
        {path("wide.avi"), "", {"Can not play AVI files with pictures of 8200 x 4 pixels (at most 8192 x 8192).\n",
                                "ERROR: Unable to open movie"}, 1},
        {path("missing.avi"), "", {"No frames recorded.  Deleting empty movie file and exitting.\n"}, 0},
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

// Every byte of the movie's sound, from the first to the last, at frame rates whose frames
// begin inside a chunk, also with the card on a line of the second interrupt controller
// (whose handler must end the interrupt there too, or the sound stalls after its first part).
TEST_F(Player, SoundIsExactFromTheFirstByteToTheLast) {
    const struct {
        const char* movie;
        int frames;
        const char* options;
        const char* env;
    } cases[] = {
        {"noise5.avi", 10, "", ""},
        {"noise10.avi", 20, "", ""},
        {"noise15.avi", 45, "", ""},
        {"noise25.avi", 50, "", ""},
        {"noise15.avi", 45, "sound=220,11,1", "BLASTER='A220 I11 D1'"},
    };
    for (auto& c : cases) {
        std::string movie = path(c.movie);
        Play p = play("exact", movie, "5 Esc\n", c.options, c.env);
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        EXPECT_EQ(p.wav.rate, 1000000 / (1000000 / 22050)) << c.movie;   // the card's nearest rate
        expectWholeSound(p.wav, ffmpegAudio(movie), std::string(c.movie) + " " + c.options);
        auto shown = framesShown(p.screens, ffmpegPictures(movie, 80, 60), kSmallX, kSmallY, 5);
        ASSERT_FALSE(shown.empty()) << c.movie;
        EXPECT_EQ(shown.back(), c.frames - 1) << c.movie;
    }
}

// A movie whose index is missing or cut short (a recording cut off, a copy cut short): the
// player says once that it rebuilt the index from the movie's chunks, and plays every chunk
// the file holds whole, picture and sound, as ffmpeg decodes them from the whole movie.
TEST_F(Player, AMovieWithoutAWholeIndexPlaysEveryWholeChunk) {
    using Bytes = std::vector<uint8_t>;
    auto u32 = [](const Bytes& b, size_t o) {
        return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24);
    };
    auto at = [](const Bytes& b, const char* tag, size_t from = 0) {
        for (size_t o = from; o + 4 <= b.size(); ++o)
            if (!std::memcmp(&b[o], tag, 4)) return o;
        return std::string::npos;
    };
    const struct {
        const char* name;
        const char* movie;
        int width, height;
        double cut;        // where the copy ends: a fraction of the movie data, or past the index's start
        bool zeroSizes;    // RIFF and movi sizes 0, as a recording that never wrote them
    } cases[] = {
        {"no index", "noise15raw.avi", 80, 60, -1, false},
        {"index cut short", "noise15raw.avi", 80, 60, -0.4, false},
        {"last chunk cut", "noise15raw.avi", 80, 60, 0.7, false},
        {"sizes zero", "noise15raw.avi", 80, 60, 0.55, true},
        {"block codec, no index", "noise15.avi", 80, 60, -1, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string movie = path(c.movie);
        Bytes f = e2e::readBytes(movie);
        size_t movi = at(f, "movi") + 4, idx = at(f, "idx1", movi);
        ASSERT_NE(idx, std::string::npos);
        size_t end = c.cut < 0 ? idx + size_t(-c.cut * double(u32(f, idx + 4))) : movi + size_t(c.cut * double(idx - movi));
        if (c.cut == -1) end = idx;
        Bytes cut(f.begin(), f.begin() + long(end));
        if (c.zeroSizes) {
            std::memset(&cut[4], 0, 4);
            std::memset(&cut[movi - 8], 0, 4);
        }
        // What the copy holds whole.
        int frames = 0;
        size_t sound = 0;
        for (size_t o = movi; o + 8 <= cut.size();) {
            uint32_t size = u32(cut, o + 4);
            if (o + 8 + size > cut.size() || !std::memcmp(&cut[o], "idx1", 4)) break;
            if (!std::memcmp(&cut[o], "00d", 3)) ++frames;
            if (!std::memcmp(&cut[o], "01wb", 4)) sound += size;
            o += 8 + size + (size & 1);
        }
        ASSERT_GT(frames, 5);
        std::string copy = movie + ".cut.avi";
        {
            std::ofstream out(copy, std::ios::binary);
            out.write(reinterpret_cast<const char*>(cut.data()), long(cut.size()));
        }
        Play p = play("noindex", copy, "6 Esc\n");
        EXPECT_EQ(p.run.status, 0) << p.run.out;
        const std::string said = "WARNING: Movie [" + copy + "] has no whole index.  Rebuilt it from the movie's chunks.\n";
        size_t first = p.run.out.find(said);
        EXPECT_NE(first, std::string::npos) << p.run.out;
        EXPECT_EQ(p.run.out.find(said, first + 1), std::string::npos) << p.run.out;
        auto shown = framesShown(p.screens, ffmpegPictures(movie, c.width, c.height), kSmallX, kSmallY, 5);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), 0);
        EXPECT_EQ(shown.back(), frames - 1);
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        std::vector<uint8_t> audio = ffmpegAudio(movie);
        ASSERT_GE(audio.size(), sound);
        audio.resize(sound);
        expectWholeSound(p.wav, audio, c.name);
    }
}

// After a seek the sound starts again with the chunk during which the frame shown begins (up
// to one chunk early) and runs to the end of the movie's sound.
TEST_F(Player, AfterASeekTheSoundRestartsWithTheChunkOfTheFrameShown) {
    std::string movie = path("noise15raw.avi");   // every frame a key frame: the seek shows its frame
    auto frames = ffmpegPictures(movie, 80, 60);
    Play p = play("seek-sound", movie, "0.6 Right\n0.9 Enter\n5 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    auto line = timeline(p, frames, kSmallX, kSmallY, 5);
    int before = frameAt(line, 0.6), after = frameAt(line, 0.85);
    // Right steps the frame the engine reached, which the screen shows at its next refresh.
    ASSERT_GT(before, 0);
    ASSERT_GE(after, before + 15);
    ASSERT_LE(after, before + 16);
    std::vector<uint8_t> audio = ffmpegAudio(movie);
    const uint32_t bytesPerFrame = (22050 / 1000) * 66666 / 1000;   // 1466: where a frame's sound begins
    size_t chunk = size_t(after) * bytesPerFrame / 1024 * 1024;
    ASSERT_LT(chunk + 512, audio.size());
    // The played sound: the start of the movie up to the seek, then the rest from that chunk.
    auto resumed = std::search(p.wav.data.begin(), p.wav.data.end(), audio.begin() + long(chunk),
                               audio.begin() + long(chunk) + 512);
    ASSERT_NE(resumed, p.wav.data.end()) << "the sound from byte " << chunk << " was not played";
    size_t m = size_t(resumed - p.wav.data.begin());
    EXPECT_GT(m, 10000u);
    EXPECT_TRUE(std::equal(p.wav.data.begin(), resumed, audio.begin())) << "first " << m << " bytes";
    std::vector<uint8_t> rest(resumed, p.wav.data.end());
    expectWholeSound({22050, 1, 8, rest}, std::vector<uint8_t>(audio.begin() + long(chunk), audio.end()), "after the seek");

    // Paused and played again, a movie with few key frames goes on from the frame on the
    // screen: the sound restarting up to one chunk early does not take the picture back to the
    // key frame before it.
    std::string sparse = path("noise15.avi");
    Play q = play("pause-play", sparse, "0.7 Enter\n1.0 Enter\n5 Esc\n");
    ASSERT_EQ(q.run.status, 0) << q.run.out;
    auto again = timeline(q, ffmpegPictures(sparse, 80, 60), kSmallX, kSmallY, 5);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back().frame, 44);
    for (size_t i = 1; i < again.size(); ++i)
        EXPECT_GT(again[i].frame, again[i - 1].frame) << "at " << again[i].at << " s";
}

// Sound that the start-up fill takes whole is played, and the picture runs to its end.
TEST_F(Player, ShortSoundsArePlayedWhole) {
    for (const char* name : {"short3.avi", "short1.avi"}) {
        std::string movie = path(name);
        Play p = play("short", movie, "3 Esc\n");
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        expectWholeSound(p.wav, ffmpegAudio(movie), name);
        auto line = timeline(p, ffmpegPictures(movie, 80, 60), kSmallX, kSmallY, 5);
        ASSERT_FALSE(line.empty()) << name;
        EXPECT_EQ(line.back().frame, 14) << name;
        EXPECT_NEAR(line.back().at, 14.0 / 15, 0.12) << name;
    }
}

// When the picture outlasts the sound, the timer keeps its frame rate to the end; when the
// sound outlasts the picture, the movie ends after its last sample.
TEST_F(Player, PictureAndSoundOfDifferentLengthsBothPlayOut) {
    std::string longer = path("pic4snd1.avi");
    Play p = play("pic4snd1", longer, "6 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    expectWholeSound(p.wav, ffmpegAudio(longer), "1 s of sound");
    auto line = timeline(p, ffmpegPictures(longer, 80, 60), kSmallX, kSmallY, 5);
    for (double t : {0.5, 1.5, 2.0, 3.0, 3.8}) EXPECT_NEAR(frameAt(line, t), 15 * t, 1.5) << "at " << t << " s";
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back().frame, 59);
    EXPECT_NEAR(line.back().at, 59.0 / 15, 0.12);

    // Paused past the end of the sound and played again: the timer goes on from that frame.
    Play again = play("pic4snd1-again", longer, "2 Enter\n2.5 Enter\n6 Esc\n");
    ASSERT_EQ(again.run.status, 0) << again.run.out;
    line = timeline(again, ffmpegPictures(longer, 80, 60), kSmallX, kSmallY, 5);
    int paused = frameAt(line, 2.4);
    EXPECT_NEAR(paused, 30, 1.5);
    EXPECT_NEAR(frameAt(line, 3.0), paused + 7.5, 1.5);
    EXPECT_NEAR(frameAt(line, 3.5), paused + 15, 1.5);

    std::string shorter = path("pic3snd32.avi");
    Play q = play("pic3snd32", shorter, "6 Esc\n");
    ASSERT_EQ(q.run.status, 0) << q.run.out;
    expectWholeSound(q.wav, ffmpegAudio(shorter), "3.2 s of sound under 3 s of picture");
}

// From the CD-ROM drive the movie shows the same frames at the same times as from the hard
// disk, within a frame, and plays the same sound, without a silent part.
TEST_F(Player, FromTheCdromTheMoviePlaysInTimeWithAllItsSound) {
    const struct {
        const char* movie;
        int frames, rate;
        int width, height;
    } cases[] = {{"noise15.avi", 45, 15, 80, 60}, {"noise5.avi", 10, 5, 80, 60}, {"cd24.avi", 96, 24, 160, 120}};
    for (auto& c : cases) {
        std::string movie = path(c.movie);
        std::string cd = e2e::freshDir("cdrom");
        ASSERT_EQ(e2e::sh("cp '" + movie + "' " + cd + "/CDMOVIE.AVI").status, 0);
        auto frames = ffmpegPictures(movie, c.width, c.height);
        // Centred on (320, 220) of the 640x480 screen.
        const int x = 320 - c.width / 2, y = 220 - c.height / 2;
        std::string keys = std::to_string(c.frames / c.rate + 1) + " Esc\n";
        Play disk = play("from-disk", movie, keys);
        Play rom = play("from-cd", "D:\\CDMOVIE.AVI", keys, "cdrom=" + cd);
        ASSERT_EQ(rom.run.status, 0) << rom.run.out;
        std::vector<uint8_t> audio = ffmpegAudio(movie);
        expectWholeSound(disk.wav, audio, std::string(c.movie) + " from the hard disk");
        expectWholeSound(rom.wav, audio, std::string(c.movie) + " from the CD-ROM");
        auto a = timeline(disk, frames, x, y, 5), b = timeline(rom, frames, x, y, 5);
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(b.back().frame, c.frames - 1) << c.movie;
        double end = double(c.frames) / c.rate + 0.2;
        for (double t = 0.05; t < end; t += 0.05)
            EXPECT_LE(std::abs(frameAt(a, t) - frameAt(b, t)), 1) << c.movie << " at " << t << " s";
    }
}

// A disc image made by xorriso from a folder of movies (long and lower-case names among them)
// plays from D: exactly as the folder given as cdrom=DIR does: the same screens at the same
// virtual times and the same sound, with or without a drive speed; without one, that is every
// frame and the whole sound as ffmpeg decodes them.
TEST_F(Player, FromADiscImageTheMoviesPlayAsFromTheFolder) {
    const struct {
        const char* movie;
        const char* onDisc;    // its name in the folder and on the image
        const char* dosName;   // the name it is played by
        int frames, rate, width, height;
        const char* speed;
    } cases[] = {
        {"noise15.avi", "NOISE15.AVI", "D:\\NOISE15.AVI", 45, 15, 80, 60, "0"},
        {"cd24.avi", "clip.avi", "D:\\CLIP.AVI", 96, 24, 160, 120, "2"},
        {"noise5.avi", "A Long Movie Name.avi", "D:\\a long movie name.avi", 10, 5, 80, 60, "0"},
        {"noise5.avi", "Our Movies/Night Sky.avi", "D:/our movies/NIGHT SKY.AVI", 10, 5, 80, 60, "4"},
    };
    std::string cd = e2e::freshDir("disc-folder");
    ASSERT_EQ(e2e::sh("mkdir -p '" + cd + "/Our Movies'").status, 0);
    for (auto& c : cases) ASSERT_EQ(e2e::sh("cp '" + path(c.movie) + "' '" + cd + "/" + c.onDisc + "'").status, 0);
    std::string iso = e2e::freshDir("disc-image") + "/movies.iso";
    e2e::Result made = e2e::sh("xorriso -no_rc -report_about SORRY -outdev " + iso + " -map " + cd + " / -commit");
    ASSERT_EQ(made.status, 0) << made.out;
    for (auto& c : cases) {
        std::string what = std::string(c.dosName) + " at speed " + c.speed;
        std::string keys = std::to_string(c.frames / c.rate + 2) + " Esc\n";
        Play folder = play("disc-from-folder", c.dosName, keys, "cdrom=" + cd + " cdrom.speed=" + c.speed);
        Play image = play("disc-from-image", c.dosName, keys, "cdrom=" + iso + " cdrom.speed=" + c.speed);
        ASSERT_EQ(folder.run.status, 0) << what << ": " << folder.run.out;
        ASSERT_EQ(image.run.status, 0) << what << ": " << image.run.out;
        EXPECT_EQ(image.times, folder.times) << what;
        ASSERT_EQ(image.screens.size(), folder.screens.size()) << what;
        for (size_t i = 0; i < image.screens.size(); ++i)
            ASSERT_TRUE(e2e::readPng(image.screens[i]).rgb == e2e::readPng(folder.screens[i]).rgb) << what << ": screen " << i;
        EXPECT_TRUE(image.wav.data == folder.wav.data) << what;
        // What both showed and played is the movie as ffmpeg decodes it (at a drive speed the
        // reads' time decides how much of it plays before the end of the key script).
        if (std::string(c.speed) != "0") continue;
        expectWholeSound(image.wav, ffmpegAudio(path(c.movie)), what);
        auto line = timeline(image, ffmpegPictures(path(c.movie), c.width, c.height), 320 - c.width / 2,
                             220 - c.height / 2, 5);
        ASSERT_FALSE(line.empty()) << what;
        EXPECT_EQ(line.front().frame, 0) << what;
        EXPECT_EQ(line.back().frame, c.frames - 1) << what;
    }
}

// Where a FourCC first (or last) appears in a file, -1 when it does not.
long findCode(const std::vector<uint8_t>& bytes, const char* code, bool last) {
    long found = -1;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], code, 4) == 0) {
            found = long(i);
            if (!last) break;
        }
    return found;
}

// The CD-ROM drive's speed on a small and a large movie. Every drive plays all the sound; the
// first picture comes when the drive can have read what it needs (the directory, the headers,
// the index and the first frame, each seek at its speed); every frame shown is the movie's,
// in order. Both movies need less than a single-speed drive reads (26 and 108 KB a second of
// its 150 KiB), and the read-ahead reads each part of the file once, in order, so every drive
// shows every frame; a slower one shows them later, the sound starting when the read-ahead
// holds what the card's buffer and queue take.
TEST_F(Player, FromTheCdromEachSpeedReadsInItsTimeAndPlaysAllTheSound) {
    const struct {
        const char* movie;
        int width, height;
    } movies[] = {{"drive160.avi", 160, 120}, {"drive640.avi", 640, 480}};
    for (auto& c : movies) {
        const std::string movie = path(c.movie);
        std::string cd = e2e::freshDir("cdrom-speed");
        ASSERT_EQ(e2e::sh("cp '" + movie + "' " + cd + "/MOVIE.AVI").status, 0);
        // What the screen shows of each frame: a 640 x 480 picture is placed 20 rows up.
        const int top = std::max(0, c.height / 2 - 220);
        const int x = std::max(0, 320 - c.width / 2), y = std::max(0, 220 - c.height / 2);
        std::vector<Picture> frames;
        for (auto& f : ffmpegPictures(movie, c.width, c.height)) {
            int rows = std::min(480, c.height - top);
            Picture pic{c.width, rows, std::vector<uint8_t>(size_t(c.width) * rows * 3)};
            std::memcpy(pic.rgb.data(), &f.rgb[size_t(top) * c.width * 3], pic.rgb.size());
            frames.push_back(pic);
        }
        ASSERT_EQ(frames.size(), 45u) << c.movie;
        // The least the drive reads before the first picture, in whole sectors.
        std::vector<uint8_t> bytes = e2e::readBytes(movie);
        long movi = findCode(bytes, "movi", false), idx1 = findCode(bytes, "idx1", true);
        ASSERT_GT(movi, 0);
        ASSERT_GT(idx1, movi);
        auto sectorsOf = [](long n) { return (n + 2047) / 2048; };
        long firstFrame = videoPacketSizes(movie).at(0);
        long sectors = 1 + sectorsOf(movi) + sectorsOf(long(bytes.size()) - idx1) + sectorsOf(firstFrame);

        const std::vector<uint8_t> audio = ffmpegAudio(movie);
        std::map<int, size_t> shown;
        std::map<int, double> lastAt;
        for (int speed : {0, 1, 2, 8}) {
            const std::string what = std::string(c.movie) + " at " + std::to_string(speed) + "x";
            Play p = play("cd-speed", "D:\\MOVIE.AVI", "12 Esc\n", "cdrom=" + cd + " cdrom.speed=" + std::to_string(speed));
            ASSERT_EQ(p.run.status, 0) << what << ": " << p.run.out;
            expectWholeSound(p.wav, audio, what);
            auto line = timeline(p, frames, x, y, 5);
            ASSERT_FALSE(line.empty()) << what;
            for (size_t i = 1; i < line.size(); ++i) EXPECT_LT(line[i - 1].frame, line[i].frame) << what;
            EXPECT_EQ(line.front().frame, 0) << what;
            shown[speed] = line.size();
            lastAt[speed] = line.back().at;
            EXPECT_EQ(line.size(), frames.size()) << what;
            if (speed == 0) continue;
            // Two seeks at least (to the directory, then to the movie) and every sector.
            double seek = 0.1 + 0.3 / speed, sector = 1.0 / (75 * speed);
            double least = 2 * seek + double(sectors) * sector;
            EXPECT_GE(line.front().at, least) << what;
            EXPECT_LT(line.front().at, least + 3 * seek + 32 * sector) << what;
        }
        EXPECT_GT(lastAt[1], lastAt[2]) << c.movie;
        EXPECT_GT(lastAt[2], lastAt[8]) << c.movie;
        EXPECT_GT(lastAt[8], lastAt[0]) << c.movie;
        std::printf("%s: frames shown at 1x %zu, 2x %zu, 8x %zu of %zu; the last at %.2f, %.2f, %.2f s\n", c.movie,
                    shown[1], shown[2], shown[8], frames.size(), lastAt[1], lastAt[2], lastAt[8]);
    }
}

// A movie that needs more than the drive reads: the double-speed drive drops frames, never the
// sound (the sound is read first while the card's slots have room, and the picture, read from
// what the read-ahead holds, is what falls behind); the 8x drive shows every one.
TEST_F(Player, FromASlowCdromTheFramesAreDroppedAndAllTheSoundPlays) {
    const std::string movie = path("drive339.avi");
    std::string cd = e2e::freshDir("cdrom-slow");
    ASSERT_EQ(e2e::sh("cp '" + movie + "' " + cd + "/MOVIE.AVI").status, 0);
    auto frames = ffmpegPictures(movie, 120, 90);
    ASSERT_EQ(frames.size(), 150u);
    const std::vector<uint8_t> audio = ffmpegAudio(movie);
    std::map<int, size_t> shown;
    for (int speed : {2, 8}) {
        const std::string what = "at " + std::to_string(speed) + "x";
        Play p = play("cd-slow", "D:\\MOVIE.AVI", "30 Esc\n", "cdrom=" + cd + " cdrom.speed=" + std::to_string(speed));
        ASSERT_EQ(p.run.status, 0) << what << ": " << p.run.out;
        expectWholeSound(p.wav, audio, what);
        auto line = timeline(p, frames, 320 - 60, 220 - 45, 5);
        ASSERT_FALSE(line.empty()) << what;
        for (size_t i = 1; i < line.size(); ++i) EXPECT_LT(line[i - 1].frame, line[i].frame) << what;
        shown[speed] = line.size();
    }
    std::printf("frames shown at 2x %zu, 8x %zu of %zu\n", shown[2], shown[8], frames.size());
    EXPECT_LT(shown[2], shown[8]);
    EXPECT_EQ(shown[8], frames.size());
}

// The named machines play the same 320 x 240 movie from the hard disk: every frame, each in
// time with the sound, and the whole sound on each; the 386's plain VGA shows it on a 320 x 200
// screen of 8 bits, the others on a 640 x 480 screen of 15 bits. A key given beside the name
// overrides the machine's.
TEST_F(Player, EachNamedMachinePlaysTheMovieWholeOnItsOwnScreen) {
    const std::string movie = path("machine320.avi");
    auto frames = ffmpegPictures(movie, 320, 240);
    ASSERT_EQ(frames.size(), 45u);
    const std::vector<uint8_t> audio = ffmpegAudio(movie);
    std::vector<Shown> pentium;
    for (const char* name : {"pentium", "486", "386"}) {
        Play p = play(std::string("machine-") + name, movie, "6 Esc\n", std::string("machine=") + name);
        ASSERT_EQ(p.run.status, 0) << name << ": " << p.run.out;
        expectWholeSound(p.wav, audio, name);
        ASSERT_FALSE(p.screens.empty()) << name;
        e2e::Image screen = e2e::readPng(p.screens.back());
        if (std::string(name) != "386") {
            EXPECT_EQ(screen.width, 640) << name;
            EXPECT_EQ(screen.height, 480) << name;
            auto line = timeline(p, frames, 160, 100, 5);
            expectEveryFrameInTime(line, frames.size(), 11025.0 / 15, p.wav.rate, 1.0 / 15, name);
            if (std::string(name) == "pentium") pentium = line;
            continue;
        }
        // Mode 13h: the movie's colours through the colour cube, so the pictures are told by
        // their times: one a frame, each within a frame's time of the Pentium's.
        EXPECT_EQ(screen.width, 320);
        EXPECT_EQ(screen.height, 200);
        ASSERT_EQ(p.times.size(), frames.size());
        ASSERT_EQ(pentium.size(), frames.size());
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_NEAR(p.times[i] - p.times[0], pentium[i].at - pentium[0].at, 1.0 / 15) << "386: frame " << i;
    }
    // The 386 with a VESA card of 1 MiB: the card given wins, and shows its screen.
    Play mixed = play("machine-386-vesa", movie, "1 Esc\n", "adapter=vesa vram=1024 machine=386");
    ASSERT_EQ(mixed.run.status, 0) << mixed.run.out;
    ASSERT_FALSE(mixed.screens.empty());
    EXPECT_EQ(e2e::readPng(mixed.screens.front()).width, 640);
}

// The named machines play the same movie from their CD-ROM drives: the whole sound and every
// frame on each (41 KB a second, less than the 386's single-speed drive reads), the slower
// drive's later.
TEST_F(Player, EachNamedMachineFromItsCdromShowsWhatItsDriveAllows) {
    const std::string movie = path("machine320.avi");
    std::string cd = e2e::freshDir("cdrom-machines");
    ASSERT_EQ(e2e::sh("cp '" + movie + "' " + cd + "/MOVIE.AVI").status, 0);
    auto frames = ffmpegPictures(movie, 320, 240);
    const std::vector<uint8_t> audio = ffmpegAudio(movie);
    std::map<std::string, size_t> shown;
    std::map<std::string, double> lastAt;
    for (const char* name : {"386", "486", "pentium"}) {
        Play p = play(std::string("cd-machine-") + name, "D:\\MOVIE.AVI", "12 Esc\n", std::string("machine=") + name + " cdrom=" + cd);
        ASSERT_EQ(p.run.status, 0) << name << ": " << p.run.out;
        expectWholeSound(p.wav, audio, name);
        ASSERT_FALSE(p.times.empty()) << name;
        lastAt[name] = p.times.back();
        if (std::string(name) != "386") {
            auto line = timeline(p, frames, 160, 100, 5);
            shown[name] = line.size();
            for (size_t i = 1; i < line.size(); ++i) EXPECT_LT(line[i - 1].frame, line[i].frame) << name;
            continue;
        }
        // The 386's 8-bit screen shows the pictures through the colour cube: they are told by
        // their count, leaving out the blank screen of the mode set while the drive still reads
        // the first frame.
        size_t pictures = 0;
        for (auto& file : p.screens) {
            e2e::Image screen = e2e::readPng(file);
            bool blank = true;
            for (int y = 0; y < screen.height && blank; ++y)
                for (int x = 0; x < screen.width && blank; ++x) blank = std::memcmp(screen.at(x, y), screen.at(0, 0), 3) == 0;
            if (!blank) ++pictures;
        }
        shown[name] = pictures;
    }
    std::printf("frames shown: 386 %zu, 486 %zu, pentium %zu of %zu; the last at %.2f, %.2f, %.2f s\n", shown["386"],
                shown["486"], shown["pentium"], frames.size(), lastAt["386"], lastAt["486"], lastAt["pentium"]);
    for (const char* name : {"386", "486", "pentium"}) EXPECT_EQ(shown[name], frames.size()) << name;
    EXPECT_GT(lastAt["386"], lastAt["486"]);
    EXPECT_GT(lastAt["486"], lastAt["pentium"]);
}

// Movies whose frames are larger than 64 512 bytes: every compressed frame is decoded; a
// picture larger than the screen shows its middle, placed as a 640x480 screen centres it, and
// nothing else. Each screen is compared with ffmpeg's decoding in the rows the screen shows.
TEST_F(Player, LargePicturesAreDecodedAndShowTheirPartThatFits) {
    const struct {
        const char* movie;
        int w, h, left, top;   // the picture's columns and rows from which the screen shows 640x480
        int frames;
    } cases[] = {
        {"mandel.avi", 640, 480, 0, 20, 30},   // placed at y = 220 - 240 = -20
        {"big800.avi", 800, 600, 80, 80, 15},  // at (-80, -80)
    };
    for (auto& c : cases) {
        std::string movie = path(c.movie);
        std::vector<long> sizes = videoPacketSizes(movie);
        if (std::string(c.movie) == "mandel.avi") {
            EXPECT_GT(std::count_if(sizes.begin(), sizes.end(), [](long n) { return n > 64512; }), 20) << "fixture";
        }
        std::vector<Picture> visible;
        for (auto& f : ffmpegPictures(movie, c.w, c.h)) {
            int rows = std::min(480, c.h - c.top);
            Picture pic{640, rows, std::vector<uint8_t>(size_t(640) * rows * 3)};
            for (int y = 0; y < rows; ++y)
                std::memcpy(&pic.rgb[size_t(y) * 640 * 3], &f.rgb[(size_t(y + c.top) * c.w + c.left) * 3], 640 * 3);
            visible.push_back(pic);
        }
        ASSERT_EQ(int(visible.size()), c.frames) << c.movie;
        Play p = play("large", movie, "4 Esc\n");
        ASSERT_EQ(p.run.status, 0) << p.run.out;
        auto shown = framesShown(p.screens, visible, 0, 0, 5);
        EXPECT_EQ(int(shown.size()), c.frames) << c.movie;
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << c.movie;
        // Below the picture's last row the screen stays as it was before the first frame:
        // nothing of the picture landed there.
        e2e::Image first = e2e::readPng(p.screens.front()), last = e2e::readPng(p.screens.back());
        ASSERT_FALSE(first.empty() || last.empty());
        bool same = true;
        for (int y = visible[0].height; y < 480 && same; ++y)
            same = std::memcmp(first.at(0, y), last.at(0, y), 640 * 3) == 0;
        EXPECT_TRUE(same) << c.movie;
    }
}

// The README's ffmpeg line, run as it stands on a wide source with compressed stereo sound
// (1920 x 800, AAC at 48 kHz): the movie it makes plays whole, every frame and every sample.
TEST(Readme, TheExampleFfmpegLineMakesAMovieThatPlaysWhole) {
    std::ifstream readme(VCR_SOURCE_DIR "/README.md");
    std::string line, example;
    while (std::getline(readme, line))
        if (line.rfind("    ffmpeg -i clip.mp4 ", 0) == 0) example = line.substr(4);
    ASSERT_FALSE(example.empty()) << "no example line in README.md";
    std::string dir = e2e::freshDir("readme-example");
    ASSERT_EQ(e2e::sh("cd " + dir + " && ffmpeg -v error -y -f lavfi -i testsrc=size=1920x800:rate=24:duration=3 -f lavfi "
                      "-i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 -c:v mpeg4 -q:v 2 -c:a aac clip.mp4")
                  .status,
              0);
    e2e::Result made = e2e::sh("cd " + dir + " && " + example + " -v error -y");
    ASSERT_EQ(made.status, 0) << example << "\n" << made.out;
    std::string movie = dir + "/movie.avi";
    e2e::Result size = e2e::sh("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " + movie);
    ASSERT_EQ(size.out, "320,132\n");
    Play p = play("readme-play", movie, "6 Esc\n");
    ASSERT_EQ(p.run.status, 0) << p.run.out;
    expectWholeSound(p.wav, ffmpegAudio(movie), "the README's movie");
    auto frames = ffmpegPictures(movie, 320, 132);
    ASSERT_GE(frames.size(), 45u);   // 3 s at 15 frames a second
    auto shown = timeline(p, frames, 160, 220 - 66, 5);
    std::vector<int> order;
    for (const Shown& s : shown) order.push_back(s.frame);
    // Every picture of the movie, in order (a frame that repeats the one before is the same
    // picture on the screen).
    std::vector<int> all;
    for (size_t k = 0; k < frames.size(); ++k)
        if (k == 0 || frames[k].rgb != frames[k - 1].rgb) all.push_back(int(k));
    EXPECT_EQ(order, all);
}

// ./run.sh MOVIE.AVI without a terminal (a script, a launcher) plays the movie to its end and
// then ends by itself, as the demo does.
TEST(RunScript, PlaysAMovieOfOnesOwnToTheEndAndEndsWithoutATerminal) {
    std::string dir = e2e::freshDir("run-own-movie");
    std::string movie = dir + "/own.avi";
    ASSERT_EQ(e2e::sh("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15:duration=2 -f lavfi -i "
                      "sine=frequency=440:sample_rate=11025:duration=2 -c:v rawvideo -pix_fmt rgb555le -c:a pcm_u8 "
                      "-ac 1 '" + movie + "'")
                  .status,
              0);
    e2e::Result r = e2e::sh("mkdir -p " + dir + "/screens && VCR=" + kVcr +
                            " PC_OPTIONS='clock=fast display=none audio=none screens=" + dir +
                            "/screens' timeout 60 " VCR_SOURCE_DIR "/scripts/demo.sh '" + movie + "' </dev/null 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    auto frames = ffmpegPictures(movie, 160, 120);
    auto shown = framesShown(e2e::screenFiles(dir + "/screens"), frames, 240, 160, 5);
    ASSERT_FALSE(shown.empty()) << r.out;
    EXPECT_EQ(shown.back(), int(frames.size()) - 1);
}

} // namespace
