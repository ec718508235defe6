#include "pc/host/stream.h"

#include <algorithm>
#include <cmath>

namespace pc {
namespace {

// Rounded half away from zero, as lround() does: the float widened to a double takes the half
// exactly, and the conversion cuts toward zero (the library call cost more than the filter).
int16_t toDevice(float v) {
    double x = double(v * 256.0f);
    x = std::clamp(x, -32768.0, 32767.0);
    return int16_t(long(x < 0 ? x - 0.5 : x + 0.5));
}

} // namespace

PlaybackStream::PlaybackStream(int deviceRate, int callbackFrames)
    : rate_(deviceRate),
      target_(kStreamTargetSeconds * deviceRate + callbackFrames),
      drift_(target_) {}

void PlaybackStream::produce(const uint8_t* samples, size_t n, SamplePeriod period) {
    if (starved_.exchange(false, std::memory_order_acq_rel)) {
        // The device ran dry (the card was idle or the program stalled): build the latency up
        // again with silence, so that the sound that follows plays without further gaps.
        while (double(ring_.size()) < target_ && ring_.push(0)) {}
        drift_.reset(target_);
    }
    double step = period.rate() / rate_ / drift_.correction(double(ring_.size()), double(n) / period.rate());
    in_.resize(n);
    for (size_t i = 0; i < n; ++i) in_[i] = float(samples[i]) - 128.0f;
    out_.clear();
    resampler_.push(in_.data(), n, step, out_);
    device_.resize(out_.size());
    for (size_t i = 0; i < out_.size(); ++i) device_[i] = toDevice(out_[i]);
    // Far beyond the target the card runs ahead of the device (clock=fast): the samples from the
    // ring's fill of four times the target on are dropped rather than build up latency.
    double fill = double(ring_.size()), limit = std::ceil(4 * target_);
    size_t room = fill < limit ? size_t(limit - fill) : 0;
    size_t pushed = ring_.push(device_.data(), std::min(room, device_.size()));
    dropped_ += device_.size() - pushed;
    if (!started() && double(ring_.size()) >= target_) started_.store(true, std::memory_order_release);
}

void PlaybackStream::consume(int16_t* out, size_t n) {
    bool running = started();
    size_t got = running ? ring_.pop(out, n) : 0;
    if (got < n) {
        std::fill(out + got, out + n, int16_t(0));
        if (running) starved_.store(true, std::memory_order_release);
    }
}

CaptureStream::CaptureStream(int deviceRate, int callbackFrames)
    : rate_(deviceRate),
      target_(kStreamTargetSeconds * deviceRate + callbackFrames),
      drift_(target_) {}

void CaptureStream::capture(const int16_t* in, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!ring_.push(in[i])) break;   // the card has not been recording for a while: drop
}

void CaptureStream::take(uint8_t* out, size_t n, SamplePeriod period) {
    double fill = double(ring_.size());
    if (fill > 4 * target_) {
        // Sound captured while the card was not recording: keep only the newest.
        int16_t scrap[256];
        while (double(ring_.size()) > target_)
            ring_.pop(scrap, std::min<size_t>(sizeof scrap / sizeof *scrap, size_t(double(ring_.size()) - target_) + 1));
        fill = double(ring_.size());
        drift_.reset(fill);
    }
    if (!primed_) {
        if (fill < target_) {   // record silence until the ring holds its target
            std::fill(out, out + n, uint8_t(0x80));
            return;
        }
        primed_ = true;
        drift_.reset(fill);
    }
    double step = rate_ / period.rate() / drift_.correction(fill, double(n) / period.rate());
    for (size_t i = 0; i < n; ++i) {
        float v = resampler_.pull(step, [&] {
            int16_t s;
            if (ring_.pop(&s, 1) == 1) last_ = float(s) / 256.0f;
            else primed_ = false;   // ran dry: hold the last value and prime again
            return last_;
        });
        long b = std::lround(v) + 128;
        out[i] = uint8_t(std::clamp(b, 0L, 255L));
    }
}

} // namespace pc
