// The two sides of an audio device's ring, without the device: the machine's thread calls
// produce() or take(); the device's callback thread calls consume() or capture(). They share
// only the lock-free ring and an atomic flag.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/host/audio.h"
#include "pc/host/resample.h"

namespace pc {

// The ring's fill target: long enough to ride over a program that makes no interrupt point for
// a while (decoding a large frame), short enough not to be heard against the picture.
constexpr double kStreamTargetSeconds = 0.1;

// The card's 8-bit samples to a playback device's signed 16-bit mono samples.
class PlaybackStream {
public:
    PlaybackStream(int deviceRate, int callbackFrames);

    // Machine side: samples the card played at its period.
    void produce(const uint8_t* samples, size_t n, SamplePeriod period);
    // Whether the device should be running (the ring has reached its target once).
    bool started() const { return started_.load(std::memory_order_acquire); }
    // Device side: fills out[0..n); silence where the ring ran dry.
    void consume(int16_t* out, size_t n);

    size_t fill() const { return ring_.size(); }
    double target() const { return target_; }
    uint64_t dropped() const { return dropped_; }

private:
    int rate_;
    double target_;
    DriftControl drift_;
    Resampler resampler_{1.0};
    SpscRing<int16_t> ring_{1 << 17};
    std::vector<float> in_, out_;      // a call's samples, before and after resampling
    std::vector<int16_t> device_;      // and as the device takes them
    std::atomic<bool> starved_{false};
    std::atomic<bool> started_{false};
    uint64_t dropped_ = 0;
};

// A capture device's signed 16-bit mono samples to the card's 8-bit samples.
class CaptureStream {
public:
    CaptureStream(int deviceRate, int callbackFrames);

    // Device side: samples captured.
    void capture(const int16_t* in, size_t n);
    // Machine side: the next n samples at the card's period; silence until the ring is primed.
    void take(uint8_t* out, size_t n, SamplePeriod period);

    size_t fill() const { return ring_.size(); }
    double target() const { return target_; }

private:
    int rate_;
    double target_;
    DriftControl drift_;
    Resampler resampler_{2.0};
    SpscRing<int16_t> ring_{1 << 17};
    bool primed_ = false;
    float last_ = 0;
};

} // namespace pc
