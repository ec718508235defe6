// The pieces that keep the card's virtual clock and an audio device's clock in step:
//
// - SpscRing: a lock-free single-producer single-consumer ring, the only thing the machine's
//   thread and the device's callback thread share.
// - Resampler: streaming band-limited resampling from one rate to another.
// - DriftControl: nudges the resampling ratio by at most 0.5 % so that the ring's fill level
//   stays at its target. The two clocks never agree exactly (and the virtual clock follows the
//   program's interrupt points); without this the ring would run dry or overflow within minutes
//   to hours. A change of 0.5 % in pitch is far below what a listener hears.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

template <class T> class SpscRing {
public:
    explicit SpscRing(size_t capacityPow2) : buf_(capacityPow2), mask_(capacityPow2 - 1) {}
    size_t capacity() const { return buf_.size(); }
    size_t size() const { return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire); }

    // Producer side: false when full.
    bool push(T v) {
        size_t h = head_.load(std::memory_order_relaxed);
        if (h - tail_.load(std::memory_order_acquire) >= buf_.size()) return false;
        buf_[h & mask_] = v;
        head_.store(h + 1, std::memory_order_release);
        return true;
    }
    // Producer side: the first of n items that fit; returns how many.
    size_t push(const T* in, size_t n) {
        size_t h = head_.load(std::memory_order_relaxed);
        size_t room = buf_.size() - (h - tail_.load(std::memory_order_acquire));
        if (n > room) n = room;
        for (size_t i = 0; i < n; ++i) buf_[(h + i) & mask_] = in[i];
        head_.store(h + n, std::memory_order_release);
        return n;
    }
    // Consumer side: up to n items into out; returns how many.
    size_t pop(T* out, size_t n) {
        size_t t = tail_.load(std::memory_order_relaxed);
        size_t avail = head_.load(std::memory_order_acquire) - t;
        if (n > avail) n = avail;
        for (size_t i = 0; i < n; ++i) out[i] = buf_[(t + i) & mask_];
        tail_.store(t + n, std::memory_order_release);
        return n;
    }

private:
    std::vector<T> buf_;
    size_t mask_;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

// Streaming band-limited resampling from one rate to another. 'step' is input samples per
// output sample (input rate / output rate); it may change from call to call, as the drift
// control nudges it.
// - Going up (step below 1: the card's rate to a device's, a WAV file below the card's rate), a
//   Kaiser-windowed sinc of 32 taps, read from a table of 256 phases with linear interpolation
//   between them: the images of a tone lie 90 dB and more below it up to 27 % of the input's
//   rate (3 kHz at 11 111 Hz), about 79 dB near the band's edge (4.5 kHz), far under the
//   card's 8 bits (whose own noise floor is about -48 dB), and it holds back 16 input samples
//   (1.4 ms at 11 111 Hz). Each sample comes out as soon as the samples it
//   needs have gone in, and a new step applies from the next output sample.
// - Going down (step of 1 or more: a capture device to the card), libsoxr's variable-rate
//   resampler in blocks of kBlock input samples: push() emits a block's output when the block
//   is complete, pull() takes a block of input when its output is used up.
// At a step of exactly 1 from the start (a file at the card's own rate), each sample passes
// unchanged, as it came.
class Resampler {
public:
    static constexpr size_t kBlock = 64;
    // Kept for the callers: 1 for a resampler fed with push(), 2 for one fed with pull(); both
    // start with the first input sample (the filter's delay is taken out).
    explicit Resampler(double start);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Feeds one input sample; calls emit(value) for each output sample that is then ready.
    template <class Emit> void push(float in, double step, Emit&& emit) {
        if (!engine_) {
            if (step == 1.0) {
                emit(in);
                return;
            }
            begin();
        }
        if (interpolating(step)) {
            feed(in);
            float v[8];
            for (size_t n; (n = interpolate(step, v, 8)) > 0;)
                for (size_t i = 0; i < n; ++i) emit(v[i]);
            return;
        }
        in_[filled_++] = in;
        if (filled_ < kBlock) return;
        filled_ = 0;
        convert(step);
        for (float v : out_) emit(v);
        out_.clear();
    }
    // Feeds n input samples at one step and appends the output samples then ready to out: the
    // samples push() of each in turn gives, in the same order (the interpolating filter takes
    // the run at once).
    void push(const float* in, size_t n, double step, std::vector<float>& out);
    // Produces one output sample, pulling input samples with next() as needed.
    template <class Next> float pull(double step, Next&& next) {
        if (!engine_) {
            if (step == 1.0) return next();
            begin();
        }
        if (interpolating(step)) {
            float v;
            while (interpolate(step, &v, 1) == 0) feed(next());
            return v;
        }
        while (taken_ == out_.size()) {
            out_.clear();
            taken_ = 0;
            for (float& v : in_) v = next();
            convert(step);
        }
        return out_[taken_++];
    }

private:
    struct Engine;
    void begin();   // makes the engine: from now on every sample goes through it
    // Whether the interpolating filter takes this step (made afresh, from silence, when the
    // step moved far from the one it was made for).
    bool interpolating(double step);
    void feed(float in);                      // one input sample for the interpolating filter
    // Its next output samples, up to max, as many as it has the input for.
    size_t interpolate(double step, float* out, size_t max);
    // Resamples in_[0..kBlock) at step into out_ (appended).
    void convert(double step);
    Engine* engine_;   // made at the first sample that needs it
    float in_[kBlock] = {};
    size_t filled_ = 0;
    std::vector<float> out_;
    size_t taken_ = 0;
};

// Proportional-integral control of the ratio from the ring's smoothed fill level, in terms of
// the seconds of sound that passed, however the calls are spaced. The integral removes the
// steady offset a constant clock difference would otherwise leave.
class DriftControl {
public:
    static constexpr double kMaxCorrection = 0.005;
    static constexpr double kSmoothSeconds = 1.0;
    static constexpr double kIntegral = 0.001;   // correction per second per unit of error
    explicit DriftControl(double target) : target_(target), smooth_(target) {}
    // Given the fill level now and the seconds since the last call, the factor by which the
    // consumer of the ring should be fed faster (above 1) or slower (below 1).
    double correction(double fill, double seconds) {
        double a = seconds / kSmoothSeconds;
        smooth_ += (fill - smooth_) * (a < 1 ? a : 1);
        double error = (target_ - smooth_) / target_;
        integral_ = clamp(integral_ + error * kIntegral * seconds);
        return 1.0 + clamp(error * kMaxCorrection + integral_);
    }
    void reset(double fill) { smooth_ = fill; }
    double target() const { return target_; }

private:
    static double clamp(double c) { return c > kMaxCorrection ? kMaxCorrection : c < -kMaxCorrection ? -kMaxCorrection : c; }
    double target_;
    double smooth_;
    double integral_ = 0;
};

} // namespace pc
