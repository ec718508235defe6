// Long movies played to their end with the fast clock: every frame drawn belongs to the sound
// the card is playing at that moment, from the first frame to the last, and the card plays
// every sample of the movie. Two hours at 15 frames a second, and half an hour at the 29.97 of
// video made for television, where a frame holds a fraction of a byte more than its rounded
// sound (367.86 at 11 025 Hz).
#include <gtest/gtest.h>

#include <filesystem>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/sound.h"
#include "quorvel/quorvel.h"
#include "tests/decomp/avclips.h"

namespace fs = std::filesystem;

namespace {

struct Length {
    const char* name;
    int seconds;
    int rateNum, rateDen;   // frames a second
    int sampleRate;
};

class LongPlay : public ::testing::TestWithParam<Length> {};

TEST_P(LongPlay, PictureAndSoundStayInStepToTheEnd) {
    const Length& c = GetParam();
    const int kSeconds = c.seconds, kSampleRate = c.sampleRate;
    fs::path dir = fs::temp_directory_path() / ("longplay_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string movie = (dir / (std::string(c.name) + ".avi")).string();
    std::string rate = std::to_string(c.rateNum) + "/" + std::to_string(c.rateDen);
    std::string secs = std::to_string(kSeconds), hz = std::to_string(kSampleRate);
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=16x16:rate=" + rate + ":duration=" + secs +
                                " -f lavfi -i sine=frequency=300:sample_rate=" + hz + ":duration=" + secs +
                                " -c:v msvideo1 -g 150 -c:a pcm_u8 -ac 1 " + movie));

    pc::Machine& m = pc::boot("clock=fast display=none audio=none");
    uint32_t frames = 0, current = 0;
    MovieHandle* h = zvOpen(movie.c_str(), &frames);
    ASSERT_NE(h, nullptr);
    ASSERT_NEAR(double(frames), double(kSeconds) * c.rateNum / c.rateDen, 1.0);
    uint64_t soundBytes = 0;
    for (uint32_t i = 0; i < h->wAudioIndexCount; ++i) soundBytes += h->pwAudioSizes[i];
    ASSERT_EQ(soundBytes, uint64_t(kSeconds) * kSampleRate);
    const double bytesPerFrame = double(kSampleRate) * c.rateDen / c.rateNum;

    zvSeek(h, 0);
    zvPlay(h);
    pc::SoundCard* card = m.find<pc::SoundCard>();
    ASSERT_NE(card, nullptr);
    uint32_t last = dLastVideoFrame, checked = 0;
    double worst = 0;
    uint32_t worstFrame = 0;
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
                ++checked;
            }
        }
        if (!ended) pc::kbhit();
    }
    EXPECT_TRUE(ended) << "the movie did not end within its length and a minute";
    EXPECT_EQ(last, frames - 1);
    // Nearly every frame was seen drawn and checked, across the whole two hours.
    EXPECT_GT(checked, frames * 9 / 10);
    // Within one part of the sound clock (it counts whole 1024-byte parts) and a frame.
    const double tolerance = 1024 / bytesPerFrame + 1;
    EXPECT_LE(std::abs(worst), tolerance) << "frame " << worstFrame << " drawn " << worst << " frames from its sound";
    // When the end comes the card has played the movie's sound, to within the part it is in.
    card->catchUp();
    EXPECT_GE(card->samplesSinceStart + 1024, soundBytes);
    zvClose(h);
    pc::powerOff();
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Movies, LongPlay,
                         ::testing::Values(Length{"TwoHours15", 7200, 15, 1, 11025},
                                           Length{"HalfHour2997", 1800, 30000, 1001, 11025}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
