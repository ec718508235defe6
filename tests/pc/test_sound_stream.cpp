// The audio device streams over an hour of simulated time, with a device clock that runs
// faster or slower than the card's virtual clock: the ring must neither run dry nor overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pc/host/stream.h"

namespace {

constexpr double kHour = 3600.0;
const pc::SamplePeriod kCard{90000, 1};   // 11 111 Hz, the time constant A6h
constexpr size_t kChunk = 111;            // what the card plays in 10 ms
// A low device rate keeps an hour cheap to simulate; the control does not depend on it.
constexpr int kDeviceRate = 8000, kFrames = 256;

struct Drift {
    double skew;   // how much faster the device's clock runs than the virtual one
};

class PlaybackDrift : public ::testing::TestWithParam<Drift> {};

TEST_P(PlaybackDrift, RingStaysNearItsTargetForAnHour) {
    pc::PlaybackStream s(kDeviceRate, kFrames);
    std::vector<uint8_t> card(kChunk);
    std::vector<int16_t> device(kFrames);
    double produceAt = 0, consumeAt = 0, devicePeriod = kFrames / (kDeviceRate * (1 + GetParam().skew));
    uint64_t n = 0, starved = 0;
    size_t lo = SIZE_MAX, hi = 0;
    while (produceAt < kHour) {
        if (produceAt <= consumeAt) {
            for (size_t i = 0; i < kChunk; ++i) card[i] = uint8_t(128 + 100 * std::sin(double(n++) * 0.3));
            s.produce(card.data(), card.size(), kCard);
            produceAt += kChunk / kCard.rate();
        } else {
            if (s.started()) {
                if (s.fill() < size_t(kFrames)) ++starved;
                if (consumeAt > 60) {
                    lo = std::min(lo, s.fill());
                    hi = std::max(hi, s.fill());
                }
            }
            s.consume(device.data(), device.size());
            consumeAt += devicePeriod;
        }
    }
    EXPECT_EQ(starved, 0u);
    EXPECT_EQ(s.dropped(), 0u);
    EXPECT_GT(double(lo), 0.5 * s.target());
    EXPECT_LT(double(hi), 1.5 * s.target());
}

class CaptureDrift : public ::testing::TestWithParam<Drift> {};

TEST_P(CaptureDrift, RingStaysNearItsTargetForAnHour) {
    pc::CaptureStream s(kDeviceRate, kFrames);
    std::vector<uint8_t> card(kChunk);
    std::vector<int16_t> device(kFrames);
    double takeAt = 0, captureAt = 0, devicePeriod = kFrames / (kDeviceRate * (1 + GetParam().skew));
    uint64_t m = 0;
    size_t lo = SIZE_MAX, hi = 0;
    int peak = 0;
    while (takeAt < kHour) {
        if (captureAt <= takeAt) {
            for (auto& v : device) v = int16_t(8000 * std::sin(double(m++) * 0.05));
            s.capture(device.data(), device.size());
            captureAt += devicePeriod;
        } else {
            s.take(card.data(), card.size(), kCard);
            if (takeAt > 60) {
                lo = std::min(lo, s.fill());
                hi = std::max(hi, s.fill());
                peak = std::max(peak, int(*std::max_element(card.begin(), card.end())));
            }
            takeAt += kChunk / kCard.rate();
        }
    }
    EXPECT_GT(double(lo), 0.5 * s.target());
    EXPECT_LT(double(hi), 1.5 * s.target());
    // The signal arrives: an 8000/256-unit sine around the midpoint.
    EXPECT_NEAR(peak, 128 + 31, 3);
}

INSTANTIATE_TEST_SUITE_P(Skews, PlaybackDrift, ::testing::Values(Drift{0.003}, Drift{-0.003}, Drift{0.0}));
INSTANTIATE_TEST_SUITE_P(Skews, CaptureDrift, ::testing::Values(Drift{0.003}, Drift{-0.003}, Drift{0.0}));

TEST(PlaybackStream, IdleDeviceRefillsBeforeSoundResumes) {
    pc::PlaybackStream s(kDeviceRate, kFrames);
    std::vector<uint8_t> card(kChunk, 200);
    std::vector<int16_t> device(kFrames);
    while (!s.started()) s.produce(card.data(), card.size(), kCard);
    while (s.fill() > 0) s.consume(device.data(), device.size());
    s.consume(device.data(), device.size());   // runs dry: silence
    EXPECT_TRUE(std::all_of(device.begin(), device.end(), [](int16_t v) { return v == 0; }));
    s.produce(card.data(), 1, kCard);
    EXPECT_GE(double(s.fill()), s.target()) << "latency built up again at once";
}

// A card far ahead of the device (clock=fast): the ring fills up to four times its target and
// no further, the rest dropped and counted; room the device makes is filled up to there again.
TEST(PlaybackStream, FarAheadOfTheDeviceTheRingStopsAtFourTimesItsTarget) {
    pc::PlaybackStream s(kDeviceRate, kFrames);
    std::vector<uint8_t> card(4 * kChunk, 200);
    std::vector<int16_t> device(kFrames);
    const size_t limit = size_t(std::ceil(4 * s.target()));
    for (int i = 0; i < 100; ++i) s.produce(card.data(), card.size(), kCard);   // 4 s of sound
    EXPECT_EQ(s.fill(), limit);
    // Nearly 4 s at the device's rate came out of the resampler (a little less: the drift
    // control slows the feed of a ring this full), all of it either in the ring or dropped.
    double out = double(s.fill() + s.dropped()), produced = 100.0 * double(card.size()) / kCard.rate() * kDeviceRate;
    EXPECT_LE(out, produced);
    EXPECT_GE(out, 0.985 * produced);
    s.consume(device.data(), device.size());
    EXPECT_EQ(s.fill(), limit - kFrames);
    uint64_t dropped = s.dropped();
    s.produce(card.data(), card.size(), kCard);
    EXPECT_EQ(s.fill(), limit);
    EXPECT_GT(s.dropped(), dropped);
}

} // namespace
