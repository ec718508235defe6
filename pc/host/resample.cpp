#include "pc/host/resample.h"

#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pc {

// The variable-rate resampler takes any ratio up to the one it was made for. It is made at the
// first block, for a ratio with room above the step then (the drift control moves it by 0.5 % at
// most), and made again, from silence, when the step leaves that room: the card was programmed
// for another rate, so its sound starts again anyway.
struct Resampler::Engine {
    static constexpr double kRoom = 1.05;
    soxr_t soxr = nullptr;
    double maxStep = 0;
    double step = 0;

    ~Engine() {
        if (soxr) soxr_delete(soxr);
    }
    void make(double s) {
        if (soxr) soxr_delete(soxr);
        maxStep = s * kRoom;
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, SOXR_VR);
        soxr_error_t error = nullptr;
        soxr = soxr_create(maxStep, 1, 1, &error, nullptr, &q, nullptr);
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

void Resampler::convert(double step) {
    Engine& e = *engine_;
    if (!e.soxr || step > e.maxStep || step < e.maxStep / (e.kRoom * e.kRoom)) {
        e.make(step);
    } else if (step != e.step) {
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
