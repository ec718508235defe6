#include "pc/host/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host/clones.h"

namespace pc {
namespace {

// The interpolating filter: a sinc cut off at the input's half rate under a Kaiser window
// (beta 10) of kTaps input samples, passing up to 40 % of the input rate and stopping from
// 60 % on (about 100 dB down). Tabulated at kPhases offsets between input samples, each row
// holding the taps at that offset followed by their change to the next row's, so that a
// fractional offset costs one interpolated dot product.
constexpr int kHalf = 16;
constexpr int kTaps = 2 * kHalf;
constexpr int kPhases = 256;
constexpr double kBeta = 10;
// The input the filter keeps before it drops what no output needs any more.
constexpr size_t kKeep = 4096 + kTaps;

struct Table {
    std::vector<float> rows;   // kPhases rows of 2 * kTaps
    Table() : rows(size_t(kPhases) * 2 * kTaps) {
        constexpr double kPi = 3.14159265358979323846;
        auto row = [](int p, double* w) {
            // Tap j weighs the input sample kHalf - 1 - j samples before the output's offset.
            double sum = 0;
            for (int j = 0; j < kTaps; ++j) {
                double t = double(p) / kPhases + kHalf - 1 - j, r = t / kHalf;
                double sinc = t == 0 ? 1 : std::sin(kPi * t) / (kPi * t);
                double window = r * r < 1 ? std::cyl_bessel_i(0.0, kBeta * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, kBeta) : 0;
                w[j] = sinc * window;
                sum += w[j];
            }
            for (int j = 0; j < kTaps; ++j) w[j] /= sum;   // a constant passes at its level
        };
        double a[kTaps], b[kTaps];
        row(0, a);
        for (int p = 0; p < kPhases; ++p) {
            row(p + 1, b);
            float* out = &rows[size_t(p) * 2 * kTaps];
            for (int j = 0; j < kTaps; ++j) {
                out[j] = float(a[j]);
                out[kTaps + j] = float(b[j] - a[j]);
                a[j] = b[j];
            }
        }
    }
};

const Table& table() {
    static const Table t;
    return t;
}

} // namespace

// Either filter takes any step near the one it was made for (the drift control moves it by
// 0.5 % at most); it is made at the first sample, and made again, from silence, when the step
// leaves that room: the card was programmed for another rate, so its sound starts again anyway.
struct Resampler::Engine {
    static constexpr double kRoom = 1.05;
    double low = 0, high = 0;   // the steps the filter made takes
    // Interpolating: the input from kHalf samples before the output's position on, and that
    // position in input samples from the first of them.
    bool interpolating = false;
    std::vector<float> history;
    double at = 0;
    // Variable-rate (its ratio is set up to the 'high' it was made for).
    soxr_t soxr = nullptr;
    double step = 0;

    ~Engine() {
        if (soxr) soxr_delete(soxr);
    }
    void make(double s) {
        if (soxr) soxr_delete(soxr);
        soxr = nullptr;
        low = s / kRoom;
        high = s * kRoom;
        interpolating = s < 1;
        if (interpolating) {
            history.assign(kHalf, 0.0f);
            history.reserve(kKeep);
            at = kHalf;   // the first output is at the first input sample
            return;
        }
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, SOXR_VR);
        soxr_error_t error = nullptr;
        soxr = soxr_create(high, 1, 1, &error, nullptr, &q, nullptr);
        if (!error) error = soxr_set_io_ratio(soxr, s, 0);
        if (error) {
            // Only a ratio the library cannot take fails here, and every step is one it takes.
            std::fprintf(stderr, "pc: audio resampler: %s\n", error);
            std::abort();
        }
        step = s;
    }
};

Resampler::Resampler(double start) : engine_(nullptr) {}

Resampler::~Resampler() { delete engine_; }

void Resampler::begin() { engine_ = new Engine; }

bool Resampler::interpolating(double step) {
    Engine& e = *engine_;
    if (e.low == 0) e.make(step);
    else if (step < e.low || step > e.high) {
        e.make(step);
        filled_ = 0;
        out_.clear();
        taken_ = 0;
    }
    return e.interpolating;
}

void Resampler::feed(float in) {
    Engine& e = *engine_;
    if (e.history.size() >= kKeep) {   // drop what no output needs any more
        size_t drop = size_t(e.at) - (kHalf - 1);
        e.history.erase(e.history.begin(), e.history.begin() + long(drop));
        e.at -= double(drop);
    }
    e.history.push_back(in);
}

void Resampler::push(const float* in, size_t n, double step, std::vector<float>& out) {
    if (n == 0) return;
    if (!engine_ && step != 1.0) begin();
    if (!engine_ || !interpolating(step)) {
        for (size_t i = 0; i < n; ++i) push(in[i], step, [&](float v) { out.push_back(v); });
        return;
    }
    // As many samples at a time as go in before feed() would drop the oldest, so that they are
    // dropped at the same output as one at a time (the position's rounding depends on it).
    Engine& e = *engine_;
    for (size_t i = 0; i < n;) {
        size_t free = e.history.size() < kKeep ? kKeep - e.history.size() : 0;
        if (free == 0) {
            feed(in[i++]);
        } else {
            size_t take = std::min(free, n - i);
            e.history.insert(e.history.end(), in + i, in + i + take);
            i += take;
        }
        constexpr size_t kPiece = 256;
        for (size_t got = kPiece; got == kPiece;) {
            size_t at = out.size();
            out.resize(at + kPiece);
            got = interpolate(step, out.data() + at, kPiece);
            out.resize(at + got);
        }
    }
}

namespace {

// The interpolating filter's dot products, once for the baseline processor and once for AVX2
// (the eight sums then fill one vector register), chosen when the program starts by what the
// processor it runs on has. Neither contracts a multiply and an add into one rounding, so both
// give the same samples.

typedef float Floats8 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));

// Up to max outputs from 'at' on in history[0..size), as many as it holds the input for.
PC_AVX2_CLONES size_t interpolateRun(const float* __restrict rows, const float* __restrict history, size_t size,
                                         double& at, double step, float* __restrict out, size_t max) {
    size_t n = 0;
    for (; n < max; ++n) {
        size_t i = size_t(at);
        // The output at 'at' weighs input samples i - kHalf + 1 .. i + kHalf.
        if (i + kHalf >= size) break;
        double f = (at - double(i)) * kPhases;
        size_t p = size_t(f);
        float frac = float(f - double(p));
        const float* w = rows + p * 2 * kTaps;
        const float* d = w + kTaps;
        const float* x = history + i + 1 - kHalf;
        // Eight sums, in one vector register (two on the baseline processor): short chains of
        // additions, then added pairwise in the order ((s0 + s4) + (s1 + s5)) + ((s2 + s6) +
        // (s3 + s7)) with whole vectors, not one element at a time.
        Floats8 s = {};
        for (int j = 0; j < kTaps; j += 8) {
            Floats8 xv, wv, dv;
            std::memcpy(&xv, x + j, sizeof xv);
            std::memcpy(&wv, w + j, sizeof wv);
            std::memcpy(&dv, d + j, sizeof dv);
            s += xv * (wv + frac * dv);
        }
        Floats4 t = __builtin_shufflevector(s, s, 0, 1, 2, 3) + __builtin_shufflevector(s, s, 4, 5, 6, 7);
        Floats4 u = t + __builtin_shufflevector(t, t, 1, 0, 3, 2);
        out[n] = u[0] + u[2];
        at += step;
    }
    return n;
}

} // namespace

size_t Resampler::interpolate(double step, float* out, size_t max) {
    Engine& e = *engine_;
    return interpolateRun(table().rows.data(), e.history.data(), e.history.size(), e.at, step, out, max);
}

void Resampler::convert(double step) {
    Engine& e = *engine_;
    if (step != e.step) {
        // The new ratio is reached gradually over this block, so that no step is heard.
        soxr_set_io_ratio(e.soxr, step, kBlock);
        e.step = step;
    }
    size_t used = 0;
    while (used < kBlock) {
        size_t at = out_.size(), room = size_t(double(kBlock - used) / step) + 16;
        out_.resize(at + room);
        size_t idone = 0, odone = 0;
        soxr_process(e.soxr, in_ + used, kBlock - used, &idone, out_.data() + at, room, &odone);
        out_.resize(at + odone);
        used += idone;
        if (idone == 0 && odone == 0) break;
    }
}

} // namespace pc
