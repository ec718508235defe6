// The recorder end to end: the real vcr binary with the fast clock, the capture card's pattern
// or pictures and a sound input that never repeats; the recordings read back by ffprobe and
// ffmpeg and by a look at the file itself, the screens and the sound of the playback after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "pc/host/videosource.h"
#include "pc/video/font.h"
#include "tests/e2e/e2e.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = std::string(VCR_BINARY_DIR) + "/vcr";
constexpr int kRate = 10000;   // the card records at exactly this rate: its input is taken sample for sample

std::string builtIni() {
    std::ifstream in(kBuild + "/vcr.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test's own sound input: every sample different from its neighbours, no stretch repeated.
std::vector<uint8_t> soundInput(size_t n) {
    std::vector<uint8_t> s(n);
    uint32_t x = 0x12345678;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s[i] = uint8_t(x >> 24);
    }
    return s;
}

void writeWav(const std::string& path, const std::vector<uint8_t>& samples, int rate) {
    auto le = [](std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
    };
    std::string w = "RIFF";
    le(w, uint32_t(36 + samples.size()), 4);
    w += "WAVEfmt ";
    le(w, 16, 4), le(w, 1, 2), le(w, 1, 2), le(w, uint32_t(rate), 4), le(w, uint32_t(rate), 4), le(w, 1, 2), le(w, 8, 2);
    w += "data";
    le(w, uint32_t(samples.size()), 4);
    w.append(samples.begin(), samples.end());
    e2e::writeFile(path, w);
}

struct Rec {
    e2e::Result run;
    std::string dir, movie;
    std::vector<std::string> screens;
    e2e::Wav wav;
};

// Runs a copy of vcr with its own settings file ('ini'; none when empty) in a fresh directory.
// 'movie' is the argument (none when empty).
Rec record(const std::string& name, const std::string& keys, const std::string& options, const std::string& ini,
           const std::string& movie = "new.avi", const std::string& prefix = "", int seconds = 120) {
    Rec r;
    r.dir = e2e::freshDir("rec-" + name);
    // A DOS path ("C:\\...") is given as it stands; any other name lies in the test's directory.
    r.movie = movie.empty() ? "" : movie.rfind("C:", 0) == 0 ? movie : r.dir + "/" + movie;
    e2e::writeFile(r.dir + "/keys", keys);
    if (!ini.empty()) e2e::writeFile(r.dir + "/vcr.ini", ini);
    fs::copy_file(kBuild + "/vcr", r.dir + "/vcr");
    fs::permissions(r.dir + "/vcr", fs::perms::owner_all);
    std::string opts = "clock=fast display=none screens=" + r.dir + "/screens audio=wav:" + r.dir + "/out.wav keys=" +
                       r.dir + "/keys " + options;
    r.run = e2e::sh("mkdir -p " + r.dir + "/screens && cd " + r.dir + " && " + prefix + " PC_OPTIONS='" + opts +
                    "' timeout " + std::to_string(seconds) + " ./vcr " + (movie.empty() ? "" : "'" + r.movie + "'"));
    fs::remove(r.dir + "/vcr");   // the copy is large; what it made stays
    r.screens = e2e::screenFiles(r.dir + "/screens");
    r.wav = e2e::readWav(r.dir + "/out.wav");
    return r;
}

std::string iniWith(const std::string& audio, const std::string& video) {
    return "[audio]\n" + audio + "\n[video]\n" + video;
}
const std::string kCard = "PortBase=250\nInterrupt=10\nMemoryBase=C800\n";
const std::string kAudio = "SampleRate=" + std::to_string(kRate) + "\nNumChannels=1\nBitsPerSample=8\n";

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A 160 x 120 picture of RGB 5-5-5 words, top row first.
using Picture = std::vector<uint16_t>;

// The pattern's frame counter in the top row (two pixels a bit, bit 15 first).
uint32_t counterOf(const Picture& p) {
    uint32_t c = 0;
    for (int bit = 0; bit < 16; ++bit) c = c << 1 | (p[size_t(2 * bit)] == 0x7FFF ? 1 : 0);
    return c;
}
// Whether the picture is the card's view of the pattern: line i is source row 4i, pixel j
// source column 4j.
bool isPattern(const Picture& p, int input = 0) {
    uint32_t frame = counterOf(p);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            if (p[size_t(y) * 160 + size_t(x)] != pc::patternPixel(4 * x, 4 * y, frame, input)) return false;
    return true;
}

Picture fromTopDown555(const std::vector<uint8_t>& f) {
    Picture p(160 * 120);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint16_t(f[2 * i] | f[2 * i + 1] << 8);
    return p;
}
Picture fromBottomUp555(const uint8_t* f) {
    Picture p(160 * 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint8_t* s = f + size_t(119 - y) * 320 + size_t(x) * 2;
            p[size_t(y) * 160 + size_t(x)] = uint16_t(s[0] | s[1] << 8);
        }
    return p;
}
// The 160 x 120 picture at (240, 160) of a 640 x 480 screen (the PNG may be scaled), or at
// (0, 0) magnified 'factor' times.
Picture fromScreen(const e2e::Image& img, int factor = 1) {
    Picture p;
    if (img.empty() || img.width % 640 || img.height % 480) return p;
    int sx = img.width / 640, sy = img.height / 480;
    int x0 = factor == 1 ? 240 : 0, y0 = factor == 1 ? 160 : 0;
    p.resize(160 * 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint8_t* s = img.at((x0 + x * factor) * sx, (y0 + y * factor) * sy);
            p[size_t(y) * 160 + size_t(x)] = uint16_t((s[0] >> 3) << 10 | (s[1] >> 3) << 5 | (s[2] >> 3));
        }
    return p;
}

// The pattern counters the screens show, repeats collapsed; -1 for a screen without the pattern.
std::vector<long> screenCounters(const std::vector<std::string>& screens) {
    std::vector<long> out;
    for (const std::string& s : screens) {
        Picture p = fromScreen(e2e::readPng(s));
        long c = !p.empty() && isPattern(p) ? long(counterOf(p)) : -1;
        if (out.empty() || out.back() != c) out.push_back(c);
    }
    return out;
}

// The movie's video index entries as the file holds them: offset of the chunk header and size.
struct Entry {
    std::string code;
    uint32_t offset, size;
};
std::vector<Entry> indexOf(const std::vector<uint8_t>& b) {
    std::vector<Entry> out;
    size_t at = 12;   // the file's chunks: the header list, the movie list, the index
    while (at + 8 <= b.size() && std::memcmp(b.data() + at, "idx1", 4) != 0) at += 8 + u32(b, at + 4);
    if (at + 8 > b.size()) return out;
    uint32_t n = u32(b, at + 4) / 16;
    for (uint32_t i = 0; i < n && at + 8 + 16 * (i + 1) <= b.size(); ++i) {
        size_t e = at + 8 + 16 * i;
        out.push_back({std::string(reinterpret_cast<const char*>(b.data() + e), 4), u32(b, e + 8), u32(b, e + 12)});
    }
    return out;
}

// The video chunks of a recording of the pattern, in the file's order: each that holds a
// picture holds the card's view of the pattern, whose counter has advanced by the capture
// interval (two video frames) for each chunk since the last picture, an empty chunk standing for
// each frame skipped.
struct PatternFrames {
    std::vector<uint32_t> counters;   // of the chunks that hold a picture
    uint32_t frames = 0;              // video chunks, empty or not
    uint32_t empties = 0;
};
void readPatternFrames(const std::vector<uint8_t>& b, PatternFrames& f) {
    long last = -1;
    uint32_t emptiesSince = 0;
    for (const Entry& e : indexOf(b)) {
        if (e.code != "00db") continue;
        ++f.frames;
        if (e.size == 0) {
            ++emptiesSince;
            ++f.empties;
            continue;
        }
        ASSERT_EQ(e.size, 38400u);
        ASSERT_LE(size_t(e.offset) + 8 + 38400, b.size());
        Picture p = fromBottomUp555(b.data() + e.offset + 8);
        ASSERT_TRUE(isPattern(p)) << "frame " << f.frames;
        uint32_t c = counterOf(p);
        if (last >= 0) {
            EXPECT_EQ(c - uint32_t(last), 2 * (emptiesSince + 1)) << "frame " << f.frames;
        }
        last = c;
        emptiesSince = 0;
        f.counters.push_back(c);
    }
}

std::vector<uint8_t> ffmpegSound(const std::string& movie, e2e::Result* run = nullptr) {
    std::string raw = movie + ".u8";
    e2e::Result r = e2e::sh("ffmpeg -nostdin -v error -y -i '" + movie + "' -map 0:a -f u8 '" + raw + "'");
    if (run) *run = r;
    return e2e::readBytes(raw);
}

TEST(Recorder, PatternAndSoundAt15FramesASecondThenThePlayerPlaysThemBack) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 20);
    std::string dir = e2e::freshDir("rec-input");
    writeWav(dir + "/in.wav", input, kRate);
    std::string ini = iniWith(kAudio, kCard + "FrameRate=15\n");
    // Seven seconds: more sound blocks than the player queues before it starts.
    Rec r = record("main", "0.5 Enter\n7.5 Esc\n8.5 Enter\n16.5 Esc\n", "sound.in=wav:" + dir + "/in.wav", ini);
    ASSERT_EQ(r.run.status, 0) << r.run.out;

    // ffprobe takes the file; ffmpeg decodes it without a word.
    e2e::Result probe = e2e::sh("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,width,height,"
                                "pix_fmt,sample_rate,nb_read_frames -of csv '" + r.movie + "'");
    EXPECT_EQ(probe.status, 0);
    EXPECT_NE(probe.out.find("rawvideo,video,160,120,rgb555le"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("pcm_u8,audio,10000"), std::string::npos) << probe.out;
    e2e::Result decode = e2e::sh("ffmpeg -nostdin -v warning -i '" + r.movie + "' -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.out.find("rror"), std::string::npos) << decode.out;

    // The headers of a 160 x 120 recording at 15 frames a second: the card delivers 15000 / 1001.
    std::vector<uint8_t> b = e2e::readBytes(r.movie);
    EXPECT_EQ(u32(b, 32), 66733u);            // dwMicroSecPerFrame
    EXPECT_EQ(u32(b, 108 + 20), 1001u);       // the video stream's dwScale
    EXPECT_EQ(u32(b, 108 + 24), 15000u);      // and dwRate
    EXPECT_EQ(u32(b, 36), 576120u);           // dwMaxBytesPerSec: 15 x 38408
    EXPECT_EQ(u32(b, 32 + 28), 38400u);       // dwSuggestedBufferSize
    EXPECT_EQ(u32(b, 172 + 20), 38400u);      // biSizeImage
    EXPECT_EQ(u32(b, 4), b.size() - 8);       // RIFF size

    // Every frame in the file is the card's picture; the counter advances by the capture
    // interval (two video frames) for each frame, an empty chunk standing for each one skipped.
    PatternFrames f;
    ASSERT_NO_FATAL_FAILURE(readPatternFrames(b, f));
    EXPECT_GE(f.counters.size(), 104u);   // seven seconds at 15 a second
    EXPECT_LE(f.counters.size(), 106u);
    // ffmpeg sees the same pictures.
    auto ff = e2e::ffmpegFrames(r.movie, "rgb555le", 38400);
    EXPECT_EQ(ff.size(), f.frames);
    for (size_t i = 0; i < ff.size() && i < f.counters.size(); ++i) {
        Picture p = fromTopDown555(ff[i]);
        ASSERT_TRUE(isPattern(p)) << "ffmpeg frame " << i;
        EXPECT_EQ(counterOf(p), f.counters[i]) << "ffmpeg frame " << i;
    }

    // The sound is the card's input from its first sample, every one in order, as long as the
    // pictures to within a frame (667 samples).
    e2e::Result sound;
    std::vector<uint8_t> recorded = ffmpegSound(r.movie, &sound);
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.out, "");
    EXPECT_NEAR(double(recorded.size()), f.frames * kRate * 1001.0 / 15000, kRate * 1001.0 / 15000);
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), input.begin()));

    // The screens: the preview, one recorded frame a second, then the player from frame 0 on to
    // the last frame.
    std::vector<long> shown = screenCounters(r.screens);
    shown.erase(std::remove(shown.begin(), shown.end(), -1L), shown.end());
    long c0 = long(f.counters.front());
    auto frame0 = std::find(shown.begin(), shown.end(), c0);   // the preview never shows it
    ASSERT_NE(frame0, shown.end()) << "the player does not show frame 0";
    std::vector<long> before(shown.begin(), frame0), after(frame0, shown.end());
    // Before recording the preview shows every frame; while recording one in 15, a second apart
    // on the card's clock.
    std::vector<long> previewed, whileRecording;
    for (long c : before) (c < c0 ? previewed : whileRecording).push_back(c);
    ASSERT_GE(previewed.size(), 5u);
    for (size_t i = 1; i < previewed.size(); ++i) EXPECT_EQ(previewed[i] - previewed[i - 1], 2) << i;
    ASSERT_GE(whileRecording.size(), 6u);
    EXPECT_LE(whileRecording.size(), 7u);
    EXPECT_EQ(whileRecording.front(), c0 + 28);   // the 15th frame
    for (size_t i = 1; i < whileRecording.size(); ++i) EXPECT_EQ(whileRecording[i] - whileRecording[i - 1], 30) << i;
    // The player: frame 0 first, then on in order to the last frame.
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    EXPECT_EQ(after.back(), long(f.counters.back()));
    EXPECT_GE(after.size(), f.counters.size() / 2);
    // The playback's sound is the recording's, then the card's silence.
    ASSERT_GE(r.wav.data.size(), recorded.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), r.wav.data.begin()));
    EXPECT_TRUE(std::all_of(r.wav.data.begin() + long(recorded.size()), r.wav.data.end(),
                            [](uint8_t s) { return s == 0x80; }));
}

// + twice and - once while recording: the recording holds the card's input as it came (the keys
// do not set the recording's level); they step the card's volume from the one it stood at, the
// reset level 4, to 5, 5 and 5, and the player, which reads the volume back when it opens the
// new movie, plays every sample of it 4 dB louder: its distance from 128 times 10^(4/20),
// rounded to the nearest step. A 2.01 card has no volume: the playback is the recording.
TEST(Recorder, VolumeKeysWhileRecordingSetTheVolumeOfThePlaybackAfter) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 10);
    for (uint8_t& s : input) s = uint8_t(128 + (s - 128) / 4);   // room for the louder playback
    std::string dir = e2e::freshDir("rec-input-volume");
    writeWav(dir + "/in.wav", input, kRate);
    const std::string keys = "0.5 Enter\n1 +\n1.5 +\n2 -\n3.5 Esc\n4.5 Enter\n8 Esc\n";
    for (const char* version : {"3.01", "2.01"}) {
        const bool mixer = std::string(version) == "3.01";
        Rec r = record(std::string("volume-") + version, keys,
                       "sound.in=wav:" + dir + "/in.wav sound.version=" + version, iniWith(kAudio, kCard));
        ASSERT_EQ(r.run.status, 0) << r.run.out;
        std::vector<uint8_t> recorded = ffmpegSound(r.movie);
        ASSERT_GT(recorded.size(), size_t(2.5 * kRate)) << version;
        EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), input.begin())) << version;
        ASSERT_GE(r.wav.data.size(), recorded.size()) << version;
        size_t wrong = 0;
        for (size_t i = 0; i < recorded.size(); ++i) {
            double v = mixer ? std::floor(128 + (recorded[i] - 128) * std::pow(10.0, 4 / 20.0) + 0.5) : recorded[i];
            wrong += r.wav.data[i] != uint8_t(v);
        }
        EXPECT_EQ(wrong, 0u) << version << ": of " << recorded.size();
        EXPECT_TRUE(std::all_of(r.wav.data.begin() + long(recorded.size()), r.wav.data.end(),
                                [](uint8_t s) { return s == 0x80; })) << version;
    }
}

// ---- Recordings in step at the rates the cards deliver -----------------------------------------

// A sound input of 'seconds' at 48 000 samples a second: noise around the midpoint, and at the
// start of every second from the first on a marker, 10 ms at full scale.
constexpr int kInputRate = 48000;
std::vector<uint8_t> markedInput(int seconds) {
    std::vector<uint8_t> s = soundInput(size_t(kInputRate) * size_t(seconds));
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(112 + s[i] % 32);
    for (int k = 1; k < seconds; ++k)
        for (size_t i = 0; i < kInputRate / 100; ++i) s[size_t(k) * kInputRate + i] = 255;
    return s;
}
// Where the markers begin in a recorded or played sound.
std::vector<size_t> markersIn(const std::vector<uint8_t>& sound) {
    std::vector<size_t> at;
    for (size_t i = 0; i < sound.size(); ++i)
        if (sound[i] > 220 && (at.empty() || i > at.back() + 2000)) at.push_back(i);
    return at;
}

struct Rates {
    int sampleRate, frameRate;
};
class RecorderRates : public ::testing::TestWithParam<Rates> {};

// A minute of the pattern and a marked sound at each setting: the headers state the rates the
// cards deliver, and at the end sound and picture are still within a frame of each other, in
// ffmpeg and in our own player.
TEST_P(RecorderRates, TheHeadersStateTheCardsRatesAndTheMovieEndsInStep) {
    const Rates rates = GetParam();
    const int seconds = 60;
    std::string name = std::to_string(rates.sampleRate) + "-" + std::to_string(rates.frameRate);
    std::string dir = e2e::freshDir("rec-rates-input-" + name);
    writeWav(dir + "/in.wav", markedInput(seconds + 5), kInputRate);
    std::string ini = iniWith("SampleRate=" + std::to_string(rates.sampleRate) + "\nNumChannels=1\nBitsPerSample=8\n",
                              kCard + "FrameRate=" + std::to_string(rates.frameRate) + "\n");
    // Recording from 0.5 s, for a minute; then the player, from 62 s.
    const double start = 0.5, play = 62.0;
    Rec r = record("rates-" + name, "0.5 Enter\n60.5 Esc\n62 Enter\n125 Esc\n", "sound.in=wav:" + dir + "/in.wav", ini);
    ASSERT_EQ(r.run.status, 0) << r.run.out;

    // What ffprobe takes the rates for.
    e2e::Result probe = e2e::sh("ffprobe -v error -show_entries stream=codec_type,r_frame_rate,sample_rate -of "
                                "default=nw=1 '" + r.movie + "'");
    ASSERT_EQ(probe.status, 0) << probe.out;
    unsigned num = 0, den = 0, sampleRate = 0;
    size_t at = probe.out.find("r_frame_rate=");
    ASSERT_NE(at, std::string::npos) << probe.out;
    ASSERT_EQ(std::sscanf(probe.out.c_str() + at, "r_frame_rate=%u/%u", &num, &den), 2) << probe.out;
    at = probe.out.find("sample_rate=");
    ASSERT_NE(at, std::string::npos) << probe.out;
    ASSERT_EQ(std::sscanf(probe.out.c_str() + at, "sample_rate=%u", &sampleRate), 1) << probe.out;
    ASSERT_GT(den, 0u);

    // The sound rate is the samples the card took in each second of its input.
    std::vector<uint8_t> sound = ffmpegSound(r.movie);
    std::vector<size_t> marks = markersIn(sound);
    ASSERT_GE(marks.size(), size_t(seconds - 2));
    double perSecond = double(marks.back() - marks.front()) / double(marks.size() - 1);
    EXPECT_NEAR(perSecond, double(sampleRate), 1.0) << "header " << sampleRate;

    // The picture rate times the pattern's step from frame to frame is the pattern's 30000 / 1001.
    auto ff = e2e::ffmpegFrames(r.movie, "rgb555le", 38400);
    ASSERT_GE(ff.size(), 100u);
    std::vector<uint32_t> counters;
    for (auto& f : ff) counters.push_back(counterOf(fromTopDown555(f)));
    double step = double(counters.back() - counters.front()) / double(counters.size() - 1);
    EXPECT_NEAR(step * num / den, 30000.0 / 1001, 0.001) << num << "/" << den << " step " << step;
    // Sound and picture last as long, to within a frame.
    const double frame = double(den) / num;
    EXPECT_LE(std::abs(double(sound.size()) / sampleRate - double(ff.size()) * frame), frame);

    // The last marker: the k-th second of the input, taken from 0.5 s on; the picture of the same
    // instant of the movie was captured then, to within a frame (and half a pattern frame, the
    // counter's own step).
    const double patternFrame = 1001.0 / 30000;
    size_t k = size_t(std::lround(double(marks.back() - marks.front()) / perSecond)) + 1;   // first marker: second 1
    double tau = double(marks.back()) / sampleRate;
    size_t j = size_t(tau / frame);
    ASSERT_LT(j, counters.size());
    double captured = (counters[j] + 0.5) * patternFrame;
    EXPECT_LE(std::abs(captured - (start + double(k))), frame + patternFrame / 2)
        << "marker " << k << " at " << tau << " s of the movie, picture captured at " << captured;

    // Our player, from 62 s: the picture it shows at each moment is the movie's of that moment,
    // on the clock of the sound it plays, which is the movie's sound from its first sample on.
    // (The player stops at the last picture: the sound is heard to within a frame of its end.)
    size_t heard = std::min(r.wav.data.size(), sound.size());
    EXPECT_GE(double(heard), double(sound.size()) - frame * sampleRate);
    EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + long(heard), r.wav.data.begin()));
    std::ifstream times(r.dir + "/screens/times.txt");
    std::string file;
    unsigned long long ns = 0;
    long lastShown = -1;
    double lastAt = 0;
    size_t checked = 0;
    while (times >> file >> ns) {
        double t = double(ns) / 1e9;
        if (t < play) continue;
        Picture p = fromScreen(e2e::readPng(r.dir + "/screens/" + file));
        if (p.empty() || !isPattern(p)) continue;
        auto it = std::find(counters.begin(), counters.end(), counterOf(p));
        ASSERT_NE(it, counters.end()) << file;
        long shown = long(it - counters.begin());
        if (shown == lastShown) continue;
        lastShown = shown;
        lastAt = t;
        if (shown == 0) continue;   // shown before play starts
        EXPECT_LE(std::abs(double(shown) * frame - (t - play)), frame + 0.02) << file << " frame " << shown;
        ++checked;
    }
    EXPECT_GE(checked, ff.size() / 2);
    EXPECT_GE(lastShown + 1, long(ff.size()) - 1);
    EXPECT_LE(std::abs(double(lastShown) * frame - (lastAt - play)), frame + 0.02);
}

INSTANTIATE_TEST_SUITE_P(Settings, RecorderRates,
                         ::testing::Values(Rates{8000, 15}, Rates{11025, 15}, Rates{22050, 30}, Rates{8000, 20},
                                           Rates{8000, 25}, Rates{8000, 60}),
                         [](const ::testing::TestParamInfo<Rates>& i) {
                             return std::to_string(i.param.sampleRate) + "Hz" + std::to_string(i.param.frameRate) + "fps";
                         });

TEST(Recorder, AfterRecordingThePlayerWaitsPausedOnFrameZero) {
    Rec r = record("paused", "0.5 Enter\n2 Esc\n5 Esc\n", "", iniWith(kAudio, kCard));
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<Entry> index = indexOf(e2e::readBytes(r.movie));
    auto firstFrame = std::find_if(index.begin(), index.end(), [](const Entry& e) { return e.code == "00db"; });
    ASSERT_NE(firstFrame, index.end());
    std::vector<uint8_t> b = e2e::readBytes(r.movie);
    uint32_t c0 = counterOf(fromBottomUp555(b.data() + firstFrame->offset + 8));
    std::vector<long> shown = screenCounters(r.screens);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), long(c0));   // three seconds in the player: frame 0, nothing after it
}

// Enter pauses the recording and carries it on: the pictures jump over the pause, and so does
// the sound, which stays in step with them (the card's input during the pause is dropped).
TEST(Recorder, PausedAndCarriedOnTheSoundStaysWithThePictures) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 30);
    std::string dir = e2e::freshDir("rec-input3");
    writeWav(dir + "/in.wav", input, kRate);
    Rec r = record("pause", "0.5 Enter\n4.5 Enter\n12.5 Enter\n16.5 Esc\n17 Esc\n", "sound.in=wav:" + dir + "/in.wav",
                   iniWith(kAudio, kCard));
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(r.run.out.find("lost"), std::string::npos) << r.run.out;
    std::vector<uint8_t> b = e2e::readBytes(r.movie);
    uint32_t frames = 0;
    std::vector<uint32_t> counters;
    for (const Entry& e : indexOf(b))
        if (e.code == "00db" && e.size == 38400) counters.push_back(counterOf(fromBottomUp555(b.data() + e.offset + 8)));
    frames = uint32_t(counters.size());
    // About eight seconds of pictures, with one jump of about eight seconds (240 video frames).
    EXPECT_NEAR(frames, 120, 2);
    int jumps = 0;
    for (size_t i = 1; i < counters.size(); ++i)
        if (counters[i] - counters[i - 1] != 2) {
            ++jumps;
            EXPECT_NEAR(double(counters[i] - counters[i - 1]), 240, 4);
        }
    EXPECT_EQ(jumps, 1);
    // The sound: as long as the pictures to within a frame, and the input in order with one jump
    // forward, where the pictures jump and as far, to within a frame.
    const double frameSeconds = 1001.0 / 15000;
    std::vector<uint8_t> sound = ffmpegSound(r.movie);
    double soundSeconds = double(sound.size()) / kRate, pictureSeconds = frames * frameSeconds;
    EXPECT_LE(std::abs(soundSeconds - pictureSeconds), frameSeconds) << soundSeconds << " " << pictureSeconds;
    size_t run = 0;
    while (run < sound.size() && run < input.size() && sound[run] == input[run]) ++run;
    ASSERT_GT(run, 0u);
    ASSERT_LT(run, sound.size());
    size_t before = 0;   // pictures before the jump
    while (before + 1 < counters.size() && counters[before + 1] - counters[before] == 2) ++before;
    ++before;
    EXPECT_LE(std::abs(double(run) / kRate - before * frameSeconds), frameSeconds) << run << " " << before;
    auto later = std::search(input.begin() + long(run), input.end(), sound.begin() + long(run), sound.end());
    ASSERT_NE(later, input.end()) << "the sound after the pause is not the input in order";
    ASSERT_LT(before, counters.size());
    double pictureJump = (counters[before] - counters[before - 1] - 2) * 1001.0 / 30000;
    EXPECT_LE(std::abs(double(later - input.begin() - long(run)) / kRate - pictureJump), frameSeconds);
}

// Three pauses: each stretch of the movie holds the pictures and the sound from its key press
// to the next, both starting within a frame of each other however often the recording paused.
TEST(Recorder, ThreePausesEachStretchStartsInStep) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 40);
    std::string dir = e2e::freshDir("rec-input4");
    writeWav(dir + "/in.wav", input, kRate);
    Rec r = record("pauses", "0.5 Enter\n3.3 Enter\n5.77 Enter\n9.1 Enter\n11.61 Enter\n14.45 Enter\n17.3 Enter\n"
                   "20.05 Esc\n21 Esc\n",
                   "sound.in=wav:" + dir + "/in.wav", iniWith(kAudio, kCard));
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    const double frame = 1001.0 / 15000, patternFrame = 1001.0 / 30000, start = 0.5;
    // The stretches of pictures: runs of frames two pattern frames apart.
    std::vector<uint8_t> b = e2e::readBytes(r.movie);
    PatternFrames f;
    for (const Entry& e : indexOf(b)) {
        if (e.code != "00db") continue;
        ++f.frames;
        ASSERT_EQ(e.size, 38400u);   // every one a picture
        Picture p = fromBottomUp555(b.data() + e.offset + 8);
        ASSERT_TRUE(isPattern(p));
        f.counters.push_back(counterOf(p));
    }
    std::vector<size_t> pictureStart = {0};
    for (size_t i = 1; i < f.counters.size(); ++i)
        if (f.counters[i] - f.counters[i - 1] != 2) pictureStart.push_back(i);
    ASSERT_EQ(pictureStart.size(), 4u);
    // The stretches of sound: runs of the input in order.
    std::vector<uint8_t> sound = ffmpegSound(r.movie);
    std::vector<size_t> soundStart, inputAt;
    for (size_t p = 0; p < sound.size();) {
        size_t probe = std::min<size_t>(64, sound.size() - p);
        auto it = std::search(input.begin(), input.end(), sound.begin() + long(p), sound.begin() + long(p + probe));
        ASSERT_NE(it, input.end()) << "sound at " << p << " is not the input";
        size_t from = size_t(it - input.begin()), n = 0;
        while (p + n < sound.size() && from + n < input.size() && sound[p + n] == input[from + n]) ++n;
        soundStart.push_back(p);
        inputAt.push_back(from);
        p += n;
    }
    ASSERT_EQ(soundStart.size(), 4u);
    for (size_t s = 0; s < 4; ++s) {
        // Where each stretch starts in the movie, in sound and in pictures.
        EXPECT_LE(std::abs(double(soundStart[s]) / kRate - double(pictureStart[s]) * frame), frame) << "stretch " << s;
        // And what each start is of: the input's instant and the picture's capture.
        double heard = start + double(inputAt[s]) / kRate, seen = (f.counters[pictureStart[s]] + 0.5) * patternFrame;
        EXPECT_LE(std::abs(heard - seen), frame + patternFrame / 2) << "stretch " << s;
    }
    EXPECT_LE(std::abs(double(sound.size()) / kRate - double(f.frames) * frame), frame);
}

// On a slow processor (each interrupt point costs 110 us) the program cannot always take the
// card's next frame in time: every frame it missed is an empty chunk exactly where the card's
// frame counter skips, so that the movie keeps the card's clock.
TEST(Recorder, FramesTheProgramMissedAreEmptyChunksWhereTheCardSkipped) {
    Rec r = record("slow", "0.5 Enter\n4.5 Esc\n5 Esc\n", "clock.point=110000", iniWith(kAudio, kCard));
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<uint8_t> b = e2e::readBytes(r.movie);
    PatternFrames f;
    ASSERT_NO_FATAL_FAILURE(readPatternFrames(b, f));
    EXPECT_GE(f.empties, 2u);
    // Four seconds of the card's frames, taken or not, from the first whole picture on: the
    // recording starts on a picture, so up to four frames after the key press may fall before it.
    EXPECT_GE(f.frames, 56u);
    EXPECT_LE(f.frames, 61u);
    // Frames missed during the preview are not counted in: the movie starts on a picture, and
    // the player, paused on frame 0, shows it.
    std::vector<Entry> index = indexOf(b);
    auto first = std::find_if(index.begin(), index.end(), [](const Entry& e) { return e.code == "00db"; });
    ASSERT_NE(first, index.end());
    EXPECT_EQ(first->size, 38400u);
    ASSERT_FALSE(r.screens.empty());
    Picture shown = fromScreen(e2e::readPng(r.screens.back()));
    ASSERT_TRUE(!shown.empty() && isPattern(shown)) << r.screens.back();
    ASSERT_FALSE(f.counters.empty());
    EXPECT_EQ(counterOf(shown), f.counters.front());
    e2e::Result probe = e2e::sh("ffmpeg -nostdin -v warning -i '" + r.movie + "' -f null -");
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out.find("rror"), std::string::npos) << probe.out;
}

// Slower still, copying a frame takes about as long as the card's interval (111 us a point) or
// longer (250 us): a frame the copy could not finish whole is a missed frame, an empty chunk,
// and the pictures in the movie are whole ones, each where the card's clock puts it. Four
// seconds of the card's frames, whole or missed, in either case.
TEST(Recorder, FramesTheCopyCouldNotFinishWholeAreMissedFrames) {
    struct Case {
        const char* point;
        size_t wholeAtLeast;
    };
    for (const Case& c : {Case{"111000", 15}, Case{"250000", 0}}) {
        Rec r = record(std::string("torn") + c.point, "0.5 Enter\n4.5 Esc\n5 Esc\n", std::string("clock.point=") + c.point,
                       iniWith(kAudio, kCard));
        ASSERT_EQ(r.run.status, 0) << r.run.out;
        std::vector<uint8_t> b = e2e::readBytes(r.movie);
        PatternFrames f;
        ASSERT_NO_FATAL_FAILURE(readPatternFrames(b, f)) << c.point;   // every picture whole, each in its place
        EXPECT_GE(f.counters.size(), c.wholeAtLeast) << c.point;
        EXPECT_GE(f.empties, 15u) << c.point;
        EXPECT_NEAR(double(f.frames), 60, 6) << c.point;
        e2e::Result decode = e2e::sh("ffmpeg -nostdin -v warning -i '" + r.movie + "' -f null -");
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.out.find("rror"), std::string::npos) << decode.out;
    }
}

// The text of the recorder's status line on a 640 x 480 screen: the adapter's 8 x 8 characters,
// white on black, 60 of them from (80, 296); '?' for a cell that is no character.
std::string statusLine(const e2e::Image& img) {
    std::string text;
    if (img.empty() || img.width % 640 || img.height % 480) return text;
    int sx = img.width / 640, sy = img.height / 480;
    for (int c = 0; c < 60; ++c) {
        uint8_t cell[8] = {};
        for (int r = 0; r < 8; ++r)
            for (int b = 0; b < 8; ++b)
                if (img.at((80 + 8 * c + b) * sx, (296 + r) * sy)[0] > 128) cell[r] = uint8_t(cell[r] | 0x80 >> b);
        char found = '?';
        for (int ch = 32; ch < 127 && found == '?'; ++ch)
            if (std::memcmp(cell, pc::glyph8x8(uint8_t(ch)), 8) == 0) found = char(ch);
        text += found;
    }
    return text;
}

// While recording, a line under the preview says recording or paused, the movie's length, its
// frames, the frames missed and the file's size; the recorded pictures hold only the card's. At
// the end one line on standard output says it all again, with the path.
TEST(Recorder, AStatusLineWhileRecordingAndOneLineAtTheEnd) {
    Rec r = record("status", "0.5 Enter\n2.5 Enter\n3.5 Enter\n4.5 Esc\n5 Esc\n", "", iniWith(kAudio, kCard));
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<uint8_t> b = e2e::readBytes(r.movie);
    std::vector<uint32_t> counters;   // every recorded picture is the card's, nothing drawn on it
    for (const Entry& e : indexOf(b)) {
        if (e.code != "00db") continue;
        ASSERT_EQ(e.size, 38400u);
        Picture p = fromBottomUp555(b.data() + e.offset + 8);
        ASSERT_TRUE(isPattern(p)) << "frame " << counters.size();
        counters.push_back(counterOf(p));
    }
    size_t firstStretch = 1;
    while (firstStretch < counters.size() && counters[firstStretch] - counters[firstStretch - 1] == 2) ++firstStretch;
    ASSERT_LT(firstStretch, counters.size());

    std::ifstream times(r.dir + "/screens/times.txt");
    std::string file;
    unsigned long long ns = 0;
    int recording = 0, paused = 0;
    while (times >> file >> ns) {
        double t = double(ns) / 1e9;
        std::string line = statusLine(e2e::readPng(r.dir + "/screens/" + file));
        char word[16] = {};
        unsigned m = 0, sec = 0, tenth = 0, frames = 0, missed = 0, mb = 0, mbTenth = 0;
        if (std::sscanf(line.c_str(), "%15s %u:%u.%u %u frames %u missed %u.%u MB", word, &m, &sec, &tenth, &frames,
                        &missed, &mb, &mbTenth) != 8)
            continue;
        double length = m * 60 + sec + tenth / 10.0;
        EXPECT_NEAR(length, frames * 1001.0 / 15000, 0.051) << line;
        EXPECT_EQ(missed, 0u) << line;
        EXPECT_NEAR(mb + mbTenth / 10.0, frames * 38408 / 1048576.0, 0.2) << line;   // pictures and sound
        if (std::string(word) == "RECORDING") {
            ++recording;
            if (t > 0.7 && t < 2.4) {
                EXPECT_NEAR(double(frames), (t - 0.5) * 14.985, 2) << line << " at " << t;
            }
        } else if (std::string(word) == "PAUSED") {
            ++paused;
            if (t > 2.6 && t < 3.4) {
                EXPECT_EQ(frames, firstStretch) << line << " at " << t;
            }
        } else {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_GE(recording, 2);
    EXPECT_GE(paused, 1);

    std::string end = "Recorded " + std::to_string(counters.size()) + " frames (0 missed), 0:0";
    size_t at = r.run.out.find(end);
    ASSERT_NE(at, std::string::npos) << r.run.out;
    unsigned sec = 0, tenth = 0;
    unsigned long long size = 0;
    char path[512] = {};
    ASSERT_EQ(std::sscanf(r.run.out.c_str() + at + end.size(), "%u.%u, %llu bytes: %511s", &sec, &tenth, &size, path), 4)
        << r.run.out;
    EXPECT_NEAR(sec + tenth / 10.0, counters.size() * 1001.0 / 15000, 0.051);
    EXPECT_EQ(size, b.size());
    EXPECT_EQ(std::string(path), r.movie);
}

// The / key magnifies the 160 x 120 preview four times to fill the screen; a second / restores it.
TEST(Recorder, SlashMagnifiesThePreview) {
    Rec r = record("zoom", "0.5 /\n1.5 /\n2.5 Esc\n", "", iniWith(kAudio, kCard), "");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<char> seen;   // n normal, z magnified, repeats collapsed
    for (const std::string& f : r.screens) {
        e2e::Image img = e2e::readPng(f);
        Picture normal = fromScreen(img), zoomed = fromScreen(img, 4);
        char c = !normal.empty() && isPattern(normal) ? 'n' : !zoomed.empty() && isPattern(zoomed) ? 'z' : 0;
        if (c && (seen.empty() || seen.back() != c)) seen.push_back(c);
    }
    EXPECT_EQ(std::string(seen.begin(), seen.end()), "nzn");
}

// V switches the card to its other input and back; the volume keys change nothing recorded.
TEST(Recorder, TheInputKeySwitchesTheCardsInput) {
    Rec r = record("input", "0.5 Enter\n1.5 v\n1.6 +\n1.7 -\n2.5 V\n3.5 Esc\n4 Esc\n", "", iniWith(kAudio, kCard));
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<int> inputs;   // the input of each recorded frame, repeats collapsed
    for (auto& f : e2e::ffmpegFrames(r.movie, "rgb555le", 38400)) {
        Picture p = fromTopDown555(f);
        int input = isPattern(p, 0) ? 0 : isPattern(p, 1) ? 1 : -1;
        ASSERT_NE(input, -1);
        if (inputs.empty() || inputs.back() != input) inputs.push_back(input);
    }
    EXPECT_EQ(inputs, (std::vector<int>{0, 1, 0}));
}

// Pictures from a directory: each recorded frame is one of them as the card sees it (every
// fourth row and column), rows in order.
TEST(Recorder, FramesFromADirectoryOfPictures) {
    std::string dir = e2e::freshDir("rec-pictures");
    std::vector<Picture> expected;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> rgb(640 * 480 * 3);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                uint8_t* p = &rgb[(size_t(y) * 640 + x) * 3];
                p[0] = uint8_t(((x / 4 + 9 * k) & 31) << 3);
                p[1] = uint8_t(((y / 4) & 31) << 3);
                p[2] = uint8_t((((x / 128) + (y / 128) * 5 + 11 * k) & 31) << 3);
            }
        Picture pic(160 * 120);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const uint8_t* p = &rgb[(size_t(4 * y) * 640 + size_t(4 * x)) * 3];
                pic[size_t(y) * 160 + size_t(x)] = uint16_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
            }
        expected.push_back(pic);
        // PNG through ffmpeg, from raw RGB.
        std::string raw = dir + "/p" + std::to_string(k) + ".rgb";
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), long(rgb.size()));
        ASSERT_EQ(e2e::sh("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s 640x480 -i '" + raw + "' '" + dir +
                          "/p" + std::to_string(k) + ".png'")
                      .status,
                  0);
        fs::remove(raw);
    }
    Rec r = record("png", "0.3 Enter\n1.5 Esc\n2 Esc\n", "capture.source=png:" + dir, iniWith(kAudio, kCard));
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    auto ff = e2e::ffmpegFrames(r.movie, "rgb555le", 38400);
    ASSERT_GE(ff.size(), 15u);
    std::vector<int> seen(3, 0);
    for (size_t i = 0; i < ff.size(); ++i) {
        Picture p = fromTopDown555(ff[i]);
        auto it = std::find(expected.begin(), expected.end(), p);
        ASSERT_NE(it, expected.end()) << "frame " << i << " is none of the pictures";
        ++seen[size_t(it - expected.begin())];
    }
    EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](int n) { return n > 0; }), 2);
}

// ---- Recordings from what FFmpeg opens ------------------------------------------------------

// The card's view (every fourth row and column, 5-5-5) of each picture ffmpeg decodes from
// 'input' (its input arguments) and scales as the card's source does; 'prefix' goes before ffmpeg.
std::vector<Picture> ffmpegCardPictures(const std::string& input, int frames, const std::string& dir,
                                        const std::string& prefix = "") {
    std::string raw = dir + "/expected.rgb";
    EXPECT_EQ(e2e::sh(prefix + "ffmpeg -nostdin -v error -y " + input + " -frames:v " + std::to_string(frames) +
                      " -vf scale=640:480:flags=bicubic -f rawvideo -pix_fmt rgb24 '" + raw + "'")
                  .status,
              0);
    std::vector<uint8_t> all = e2e::readBytes(raw);
    fs::remove(raw);
    std::vector<Picture> out;
    for (size_t at = 0; at + 640 * 480 * 3 <= all.size(); at += 640 * 480 * 3) {
        Picture pic(160 * 120);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const uint8_t* p = &all[at + (size_t(4 * y) * 640 + size_t(4 * x)) * 3];
                pic[size_t(y) * 160 + size_t(x)] = uint16_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
            }
        out.push_back(pic);
    }
    return out;
}

// A lossless movie of 'n' pictures at 12 a second, 320 x 240 in 4:2:0, made by ffmpeg from
// pictures of changing colours with the picture's number in the top left as the pattern draws
// its counter: 16 cells 8 wide, bit 15 first, white for 1.
void writeNumberedMovie(const std::string& path, int n) {
    std::string raw = path + ".rgb";
    std::ofstream out(raw, std::ios::binary);
    std::vector<uint8_t> rgb(320 * 240 * 3);
    for (int k = 0; k < n; ++k) {
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                uint8_t* p = &rgb[(size_t(y) * 320 + size_t(x)) * 3];
                if (x < 128 && y < 16) {
                    std::memset(p, (k >> (15 - x / 8)) & 1 ? 255 : 0, 3);
                    continue;
                }
                p[0] = uint8_t(x * 3 + k * 37);
                p[1] = uint8_t(y * 5 + k * 11);
                p[2] = uint8_t((x ^ y) + k * 53);
            }
        out.write(reinterpret_cast<const char*>(rgb.data()), long(rgb.size()));
    }
    out.close();
    ASSERT_EQ(e2e::sh("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s 320x240 -r 12 -i '" + raw +
                      "' -c:v ffv1 -pix_fmt yuv420p '" + path + "'")
                  .status,
              0);
    fs::remove(raw);
}

// The number drawn into a picture of writeNumberedMovie as the card records it (the cells' middle
// pixels on line 2).
uint32_t drawnNumber(const Picture& p) {
    uint32_t c = 0;
    for (int bit = 0; bit < 16; ++bit) c = c << 1 | ((p[size_t(2 * 160 + 4 * bit + 2)] & 0x7FFF) == 0x7FFF ? 1 : 0);
    return c;
}

// The recording of a movie (looped) and of a graph: with the same keys, the fast clock captures
// at the same moments as it does from the pattern, whose counter tells each recorded frame's video
// frame m; the frame recorded from the source is the card's view of ffmpeg's picture
// floor(m x 1001 / 30000 x rate), modulo the movie's length.
TEST(Recorder, FramesFromWhatFfmpegOpensAreThoseDueAtTheirCaptureTimes) {
    const std::string keys = "0.5 Enter\n3.5 Esc\n4 Esc\n", ini = iniWith(kAudio, kCard + "FrameRate=15\n");
    Rec pattern = record("av-pattern", keys, "", ini);
    ASSERT_EQ(pattern.run.status, 0) << pattern.run.out;
    std::vector<uint8_t> pb = e2e::readBytes(pattern.movie);
    std::vector<long> times;   // the pattern's counter of each video chunk, -1 for an empty one
    for (const Entry& e : indexOf(pb)) {
        if (e.code != "00db") continue;
        if (e.size == 0) {
            times.push_back(-1);
            continue;
        }
        ASSERT_EQ(e.size, 38400u);
        Picture p = fromBottomUp555(pb.data() + e.offset + 8);
        ASSERT_TRUE(isPattern(p));
        times.push_back(counterOf(p));
    }
    ASSERT_GE(times.size(), 40u);

    std::string dir = e2e::freshDir("rec-av-sources");
    const int movieFrames = 20;   // 1.67 s: the recording loops it
    ASSERT_NO_FATAL_FAILURE(writeNumberedMovie(dir + "/movie.mkv", movieFrames));
    struct Case {
        std::string name, source, input;
        int rate, frames;   // frames 0: endless
        bool numbered;
    };
    const Case cases[] = {
        {"movie", "av:" + dir + "/movie.mkv", "-i '" + dir + "/movie.mkv'", 12, movieFrames, true},
        {"graph", "av:lavfi:testsrc2=size=800x600:rate=25", "-f lavfi -i testsrc2=size=800x600:rate=25", 25, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Picture> expected = ffmpegCardPictures(c.input, c.frames ? c.frames : 200, dir);
        ASSERT_EQ(int(expected.size()), c.frames ? c.frames : 200);
        Rec r = record("av-" + c.name, keys, "capture.source=" + c.source, ini);
        ASSERT_EQ(r.run.status, 0) << r.run.out;
        std::vector<uint8_t> b = e2e::readBytes(r.movie);
        size_t chunk = 0;
        bool looped = false;
        uint64_t last = 0;
        for (const Entry& e : indexOf(b)) {
            if (e.code != "00db") continue;
            ASSERT_LT(chunk, times.size());
            long m = times[chunk++];
            ASSERT_EQ(e.size, m < 0 ? 0u : 38400u) << "chunk " << chunk;
            if (m < 0) continue;
            uint64_t k = uint64_t(m) * 1001 * uint64_t(c.rate) / 30000;
            if (c.frames) k %= uint64_t(c.frames);
            ASSERT_LT(k, expected.size());
            looped |= k < last;
            last = k;
            Picture p = fromBottomUp555(b.data() + e.offset + 8);
            if (c.numbered) {
                EXPECT_EQ(drawnNumber(p), k) << "chunk " << chunk << " at video frame " << m;
            }
            ASSERT_TRUE(p == expected[k]) << "chunk " << chunk << " at video frame " << m << " is not picture " << k;
        }
        EXPECT_EQ(chunk, times.size());
        EXPECT_EQ(looped, c.frames != 0);
    }
}

// A device, the screen of a virtual X display (its root window's still pattern), through
// x11grab: the card never waits for it; each recorded frame is black, before its first picture,
// or the card's view of ffmpeg's own grab of that screen scaled as the source scales it.
TEST(Recorder, FramesFromTheScreenAreItsNewestPicture) {
    if (e2e::sh("command -v xvfb-run").status != 0) GTEST_SKIP() << "no xvfb-run";
    const std::string xvfb = "xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp' ";
    std::string dir = e2e::freshDir("rec-av-screen");
    std::vector<Picture> expected = ffmpegCardPictures("-f x11grab -i ''", 1, dir, xvfb);
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_NE(std::count(expected[0].begin(), expected[0].end(), 0), long(expected[0].size()));
    Rec r = record("av-screen", "0.3 Enter\n2.5 Esc\n3 Esc\n", "capture.source=av:x11grab:", iniWith(kAudio, kCard),
                   "new.avi", xvfb + "env");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    auto ff = e2e::ffmpegFrames(r.movie, "rgb555le", 38400);
    ASSERT_GE(ff.size(), 30u);
    const Picture black(160 * 120, 0);
    size_t pictures = 0;
    for (size_t i = 0; i < ff.size(); ++i) {
        Picture p = fromTopDown555(ff[i]);
        if (p == expected[0]) {
            ++pictures;
            continue;
        }
        ASSERT_TRUE(p == black && pictures == 0) << "frame " << i << " is neither black before the first picture nor the screen";
    }
    EXPECT_GE(pictures, ff.size() / 2);
}

// The recording's sound from an ffmpeg-made FLAC and MP3 of noise that does not repeat, shorter
// than the recording: ffmpeg's own decoding resampled to the card's rate (aresample), from the
// first sample, then the card's silence.
TEST(Recorder, SoundFromWhatFfmpegOpensIsFfmpegsResamplingThenSilence) {
    std::string dir = e2e::freshDir("rec-av-sound");
    const std::pair<std::string, std::string> files[] = {
        {"in.flac", "-ac 1 -ar 44100 -sample_fmt s16"},
        {"in.mp3", "-ac 2 -ar 48000 -c:a libmp3lame"},
    };
    for (const auto& [name, encode] : files) {
        SCOPED_TRACE(name);
        std::string file = dir + "/" + name;
        ASSERT_EQ(e2e::sh("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=r=48000:a=0.6:d=1.5:seed=3 " + encode + " '" +
                          file + "'")
                      .status,
                  0);
        std::string raw = file + ".u8";
        ASSERT_EQ(e2e::sh("ffmpeg -nostdin -v error -y -i '" + file + "' -af aresample=" + std::to_string(kRate) +
                          " -ac 1 -f u8 '" + raw + "'")
                      .status,
                  0);
        std::vector<uint8_t> want = e2e::readBytes(raw);
        ASSERT_NEAR(double(want.size()), 1.5 * kRate, 0.1 * kRate);
        Rec r = record("av-sound-" + name, "0.5 Enter\n3.5 Esc\n4 Esc\n", "capture=none sound.in=av:" + file,
                       iniWith(kAudio, kCard));
        ASSERT_EQ(r.run.status, 0) << r.run.out;
        std::vector<uint8_t> got = ffmpegSound(r.movie);
        ASSERT_GT(got.size(), want.size() + kRate);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + long(want.size()), got.end(), [](uint8_t s) { return s == 0x80; }));
    }
}

TEST(Recorder, WithoutTheCaptureCardASoundOnlyMovieWithoutTheSoundCardASilentOne) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 10);
    std::string dir = e2e::freshDir("rec-input2");
    writeWav(dir + "/in.wav", input, kRate);
    Rec noCard = record("nocard", "0.5 Enter\n2.5 Esc\n3 Esc\n", "capture=none sound.in=wav:" + dir + "/in.wav",
                        iniWith(kAudio, kCard));
    EXPECT_EQ(noCard.run.status, 0) << noCard.run.out;
    EXPECT_NE(noCard.run.out.find("WARNING: Can not initialize Kinovex capture system.  Recording audio only.\n"),
              std::string::npos)
        << noCard.run.out;
    e2e::Result probe = e2e::sh("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv '" +
                                noCard.movie + "'");
    EXPECT_EQ(probe.status, 0) << probe.out;
    EXPECT_TRUE(e2e::ffmpegFrames(noCard.movie, "rgb555le", 38400).empty());
    std::vector<uint8_t> sound = ffmpegSound(noCard.movie);
    EXPECT_GE(sound.size(), 2u * 8192);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), input.begin()));

    Rec noSound = record("nosound", "0.5 Enter\n1.5 Esc\n2 Esc\n", "sound=none", iniWith(kAudio, kCard));
    EXPECT_EQ(noSound.run.status, 0) << noSound.run.out;
    EXPECT_TRUE(ffmpegSound(noSound.movie).empty());
    EXPECT_GE(e2e::ffmpegFrames(noSound.movie, "rgb555le", 38400).size(), 14u);
}

// An interrupt line the card is not on (or one the program cannot use): said, and the sound
// recorded alone. The right line at the slowest rate is heard in time and says nothing.
TEST(Recorder, AWrongInterruptLineIsSaidAndTheSoundRecorded) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 10);
    std::string dir = e2e::freshDir("rec-irq-input");
    writeWav(dir + "/in.wav", input, kRate);
    const std::string warning = "WARNING: No interrupt from the Kinovex capture card on line ";
    const struct {
        const char* video;
        bool heard;
    } cases[] = {
        {"PortBase=250\nInterrupt=11\nMemoryBase=C800\n", false},
        {"PortBase=250\nInterrupt=5\nMemoryBase=C800\n", false},
        {"PortBase=250\nInterrupt=10\nMemoryBase=C800\nFrameRate=1\n", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.video);
        Rec r = record("irq", "0.5 Enter\n4.5 Esc\n5 Esc\n", "sound.in=wav:" + dir + "/in.wav", iniWith(kAudio, c.video));
        EXPECT_EQ(r.run.status, 0) << r.run.out;
        std::vector<uint8_t> sound = ffmpegSound(r.movie);
        EXPECT_GE(sound.size(), 3u * 8192);
        EXPECT_TRUE(std::equal(sound.begin(), sound.end(), input.begin()));
        size_t frames = e2e::ffmpegFrames(r.movie, "rgb555le", 38400).size();
        if (c.heard) {
            EXPECT_EQ(r.run.out.find(warning), std::string::npos) << r.run.out;
            EXPECT_GE(frames, 3u);
        } else {
            EXPECT_NE(r.run.out.find(warning), std::string::npos) << r.run.out;
            EXPECT_NE(r.run.out.find("setting.  Recording audio only.\n"), std::string::npos) << r.run.out;
            EXPECT_EQ(frames, 0u);
        }
    }
}

TEST(Recorder, WithoutADisplayAdapterNothingIsSetUp) {
    Rec r = record("noscreen", "0.5 Enter\n2 Esc\n3 Esc\n", "adapter=none", iniWith(kAudio, kCard));
    EXPECT_EQ(r.run.status, 1) << r.run.out;
    EXPECT_NE(r.run.out.find("Unknown graphics subsystem.  Program aborted.\n"), std::string::npos) << r.run.out;
    EXPECT_FALSE(fs::exists(r.movie));
}

TEST(Recorder, AMovieThatCannotBeCreated) {
    Rec r = record("nodir", "0.5 Enter\n1 Esc\n", "", iniWith(kAudio, kCard), "no/such/dir/new.avi");
    EXPECT_EQ(r.run.status, 1) << r.run.out;
    EXPECT_NE(r.run.out.find("ERROR creating new movie [" + r.movie + "].\n"), std::string::npos) << r.run.out;
}

// Ending with status 1 (the movie could grow no further) after a recording and its playback:
// every screen shown is written whole and listed in times.txt, in order, though they are
// written off the machine's thread.
TEST(Recorder, ScreensAreCompleteWhenTheProgramEndsOnAnError) {
    Rec r = record("ulimit-screens", "0.5 Enter\n10 Esc\n11 Esc\n", "", iniWith(kAudio, kCard), "new.avi",
                   "ulimit -f 2000;");
    EXPECT_EQ(r.run.status, 1) << r.run.out;
    EXPECT_GE(r.screens.size(), 20u);
    std::ifstream times(r.dir + "/screens/times.txt");
    std::vector<std::string> listed;
    std::string file;
    unsigned long long at = 0;
    while (times >> file >> at) listed.push_back(r.dir + "/screens/" + file);
    EXPECT_EQ(listed, r.screens);
    for (const std::string& s : r.screens) EXPECT_FALSE(e2e::readPng(s).empty()) << s;
    for (auto& e : fs::directory_iterator(r.dir + "/screens"))
        EXPECT_TRUE(e.path().extension() == ".png" || e.path().filename() == "times.txt") << e.path();
}

TEST(Recorder, EscAtOnceDeletesTheEmptyMovie) {
    Rec r = record("esc", "0.2 Esc\n", "", iniWith(kAudio, kCard));
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_NE(r.run.out.find("No frames recorded.  Deleting empty movie file and exitting.\n"), std::string::npos)
        << r.run.out;
    EXPECT_FALSE(fs::exists(r.movie));
}

TEST(Recorder, WithoutAnArgumentOnlyThePreviewRuns) {
    // The settings file the build puts beside the program is enough.
    Rec r = record("preview", "0.5 Enter\n1 Enter\n2 Esc\n", "", builtIni(), "");
    EXPECT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(r.run.out.find("No frames recorded"), std::string::npos) << r.run.out;
    // Nothing written beside the program.
    for (auto& e : fs::directory_iterator(r.dir)) EXPECT_NE(e.path().extension(), ".avi") << e.path();
    // Every frame previewed, two video frames apart, for the whole two seconds.
    std::vector<long> shown = screenCounters(r.screens);
    shown.erase(std::remove(shown.begin(), shown.end(), -1L), shown.end());
    EXPECT_GE(shown.size(), 25u);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], 2) << i;
}

TEST(Recorder, CaptureSettings) {
    // None anywhere: the error, status 1, no file.
    Rec none = record("nosettings", "1 Esc\n", "", "");
    EXPECT_EQ(none.run.status, 1) << none.run.out;
    EXPECT_NE(none.run.out.find("ERROR: Unable to find INI file containing Kinovex configuration\n"
                                "       information.  Program aborted.\n"),
              std::string::npos)
        << none.run.out;
    EXPECT_FALSE(fs::exists(none.movie));
    // The variable alone is enough.
    Rec env = record("env", "0.5 Enter\n1.5 Esc\n2 Esc\n", "", "", "new.avi", "KINOVEX='A250 I10 MC800 F30'");
    EXPECT_EQ(env.run.status, 0) << env.run.out;
    std::vector<uint8_t> b = e2e::readBytes(env.movie);
    EXPECT_EQ(u32(b, 32), 33367u);   // 30000 / 1001 frames a second
    // A frame rate of 0 records at 15 frames a second, with a warning.
    Rec zero = record("rate0", "0.5 Enter\n1.5 Esc\n2 Esc\n", "", iniWith(kAudio, kCard + "FrameRate=0\n"));
    EXPECT_EQ(zero.run.status, 0) << zero.run.out;
    EXPECT_NE(zero.run.out.find("WARNING: Frame rate 0"), std::string::npos) << zero.run.out;
    b = e2e::readBytes(zero.movie);
    EXPECT_EQ(u32(b, 32), 66733u);
}

// Settings the cards cannot take: a warning says what is recorded instead, and the movie holds
// just that, sound included; nothing wraps.
TEST(Recorder, SettingsTheCardsCannotTakeAreWarnedOfAndReplaced) {
    struct Case {
        std::string audio, video, warning, probe;
    };
    const std::string rateWarning = "WARNING: The sound card records 4000 to 24000 samples a second.  Recording ";
    const Case cases[] = {
        {"SampleRate=44100\n", "", rateWarning + "23809 a second.\n", "sample_rate=23809"},
        {"SampleRate=24000\n", "", rateWarning + "23809 a second.\n", "sample_rate=23809"},
        {"SampleRate=70000\n", "", rateWarning + "23809 a second.\n", "sample_rate=23809"},
        {"SampleRate=3000\n", "", rateWarning + "4000 a second.\n", "sample_rate=4000"},
        {"SampleRate=8000\nNumChannels=2\n", "",
         "WARNING: The sound card records one channel only, not 2.  Recording mono.\n", "channels=1"},
        {"SampleRate=8000\nBitsPerSample=16\n", "",
         "WARNING: The sound card records 8 bits a sample only, not 16.  Recording 8 bits.\n", "sample_fmt=u8"},
        {"SampleRate=8000\n", "FrameRate=61\n",
         "WARNING: Frame rate 61 can not be used.  Recording at 15 frames per second.\n", "r_frame_rate=15000/1001"},
        {"SampleRate=8000\n", "FrameRate=70000\n",
         "WARNING: Frame rate 65535 can not be used.  Recording at 15 frames per second.\n", "r_frame_rate=15000/1001"},
        {"SampleRate=8000\n", "FrameRate=7\n",
         "WARNING: The capture card cannot deliver 7 frames a second.  Recording 7.493 frames a second.\n",
         "r_frame_rate=7500/1001"},
    };
    int n = 0;
    for (const Case& c : cases) {
        Rec r = record("settings" + std::to_string(n++), "0.5 Enter\n2.5 Esc\n3 Esc\n", "",
                       iniWith(c.audio, kCard + c.video));
        ASSERT_EQ(r.run.status, 0) << r.run.out;
        EXPECT_NE(r.run.out.find(c.warning), std::string::npos) << c.audio << c.video << r.run.out;
        e2e::Result probe = e2e::sh("ffprobe -v error -show_entries stream=r_frame_rate,sample_rate,channels,sample_fmt "
                                    "-of default=nw=1 '" + r.movie + "'");
        EXPECT_NE(probe.out.find(c.probe + "\n"), std::string::npos) << c.audio << c.video << probe.out;
        EXPECT_GT(ffmpegSound(r.movie).size(), 3000u) << c.audio << c.video;   // two seconds of sound
    }
}

// A file that may grow only so far: the error names the file, the recording stops there, the
// player opens what was kept, the program ends with status 1, and ffmpeg reads the movie.
TEST(Recorder, AFileThatCannotGrowEndsWithAnErrorAndKeepsWhatFitted) {
    Rec r = record("ulimit", "0.5 Enter\n10 Esc\n11 Esc\n", "", iniWith(kAudio, kCard), "new.avi", "ulimit -f 2000;");
    EXPECT_EQ(r.run.status, 1) << r.run.out;
    EXPECT_NE(r.run.out.find("ERROR"), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find(r.movie), std::string::npos) << r.run.out;
    uintmax_t size = fs::file_size(r.movie);
    EXPECT_LT(size, 4'000'000u);
    e2e::Result decode = e2e::sh("ffmpeg -nostdin -v warning -i '" + r.movie + "' -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.out.find("rror"), std::string::npos) << decode.out;
    auto ff = e2e::ffmpegFrames(r.movie, "rgb555le", 38400);
    EXPECT_GE(ff.size(), 10u);
    EXPECT_LT(ff.size(), 105u);
    for (size_t i = 0; i < ff.size(); ++i) ASSERT_TRUE(isPattern(fromTopDown555(ff[i]))) << "frame " << i;
}

// The chunks of a recording that its file holds whole, walked from the start of the movie data
// (its index, if any, aside): what a recording cut off at any moment still holds.
std::vector<Entry> wholeChunks(const std::vector<uint8_t>& b) {
    std::vector<Entry> out;
    for (size_t at = 324; at + 8 <= b.size();) {
        std::string code(reinterpret_cast<const char*>(b.data() + at), 4);
        uint32_t size = u32(b, at + 4);
        if ((code != "00db" && code != "01wb") || at + 8 + size > b.size()) break;
        out.push_back({code, uint32_t(at), size});
        at += 8 + size;
    }
    return out;
}

// What a recording holds: its pictures' counters (the last one whole in the file), its sound,
// the counter of its first frame (-1 when that is an empty chunk).
struct Held {
    std::vector<Entry> chunks;
    long first = -1, last = -1;
    uint32_t frames = 0;
    size_t soundBytes = 0;
};
Held heldIn(const std::vector<uint8_t>& b, const std::vector<Entry>& chunks) {
    Held h;
    h.chunks = chunks;
    for (const Entry& e : chunks) {
        if (e.code == "01wb") {
            h.soundBytes += e.size;
            continue;
        }
        if (e.size == 38400) {
            long c = long(counterOf(fromBottomUp555(b.data() + e.offset + 8)));
            if (h.frames == 0) h.first = c;
            h.last = c;
        }
        ++h.frames;
    }
    return h;
}

// The player after a recording that a limit or a kill cut short: it opens the movie on its first
// frame, and played, shows the pictures in order to the last one kept, and the sound card plays
// the kept sound, the input from its first sample.
void expectPlayedToTheEnd(const Rec& r, const Held& h, const std::vector<uint8_t>& input) {
    std::vector<long> shown = screenCounters(r.screens);
    auto opened = std::find(shown.begin(), shown.end(), h.first);
    ASSERT_NE(h.first, -1) << "the movie begins with an empty chunk";
    ASSERT_NE(opened, shown.end()) << "the player does not show the first frame";
    std::vector<long> after(opened, shown.end());
    after.erase(std::remove(after.begin(), after.end(), -1L), after.end());
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    EXPECT_EQ(after.back(), h.last);
    ASSERT_GE(r.wav.data.size(), h.soundBytes);
    // The kept sound is the input from where the recording took it: from its first sample, or,
    // when the first frames were missed, from the instant of the first picture (within a second).
    if (h.soundBytes == 0) return;   // cut before its first sound chunk
    long probe = long(std::min<uint32_t>(h.soundBytes, 256));
    auto from = std::search(input.begin(), input.end(), r.wav.data.begin(), r.wav.data.begin() + probe);
    ASSERT_NE(from, input.end()) << "the sound played is not the input";
    EXPECT_LT(from - input.begin(), long(kRate));
    ASSERT_LE(long(h.soundBytes), input.end() - from);
    EXPECT_TRUE(std::equal(from, from + long(h.soundBytes), r.wav.data.begin()));
}

const std::string kShortWrite = "the disk is full or the file may grow no further.\n"
                                "       Recording stopped; the movie holds what was recorded before.\n";

// More than three minutes recorded under a file-size limit: the recording stops at the limit
// with word why, and the player opens the movie by its index on its first picture and plays it
// to its end.
void recordLongUnderALimit(const std::string& point) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 300);
    std::string dir = e2e::freshDir("rec-long-input");
    writeWav(dir + "/in.wav", input, kRate);
    const uint64_t limit = 112'000'000;   // 190 s of 160 x 120 at 14.985 frames a second and the sound
    Rec r = record("long", "0.5 Enter\n240 Enter\n500 Esc\n", "sound.in=wav:" + dir + "/in.wav " + point,
                   iniWith(kAudio, kCard), "new.avi", "prlimit --fsize=" + std::to_string(limit) + " env", 600);
    EXPECT_EQ(r.run.status, 1) << r.run.out;
    EXPECT_NE(r.run.out.find("ERROR writing new movie [" + r.movie + "]: " + kShortWrite), std::string::npos)
        << r.run.out;
    EXPECT_EQ(r.run.out.find("Rebuilt"), std::string::npos) << r.run.out;   // it has its index
    std::vector<uint8_t> b = e2e::readBytes(r.movie);
    EXPECT_LE(b.size(), limit);
    std::vector<Entry> index = indexOf(b);
    ASSERT_FALSE(index.empty());
    Held h = heldIn(b, index);
    EXPECT_GT(h.frames / (15000.0 / 1001), 180.0);
    e2e::Result decode = e2e::sh("ffmpeg -nostdin -v warning -i '" + r.movie + "' -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.out.find("rror"), std::string::npos) << decode.out;
    expectPlayedToTheEnd(r, h, input);
    fs::remove(r.movie);
}

TEST(Recorder, ALongRecordingUnderAFileSizeLimitPlaysToItsEnd) { recordLongUnderALimit(""); }

// The same on a slow processor, where frames are missed: the movie still starts on a picture.
// (Waits for the preview's missed frames to be kept out of the first recorded frame's count.)
TEST(Recorder, ALongRecordingOnASlowProcessorStartsOnAPicture) {
    recordLongUnderALimit("clock.point=110000");
}

// A file-size limit falling in the headers, mid-data, at the very end of the data and in the
// index: status 1 with the message, and the player opens what is left by its index and plays it.
TEST(Recorder, SizeLimitsInEveryPartOfTheFile) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 30);
    std::string dir = e2e::freshDir("rec-limit-input");
    writeWav(dir + "/in.wav", input, kRate);
    const std::string keys = "0.5 Enter\n6.5 Esc\n8 Enter\n16 Esc\n";
    const std::string options = "sound.in=wav:" + dir + "/in.wav";
    // The same recording without a limit: where its chunks and its index lie.
    Rec whole = record("limit-whole", keys, options, iniWith(kAudio, kCard));
    ASSERT_EQ(whole.run.status, 0) << whole.run.out;
    std::vector<uint8_t> wb = e2e::readBytes(whole.movie);
    std::vector<Entry> index = indexOf(wb);
    ASSERT_GT(index.size(), 60u);
    uint64_t dataEnd = index.back().offset + 8 + index.back().size;
    // Stopped by the limit, the recording goes to the player at once: Enter plays it.
    const std::string stopped = "0.5 Enter\n8 Enter\n16 Esc\n";
    const struct {
        const char* name;
        uint64_t limit;
        const std::string& keys;
    } cases[] = {
        {"headers", 200, stopped},
        {"mid-data", 2'000'000, stopped},
        {"end of the data", index[40].offset, stopped},   // the end of chunk 39, to the byte
        {"mid-index", dataEnd + 8 + index.size() * 8, keys},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rec r = record("limit", c.keys, options, iniWith(kAudio, kCard), "new.avi",
                       "prlimit --fsize=" + std::to_string(c.limit) + " env");
        EXPECT_EQ(r.run.status, 1) << r.run.out;
        if (c.limit < 324) {
            EXPECT_NE(r.run.out.find("ERROR creating new movie [" + r.movie + "].\n"), std::string::npos) << r.run.out;
            EXPECT_FALSE(fs::exists(r.movie));
            continue;
        }
        EXPECT_NE(r.run.out.find("ERROR writing new movie [" + r.movie + "]: " + kShortWrite), std::string::npos)
            << r.run.out;
        EXPECT_EQ(r.run.out.find("Rebuilt"), std::string::npos) << r.run.out;
        std::vector<uint8_t> b = e2e::readBytes(r.movie);
        EXPECT_LE(b.size(), c.limit);
        std::vector<Entry> kept = indexOf(b);
        ASSERT_GE(kept.size(), 20u);
        // What is kept is the recording's beginning, chunk for chunk.
        for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(kept[i].offset, index[i].offset) << i;
            ASSERT_TRUE(std::equal(b.begin() + kept[i].offset, b.begin() + kept[i].offset + 8 + kept[i].size,
                                   wb.begin() + index[i].offset))
                << i;
        }
        expectPlayedToTheEnd(r, heldIn(b, kept), input);
        e2e::Result probe = e2e::sh("ffmpeg -nostdin -v warning -i '" + r.movie + "' -f null -");
        EXPECT_EQ(probe.status, 0);
        EXPECT_EQ(probe.out.find("rror"), std::string::npos) << probe.out;
    }
}

// Killed (kill -9) while recording, at several moments: the file holds everything written up to
// then, its RIFF and movi sizes are those of a moment at most a few seconds before, and the
// player, rebuilding the index (and saying so once), plays every whole chunk, picture and sound;
// ffprobe reads the file too.
TEST(Recorder, KilledWhileRecordingEveryWholeChunkPlays) {
    std::vector<uint8_t> input = soundInput(size_t(kRate) * 60);
    std::string dir = e2e::freshDir("rec-kill-input");
    writeWav(dir + "/in.wav", input, kRate);
    for (uint64_t at : {300'000ull, 1'500'000ull, 9'000'000ull, 14'000'000ull}) {
        SCOPED_TRACE(at);
        std::string rd = e2e::freshDir("rec-kill");
        std::string movie = rd + "/new.avi";
        e2e::writeFile(rd + "/keys", "0.5 Enter\n50 Esc\n");
        e2e::writeFile(rd + "/vcr.ini", iniWith(kAudio, kCard));
        // Killed once the file has grown past 'at' bytes. The shell watching the file may be held
        // up on a busy machine while the recording runs on: then the kill came late, and the run is
        // made again.
        e2e::Result run;
        std::vector<uint8_t> b;
        for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove(movie);
        fs::copy_file(kBuild + "/vcr", rd + "/vcr", fs::copy_options::overwrite_existing);
        fs::permissions(rd + "/vcr", fs::perms::owner_all);
        run = e2e::sh("cd " + rd + " && PC_OPTIONS='clock=fast display=none audio=none keys=" + rd +
                                  "/keys sound.in=wav:" + dir + "/in.wav' ./vcr '" + movie + "' & p=$!; " +
                                  "while [ $(stat -c %s '" + movie + "' 2>/dev/null || echo 0) -lt " +
                                  std::to_string(at) + " ] && kill -0 $p 2>/dev/null; do sleep 0.002; done; " +
                                  "kill -9 $p; wait $p; echo status $?");
        fs::remove(rd + "/vcr");
        ASSERT_NE(run.out.find("status 137"), std::string::npos) << run.out;
        b = e2e::readBytes(movie);
        if (b.size() < at + 4'000'000) break;
        }
        ASSERT_GE(b.size(), at);
        ASSERT_LT(b.size(), at + 4'000'000) << "the kill came late";
        EXPECT_TRUE(indexOf(b).empty());
        Held h = heldIn(b, wholeChunks(b));
        ASSERT_GT(h.frames, 3u);
        // The sizes: RIFF and movi of the same moment, that of a chunk's end at most about three
        // seconds of data (1.8 MB) before the file's end.
        uint32_t riff = u32(b, 4), movi = u32(b, 316);
        EXPECT_EQ(movi, riff - 312);
        EXPECT_LE(riff + 8, b.size());
        EXPECT_LT(b.size() - (riff + 8), 1'800'000u);
        EXPECT_TRUE(riff + 8 == 324 || std::any_of(h.chunks.begin(), h.chunks.end(), [&](const Entry& e) {
                        return e.offset + 8 + e.size == riff + 8;
                    }));

        // The player, on the movie as the kill left it.
        e2e::writeFile(rd + "/keys", "60 Esc\n");
        fs::create_directories(rd + "/screens");
        Rec r;
        r.run = e2e::sh("cd " + rd + " && PC_OPTIONS='clock=fast display=none screens=" + rd + "/screens audio=wav:" +
                        rd + "/out.wav keys=" + rd + "/keys' timeout 120 " + std::string(VCR_BINARY_DIR) + "/vcr/vcr '" +
                        movie + "'");
        r.screens = e2e::screenFiles(rd + "/screens");
        r.wav = e2e::readWav(rd + "/out.wav");
        EXPECT_EQ(r.run.status, 0) << r.run.out;
        const std::string said = "WARNING: Movie [" + movie + "] has no whole index.  Rebuilt it from the movie's chunks.\n";
        size_t first = r.run.out.find(said);
        EXPECT_NE(first, std::string::npos) << r.run.out;
        EXPECT_EQ(r.run.out.find(said, first + 1), std::string::npos) << r.run.out;
        expectPlayedToTheEnd(r, h, input);
        e2e::Result probe = e2e::sh("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames "
                                    "-of csv '" + movie + "'");
        EXPECT_EQ(probe.status, 0) << probe.out;
        EXPECT_NE(probe.out.find("video"), std::string::npos) << probe.out;
    }
}

// A DOS path names the host file the emulated DOS makes of it (C: is the host's root): the movie
// is made there, played from there, and run again the program plays it rather than overwrite
// it; a host file whose name holds a backslash is never touched.
TEST(Recorder, ADosPathIsTheMovieItNamesAndAFileThatExistsIsNeverTruncated) {
    std::string dir = e2e::freshDir("rec-dos-host");
    fs::create_directories(dir + "/DIR");
    std::string dosDir = "C:" + dir;
    std::replace(dosDir.begin(), dosDir.end(), '/', '\\');
    std::string name = dosDir + "\\DIR\\NEW.AVI";
    Rec r = record("dos", "0.5 Enter\n2 Esc\n3 Esc\n", "", iniWith(kAudio, kCard), name);
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::string host = dir + "/DIR/NEW.AVI";
    ASSERT_TRUE(fs::exists(host));
    EXPECT_EQ(r.run.out.find("ERROR"), std::string::npos) << r.run.out;
    Held h = heldIn(e2e::readBytes(host), indexOf(e2e::readBytes(host)));
    EXPECT_GE(h.frames, 20u);
    // Nothing made under the DOS name in the current folder.
    for (auto& e : fs::directory_iterator(r.dir)) {
        std::string f = e.path().filename().string();
        EXPECT_TRUE(f.find(':') == std::string::npos && f.find("AVI") == std::string::npos) << f;
    }
    // The player showed it after the recording.
    std::vector<long> shown = screenCounters(r.screens);
    EXPECT_EQ(shown.back(), h.first);
    // Again by the same name, and by a slash spelling: the movie is played, not recorded over.
    std::vector<uint8_t> before = e2e::readBytes(host);
    for (std::string again : {name, "C:" + dir + "/dir/new.avi"}) {
        Rec p = record("dos-again", "0.5 Enter\n2 Esc\n3 Esc\n", "", iniWith(kAudio, kCard), again);
        EXPECT_EQ(p.run.status, 0) << p.run.out;
        EXPECT_EQ(e2e::readBytes(host), before) << again;
        EXPECT_NE(std::find(screenCounters(p.screens).begin(), screenCounters(p.screens).end(), h.first),
                  screenCounters(p.screens).end());
    }
    // A host file named with a backslash is another file: the movie goes to a\b.txt through DOS,
    // here into a folder that does not exist, so nothing is made and the file is untouched.
    std::string odd = "a\\b.txt";
    Rec o;
    {
        std::string od = e2e::freshDir("rec-dos-odd");
        e2e::writeFile(od + "/" + odd, "keep me");
        e2e::writeFile(od + "/keys", "0.5 Enter\n2 Esc\n3 Esc\n");
        e2e::writeFile(od + "/vcr.ini", iniWith(kAudio, kCard));
        fs::copy_file(kBuild + "/vcr", od + "/vcr");
        fs::permissions(od + "/vcr", fs::perms::owner_all);
        o.run = e2e::sh("cd " + od + " && PC_OPTIONS='clock=fast display=none audio=none keys=" + od +
                        "/keys' timeout 60 ./vcr '" + odd + "'");
        EXPECT_EQ(o.run.status, 1) << o.run.out;
        EXPECT_NE(o.run.out.find("ERROR creating new movie [" + odd + "].\n"), std::string::npos) << o.run.out;
        std::ifstream in(od + "/" + odd);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
        fs::remove(od + "/vcr");
    }
}

} // namespace
