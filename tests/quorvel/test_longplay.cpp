// A two-hour movie played to its end with the fast clock: every frame drawn belongs to the
// sound the card is playing at that moment, from the first frame to the last, and the card
// plays every sample of the movie.
#include <gtest/gtest.h>

#include <filesystem>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/sound.h"
#include "quorvel/quorvel.h"
#include "tests/decomp/avclips.h"

namespace fs = std::filesystem;

namespace {

TEST(LongPlay, TwoHourMovieKeepsPictureAndSoundInStepToItsEnd) {
    constexpr int kSeconds = 7200, kRate = 15, kSampleRate = 11025;
    fs::path dir = fs::temp_directory_path() / ("longplay_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string movie = (dir / "two_hours.avi").string();
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=16x16:rate=15:duration=7200 -f lavfi -i "
                                "sine=frequency=300:sample_rate=11025:duration=7200 -c:v msvideo1 -g 150 "
                                "-c:a pcm_u8 -ac 1 " + movie));

    pc::Machine& m = pc::boot("clock=fast display=none audio=none");
    uint32_t frames = 0, current = 0;
    MovieHandle* h = zvOpen(movie.c_str(), &frames);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(frames, uint32_t(kSeconds * kRate));
    uint64_t soundBytes = 0;
    for (uint32_t i = 0; i < h->wAudioIndexCount; ++i) soundBytes += h->pwAudioSizes[i];
    ASSERT_EQ(soundBytes, uint64_t(kSeconds) * kSampleRate);
    const double bytesPerFrame = double(kSampleRate) / kRate;

    zvSeek(h, 0);
    zvPlay(h);
    pc::SoundCard* card = m.find<pc::SoundCard>();
    ASSERT_NE(card, nullptr);
    uint32_t last = dLastVideoFrame, checked = 0;
    double worst = 0;
    uint32_t worstFrame = 0;
    bool ended = false;
    const uint64_t limit = m.sched.now() + uint64_t(kSeconds + 60) * 1'000'000'000ull;
    while (m.sched.now() < limit) {
        if (zvService(h, &current)) {
            ended = true;
            break;
        }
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
        pc::kbhit();
    }
    EXPECT_TRUE(ended) << "the movie did not end within its length and a minute";
    EXPECT_EQ(last, frames - 1);
    // Nearly every frame was seen drawn and checked, across the whole two hours.
    EXPECT_GT(checked, frames * 9 / 10);
    // Within two frames (133 ms) of the sound: the clock counts whole 1024-byte parts, 1.4 frames.
    EXPECT_LE(std::abs(worst), 2.0) << "frame " << worstFrame << " drawn " << worst << " frames from its sound";
    card->catchUp();
    EXPECT_GE(card->samplesSinceStart, soundBytes);   // every sample of the movie played
    zvClose(h);
    pc::powerOff();
    fs::remove_all(dir);
}

} // namespace
