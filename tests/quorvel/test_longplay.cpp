// Long movies played to their end with the fast clock: every frame drawn belongs to the sound
// the card is playing at that moment, from the first frame to the last, the picture does not
// drift from the sound across the movie, and the card plays every sample of the movie. Ten
// minutes at 15 frames a second, and at the 29.97 of video made for television, where a frame
// holds a fraction of a byte less than its rounded sound (367.86 at 11 025 Hz).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/sound.h"
#include "quorvel/quorvel.h"
#include "tests/quorvel/movie_bytes.h"

namespace fs = std::filesystem;
using movie_bytes::Bytes;

namespace {

struct Length {
    const char* name;
    int seconds;
    int rateNum, rateDen;   // frames a second
    int sampleRate;
};

// A movie as a recorder interleaves it: 16 x 16 plain 16-bit frames, every one a key frame, each
// followed by its share of the sound (8-bit mono, a 300 Hz tone), and the index. The header's
// frame period is the rate's in whole microseconds, cut as ffmpeg and the recorder write it
// (66 666 at 15 a second, 33 366 at 29.97).
Bytes buildMovie(const Length& c, uint32_t frames, uint32_t soundBytes, uint32_t usPerFrame) {
    Bytes f;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> 8 * i)); };
    auto u16 = [&](uint32_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    auto tag = [&](const char* s) { f.insert(f.end(), s, s + 4); };
    auto patch = [&](size_t at, uint32_t v) { movie_bytes::put32(f, at, v); };
    constexpr uint32_t kSide = 16, kFrameBytes = kSide * kSide * 2;
    // Four periods of the tone fill 147 samples at 11 025 Hz, which then repeat.
    const uint32_t kTone = uint32_t(4 * c.sampleRate / 300);
    std::vector<uint8_t> tone(kTone);
    for (uint32_t s = 0; s < kTone; ++s) tone[s] = uint8_t(128 + std::lround(100 * std::sin(2 * M_PI * 300 * s / c.sampleRate)));
    f.reserve(size_t(frames) * (8 + kFrameBytes + 8 + 2 + 32) + soundBytes + 4096);

    tag("RIFF"); u32(0); tag("AVI ");
    tag("LIST"); size_t hdrl = f.size(); u32(0); tag("hdrl");
    tag("avih"); u32(56);
    u32(usPerFrame); u32(0); u32(0); u32(AVIF_HASINDEX); u32(frames); u32(0); u32(2);
    u32(kFrameBytes); u32(kSide); u32(kSide); u32(0); u32(0); u32(0); u32(0);
    tag("LIST"); size_t strl = f.size(); u32(0); tag("strl");
    tag("strh"); u32(56);
    tag("vids"); u32(0); u32(0); u32(0); u32(0); u32(uint32_t(c.rateDen)); u32(uint32_t(c.rateNum)); u32(0);
    u32(frames); u32(kFrameBytes); u32(0xFFFFFFFFu); u32(0);
    u16(0); u16(0); u16(kSide); u16(kSide);
    tag("strf"); u32(40);
    u32(40); u32(kSide); u32(kSide); u16(1); u16(16); u32(0); u32(kFrameBytes); u32(0); u32(0); u32(0); u32(0);
    patch(strl, uint32_t(f.size() - strl - 4));
    tag("LIST"); strl = f.size(); u32(0); tag("strl");
    tag("strh"); u32(56);
    tag("auds"); u32(0); u32(0); u32(0); u32(0); u32(1); u32(uint32_t(c.sampleRate)); u32(0);
    u32(soundBytes); u32(4096); u32(0xFFFFFFFFu); u32(1);
    u16(0); u16(0); u16(0); u16(0);
    tag("strf"); u32(16);
    u16(1); u16(1); u32(uint32_t(c.sampleRate)); u32(uint32_t(c.sampleRate)); u16(1); u16(8);
    patch(strl, uint32_t(f.size() - strl - 4));
    patch(hdrl, uint32_t(f.size() - hdrl - 4));

    tag("LIST"); size_t movi = f.size(); u32(0); tag("movi");
    struct Entry { const char* id; uint32_t flags, offset, length; };
    std::vector<Entry> index;
    index.reserve(size_t(frames) * 2);
    uint32_t soundAt = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        index.push_back({"00db", AVIIF_KEYFRAME, uint32_t(f.size() - (movi + 4)), kFrameBytes});
        tag("00db"); u32(kFrameBytes);
        for (uint32_t p = 0; p < kSide * kSide; ++p) u16((i + p) & 0x7FFF);
        // The sound from this frame's start to the next one's, whole bytes of the exact share.
        uint32_t soundEnd = uint32_t(uint64_t(i + 1) * soundBytes / frames);
        uint32_t n = soundEnd - soundAt;
        if (n == 0) continue;
        index.push_back({"01wb", AVIIF_KEYFRAME, uint32_t(f.size() - (movi + 4)), n});
        tag("01wb"); u32(n);
        for (uint32_t s = soundAt; s < soundEnd; ++s) f.push_back(tone[s % kTone]);
        if (n & 1) f.push_back(0);
        soundAt = soundEnd;
    }
    patch(movi, uint32_t(f.size() - movi - 4));
    tag("idx1"); u32(uint32_t(16 * index.size()));
    for (const Entry& e : index) { tag(e.id); u32(e.flags); u32(e.offset); u32(e.length); }
    patch(4, uint32_t(f.size() - 8));
    return f;
}

class LongPlay : public ::testing::TestWithParam<Length> {};

TEST_P(LongPlay, PictureAndSoundStayInStepToTheEnd) {
    const Length& c = GetParam();
    const int kSeconds = c.seconds, kSampleRate = c.sampleRate;
    const auto kFrames = uint32_t(std::lround(double(kSeconds) * c.rateNum / c.rateDen));
    const auto kUsPerFrame = uint32_t(1000000ull * uint32_t(c.rateDen) / uint32_t(c.rateNum));
    fs::path dir = fs::temp_directory_path() / ("longplay_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string movie = (dir / (std::string(c.name) + ".avi")).string();
    movie_bytes::writeFile(movie, buildMovie(c, kFrames, uint32_t(kSeconds * kSampleRate), kUsPerFrame));

    pc::Machine& m = pc::boot("clock=fast display=none audio=none");
    uint32_t frames = 0, current = 0;
    MovieHandle* h = zvOpen(movie.c_str(), &frames);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(frames, kFrames);
    ASSERT_NEAR(double(frames), double(kSeconds) * c.rateNum / c.rateDen, 1.0);
    uint64_t soundBytes = 0;
    for (uint32_t i = 0; i < h->wAudioIndexCount; ++i) soundBytes += h->pwAudioSizes[i];
    ASSERT_EQ(soundBytes, uint64_t(kSeconds) * kSampleRate);
    // A frame lasts the header's period: the sound of one frame in bytes.
    const double bytesPerFrame = double(kSampleRate) * kUsPerFrame / 1e6;

    zvSeek(h, 0);
    zvPlay(h);
    pc::SoundCard* card = m.find<pc::SoundCard>();
    ASSERT_NE(card, nullptr);
    uint32_t last = dLastVideoFrame, checked = 0;
    double worst = 0;
    uint32_t worstFrame = 0;
    std::vector<double> aparts;   // of every frame checked, in order
    bool ended = false;
    const uint64_t limit = m.sched.now() + uint64_t(kSeconds + 60) * 1'000'000'000ull;
    while (m.sched.now() < limit && !ended) {
        ended = zvService(h, &current) != 0;
        if (dLastVideoFrame != last) {
            last = dLastVideoFrame;
            // The frame the card's sound is at now: samples it has played since the transfer
            // began, over the sound of one frame.
            card->catchUp();
            double heard = double(card->samplesSinceStart) / bytesPerFrame;
            // Until the sound runs out; the last frames follow without it.
            if (card->samplesSinceStart < soundBytes) {
                double apart = double(last) - heard;
                if (std::abs(apart) > std::abs(worst)) {
                    worst = apart;
                    worstFrame = last;
                }
                aparts.push_back(apart);
                ++checked;
            }
        }
        if (!ended) pc::kbhit();
    }
    EXPECT_TRUE(ended) << "the movie did not end within its length and a minute";
    EXPECT_EQ(last, frames - 1);
    // Nearly every frame was seen drawn and checked, across the whole movie.
    EXPECT_GT(checked, frames * 9 / 10);
    // Within one part of the sound clock (it counts whole 1024-byte parts) and a frame.
    const double tolerance = 1024 / bytesPerFrame + 1;
    EXPECT_LE(std::abs(worst), tolerance) << "frame " << worstFrame << " drawn " << worst << " frames from its sound";
    // No drift: the picture's place against the sound, averaged over the first and over the last
    // minute (where the sound clock's steps even out), is the same to a quarter of a frame.
    // A clock that gains or loses one part in 30 000 parts moves it by more.
    const size_t minute = size_t(60.0 * c.rateNum / c.rateDen);
    ASSERT_GT(aparts.size(), 3 * minute);
    double early = 0, late = 0;
    for (size_t i = 0; i < minute; ++i) {
        early += aparts[i];
        late += aparts[aparts.size() - minute + i];
    }
    early /= double(minute);
    late /= double(minute);
    EXPECT_NEAR(late, early, 0.25) << "the picture drifted from its sound over the movie";
    // When the end comes the card has played the movie's sound, to within the part it is in.
    card->catchUp();
    EXPECT_GE(card->samplesSinceStart + 1024, soundBytes);
    zvClose(h);
    pc::powerOff();
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Movies, LongPlay,
                         ::testing::Values(Length{"TenMinutes15", 600, 15, 1, 11025},
                                           Length{"TenMinutes2997", 600, 30000, 1001, 11025}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
