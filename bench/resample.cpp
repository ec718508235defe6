// The host audio path's resampling: the linear interpolation the streams once did, against the
// streams' own resampler (pc::Resampler), libsoxr (variable-rate, as the drift control needs it,
// which the streams used for both directions before) and libswresample (with compensation,
// its way of following a changing ratio), on the two conversions the streams make: the card's
// 11 111 Hz up to a 48 000 Hz device (playback) and a 48 000 Hz device down to the card
// (capture). Reported: the processor time a second of sound costs, the error left on an in-band
// tone, and what comes out beyond the lower rate's band: the alias of a tone above half the
// lower rate when going down, the images of an in-band tone when going up; and the sound each
// holds back.
#include <soxr.h>
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "bench/bestof.h"
#include "pc/host/resample.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCard = 1e6 / 90;   // the card at time constant A6h
constexpr double kDevice = 48000;
constexpr size_t kBlock = 111;       // what the card plays in 10 ms; the device's share alike

std::vector<float> tone(double freq, double rate, double seconds, double amplitude = 0.5) {
    std::vector<float> v(size_t(seconds * rate));
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(amplitude * std::sin(2 * kPi * freq * double(i) / rate));
    return v;
}

// A resampler as the streams use one: blocks in, whatever is ready out, the ratio (input
// samples per output sample) given with each block.
using Convert = std::function<void(const float* in, size_t n, double step, std::vector<float>& out)>;

// The linear interpolation that the streams did (their Resampler::push).
Convert linear() {
    struct State {
        float a = 0, b = 0;
        double pos = 1.0;
    };
    auto s = std::make_shared<State>();
    return [s](const float* in, size_t n, double step, std::vector<float>& out) {
        for (size_t i = 0; i < n; ++i) {
            s->a = s->b;
            s->b = in[i];
            while (s->pos < 1.0) {
                out.push_back(s->a + (s->b - s->a) * float(s->pos));
                s->pos += step;
            }
            s->pos -= 1.0;
        }
    };
}

Convert soxrVariable(double step, unsigned long recipe) {
    soxr_quality_spec_t q = soxr_quality_spec(recipe, SOXR_VR);
    soxr_error_t error = nullptr;
    // Variable rate: created at the largest ratio it will be given (2 here), then set.
    std::shared_ptr<soxr> s(soxr_create(2, 1, 1, &error, nullptr, &q, nullptr), soxr_delete);
    if (error) {
        std::fprintf(stderr, "soxr: %s\n", error);
        std::exit(1);
    }
    soxr_set_io_ratio(s.get(), step, 0);
    return [s, last = step](const float* in, size_t n, double step, std::vector<float>& out) mutable {
        if (step != last) soxr_set_io_ratio(s.get(), step, n);
        last = step;
        size_t at = out.size(), room = size_t(double(n) / step) + 64;
        out.resize(at + room);
        size_t done = 0, made = 0;
        soxr_process(s.get(), in, n, &done, out.data() + at, room, &made);
        out.resize(at + made);
    };
}

Convert soxrFixed(double step, unsigned long recipe) {
    soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    std::shared_ptr<soxr> s(soxr_create(step, 1, 1, nullptr, nullptr, &q, nullptr), soxr_delete);
    return [s](const float* in, size_t n, double step, std::vector<float>& out) {
        size_t at = out.size(), room = size_t(double(n) / step) + 64;
        out.resize(at + room);
        size_t done = 0, made = 0;
        soxr_process(s.get(), in, n, &done, out.data() + at, room, &made);
        out.resize(at + made);
    };
}

// The streams' own resampler (pc::Resampler): pushed into going up, as playback does, pulled
// from going down, as capture does.
Convert streams(double step) {
    auto r = std::make_shared<pc::Resampler>(step < 1 ? 1.0 : 2.0);
    auto pending = std::make_shared<std::vector<float>>();
    auto taken = std::make_shared<size_t>(0);
    return [r, pending, taken](const float* in, size_t n, double step, std::vector<float>& out) {
        if (step < 1) {
            for (size_t i = 0; i < n; ++i) r->push(in[i], step, [&](float v) { out.push_back(v); });
            return;
        }
        // Pulls while the input given so far is well ahead of what the filter may need (its
        // block and the delay it holds at the start), the rest waiting for the next block.
        pending->insert(pending->end(), in, in + n);
        size_t& used = *taken;
        while (pending->size() - used >= 4096)
            out.push_back(r->pull(step, [&] { return used < pending->size() ? (*pending)[used++] : 0.0f; }));
        if (used >= 65536) {
            pending->erase(pending->begin(), pending->begin() + long(used));
            used = 0;
        }
    };
}

// libswresample takes whole rates: the nominal ratio in them, the rest by compensation (a
// number of output samples more or fewer over a distance), set again with each block.
Convert swr(double step) {
    constexpr int kOut = 1000000;
    int inRate = int(std::lround(step * kOut));
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    SwrContext* raw = nullptr;
    swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, kOut, &mono, AV_SAMPLE_FMT_FLT, inRate, 0, nullptr);
    av_opt_set_int(raw, "force_resampling", 1, 0);
    if (!raw || swr_init(raw) < 0) {
        std::fprintf(stderr, "swr: cannot set up\n");
        std::exit(1);
    }
    std::shared_ptr<SwrContext> s(raw, [](SwrContext* c) { swr_free(&c); });
    double nominal = double(inRate) / kOut;
    return [s, nominal](const float* in, size_t n, double step, std::vector<float>& out) {
        constexpr int kDistance = 1 << 20;
        // The output's rate relative to the nominal one: more outputs for a smaller step.
        int delta = int(std::lround((nominal / step - 1) * kDistance));
        swr_set_compensation(s.get(), delta, kDistance);
        size_t at = out.size(), room = size_t(double(n) / step) + 64;
        out.resize(at + room);
        auto* o = reinterpret_cast<uint8_t*>(out.data() + at);
        auto* i = reinterpret_cast<const uint8_t*>(in);
        int made = swr_convert(s.get(), &o, int(room), &i, int(n));
        out.resize(at + size_t(made < 0 ? 0 : made));
    };
}

// The whole signal through a resampler in the streams' blocks, with the ratio nudged as the
// drift control nudges it (a slow swing of ±0.2 %), or held.
std::vector<float> run(Convert c, const std::vector<float>& in, double step, bool swing) {
    std::vector<float> out;
    out.reserve(size_t(double(in.size()) / step) + 1024);
    for (size_t i = 0, k = 0; i < in.size(); i += kBlock, ++k) {
        double s = swing ? step * (1 + 0.002 * std::sin(double(k) * 0.01)) : step;
        c(in.data() + i, std::min(kBlock, in.size() - i), s, out);
    }
    return out;
}

// The amplitude of the component at freq (cycles a sample) in v[from, to), through a Hann
// window: what leaks from a tone a few hundred hertz away is far below what is measured.
double amplitude(const std::vector<float>& v, size_t from, size_t to, double freq) {
    double re = 0, im = 0, sum = 0, n = double(to - from);
    for (size_t i = from; i < to; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i - from) / n);
        re += w * v[i] * std::cos(2 * kPi * freq * double(i));
        im += w * v[i] * std::sin(2 * kPi * freq * double(i));
        sum += w;
    }
    return 2 * std::hypot(re, im) / sum;
}

// The RMS of what is left of v[from, to) once the tones at freqs (cycles a sample), each of any
// amplitude and phase, are taken out by least squares.
double residual(const std::vector<float>& v, size_t from, size_t to, const std::vector<double>& freqs) {
    size_t k = 2 * freqs.size();
    std::vector<double> m(k * (k + 1), 0.0), basis(k);
    auto fill = [&](size_t i) {
        for (size_t f = 0; f < freqs.size(); ++f) {
            basis[2 * f] = std::sin(2 * kPi * freqs[f] * double(i));
            basis[2 * f + 1] = std::cos(2 * kPi * freqs[f] * double(i));
        }
    };
    for (size_t i = from; i < to; ++i) {
        fill(i);
        for (size_t r = 0; r < k; ++r) {
            for (size_t c = 0; c < k; ++c) m[r * (k + 1) + c] += basis[r] * basis[c];
            m[r * (k + 1) + k] += basis[r] * v[i];
        }
    }
    for (size_t r = 0; r < k; ++r)   // Gauss-Jordan on the normal equations
        for (size_t q = 0; q < k; ++q) {
            if (q == r) continue;
            double f = m[q * (k + 1) + r] / m[r * (k + 1) + r];
            for (size_t c = 0; c <= k; ++c) m[q * (k + 1) + c] -= f * m[r * (k + 1) + c];
        }
    double e = 0;
    for (size_t i = from; i < to; ++i) {
        fill(i);
        double model = 0;
        for (size_t r = 0; r < k; ++r) model += basis[r] * m[r * (k + 1) + k] / m[r * (k + 1) + r];
        e += (v[i] - model) * (v[i] - model);
    }
    return std::sqrt(e / double(to - from));
}

double dB(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

void result(const char* what, double ours, double peer, const char* peerName, const char* unit, double ahead) {
    std::printf("RESULT %s: ours %.4g %s, %s %.4g %s, ahead %.3g\n", what, ours, unit, peerName, peer, unit, ahead);
}

struct Peer {
    const char* name;
    std::function<Convert(double)> make;
};

} // namespace

int main() {
    const Peer peers[] = {
        {"Resampler", [](double s) { return streams(s); }},
        {"soxr-HQ-variable", [](double s) { return soxrVariable(s, SOXR_HQ); }},
        {"soxr-HQ-fixed", [](double s) { return soxrFixed(s, SOXR_HQ); }},
        {"swresample", [](double s) { return swr(s); }},
    };
    const double up = kCard / kDevice, down = kDevice / kCard;
    const double seconds = 20;

    // Cost: processor time for a second of sound, the ratio swinging as the drift control makes it.
    std::vector<float> cardSound = tone(1000, kCard, seconds), deviceSound = tone(1000, kDevice, seconds);
    for (const Peer& p : peers) {
        if (std::string(p.name) == "soxr-HQ-fixed") continue;   // cannot follow the drift control
        for (bool upwards : {true, false}) {
            const std::vector<float>& in = upwards ? cardSound : deviceSound;
            double step = upwards ? up : down, ours = 0, peer = 0;
            bench::interleaved([&] { run(linear(), in, step, true); }, [&] { run(p.make(step), in, step, true); }, ours,
                               peer, 7, 0);
            std::string what = std::string(upwards ? "playback 11111->48000 Hz" : "capture 48000->11111 Hz") +
                               ", time per second of sound, " + p.name;
            result(what.c_str(), ours / seconds * 1e6, peer / seconds * 1e6, p.name, "us", peer / ours);
        }
    }

    // Quality, at a held ratio, measured over the second second (past every filter's start).
    // Going up: tones of 1 kHz and 4.5 kHz at the card's rate; the error is what is left besides
    // them (relative to one tone), the images those of the 4.5 kHz tone about the card's rate
    // (6.6 and 15.6 kHz). Going down: 1 kHz and 7 kHz at the device's rate; the error is what is
    // left besides the 1 kHz tone and the 7 kHz tone's alias, the alias that at 4.1 kHz.
    constexpr double kTone = 0.25;
    auto measure = [&](Convert c, bool upwards, double& error, double& beyond) {
        double rate = upwards ? kCard : kDevice, outRate = upwards ? kDevice : kCard, high = upwards ? 4500 : 7000;
        std::vector<float> in = tone(1000, rate, 3, kTone), hi = tone(high, rate, 3, kTone);
        for (size_t i = 0; i < in.size(); ++i) in[i] += hi[i];
        std::vector<float> out = run(c, in, rate / outRate, false);
        size_t from = size_t(outRate), to = size_t(2 * outRate);
        if (upwards) {
            error = residual(out, from, to, {1000 / outRate, high / outRate}) / (kTone / std::sqrt(2.0));
            beyond = std::max(amplitude(out, from, to, (kCard - high) / outRate),
                              amplitude(out, from, to, (kCard + high) / outRate)) / kTone;
        } else {
            double alias = (kCard - high) / outRate;
            error = residual(out, from, to, {1000 / outRate, alias}) / (kTone / std::sqrt(2.0));
            beyond = amplitude(out, from, to, alias) / kTone;
        }
    };
    for (const Peer& p : peers) {
        for (bool upwards : {true, false}) {
            double oe = 0, ob = 0, pe = 0, pb = 0;
            measure(linear(), upwards, oe, ob);
            measure(p.make(upwards ? up : down), upwards, pe, pb);
            std::string dir = upwards ? "playback 11111->48000 Hz" : "capture 48000->11111 Hz";
            result((dir + ", error left on the tones, " + p.name).c_str(), dB(oe), dB(pe), p.name, "dB", pe / oe);
            result((dir + (upwards ? ", images of a 4.5 kHz tone, " : ", alias of a 7 kHz tone, ") + p.name).c_str(), dB(ob),
                   dB(pb), p.name, "dB", pb / ob);
        }
    }

    // Latency: what a resampler still holds after a second of sound has gone in, as the
    // playback's delay behind the picture grows by it.
    for (const Peer& p : peers) {
        std::vector<float> in = tone(1000, kCard, 1);
        double ours = double(in.size()) / up - double(run(linear(), in, up, false).size());
        double peer = double(in.size()) / up - double(run(p.make(up), in, up, false).size());
        result((std::string("playback 11111->48000 Hz, sound held back, ") + p.name).c_str(), ours / kDevice * 1e3,
               peer / kDevice * 1e3, p.name, "ms", std::max(peer, 1.0) / std::max(ours, 1.0));
    }
    return 0;
}
