// The resampler between the card's rate and a device's: tones come out at their frequency with
// a small error, nothing comes out beyond the lower rate's band (no alias of a tone above it
// going down, no image going up), and the ratio it is given, changing as the drift control
// changes it, is the ratio it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pc/host/resample.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCard = 1e6 / 90;   // 11 111 Hz, the time constant A6h
constexpr double kDevice = 48000;
constexpr double kTone = 0.25;

std::vector<float> tones(std::initializer_list<double> freqs, double rate, double seconds) {
    std::vector<float> v(size_t(seconds * rate), 0.0f);
    for (double f : freqs)
        for (size_t i = 0; i < v.size(); ++i) v[i] += float(kTone * std::sin(2 * kPi * f * double(i) / rate));
    return v;
}

// The card's samples up to the device through push(), as playback does.
std::vector<float> pushAll(const std::vector<float>& in, double step) {
    pc::Resampler r(1.0);
    std::vector<float> out;
    for (float v : in) r.push(v, step, [&](float o) { out.push_back(o); });
    return out;
}

// The device's samples down to the card through pull(), as capture does.
std::vector<float> pullAll(const std::vector<float>& in, double step, size_t n) {
    pc::Resampler r(2.0);
    std::vector<float> out;
    size_t next = 0;
    for (size_t i = 0; i < n; ++i) out.push_back(r.pull(step, [&] { return next < in.size() ? in[next++] : 0.0f; }));
    return out;
}

// The amplitude at freq (cycles a sample) over v[from, to), through a Hann window (what leaks
// from a tone a few hundred hertz away stays far below what is measured).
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

// The RMS of what is left of v[from, to) once a tone at freq, of any amplitude and phase, is
// taken out by least squares: large when the tone came out at another frequency.
double residual(const std::vector<float>& v, size_t from, size_t to, double freq) {
    double ss = 0, cc = 0, sc = 0, sv = 0, cv = 0, w = 2 * kPi * freq;
    for (size_t i = from; i < to; ++i) {
        double s = std::sin(w * double(i)), c = std::cos(w * double(i));
        ss += s * s, cc += c * c, sc += s * c, sv += s * v[i], cv += c * v[i];
    }
    double det = ss * cc - sc * sc, a = (sv * cc - cv * sc) / det, b = (cv * ss - sv * sc) / det, e = 0;
    for (size_t i = from; i < to; ++i) {
        double r = v[i] - a * std::sin(w * double(i)) - b * std::cos(w * double(i));
        e += r * r;
    }
    return std::sqrt(e / double(to - from));
}

double dB(double ratio) { return 20 * std::log10(ratio); }

TEST(Resampler, UpToTheDeviceKeepsTheToneAndMakesNoImages) {
    // A 3 kHz tone at the card's rate: linear interpolation left its images at 8.1 and 14.1 kHz
    // at about -20 dB.
    std::vector<float> out = pushAll(tones({3000}, kCard, 1.5), kCard / kDevice);
    ASSERT_GT(out.size(), size_t(1.4 * kDevice));
    size_t from = size_t(0.2 * kDevice), to = size_t(1.2 * kDevice);
    EXPECT_NEAR(amplitude(out, from, to, 3000 / kDevice), kTone, 0.01 * kTone);
    EXPECT_LT(dB(residual(out, from, to, 3000 / kDevice) / kTone), -80) << "the tone is at 3 kHz and nothing else is there";
    for (double image : {kCard - 3000, kCard + 3000, 2 * kCard - 3000})
        EXPECT_LT(dB(amplitude(out, from, to, image / kDevice) / kTone), -90) << image << " Hz";
}

TEST(Resampler, DownToTheCardRemovesWhatLiesAboveItsBand) {
    // 1 kHz and 7 kHz at the device's rate: the card's band ends at 5.6 kHz, where 7 kHz would
    // fold to 4.1 kHz.
    size_t n = size_t(1.5 * kCard);
    std::vector<float> out = pullAll(tones({1000, 7000}, kDevice, 1.6), kDevice / kCard, n);
    size_t from = size_t(0.2 * kCard), to = size_t(1.2 * kCard);
    EXPECT_NEAR(amplitude(out, from, to, 1000 / kCard), kTone, 0.01 * kTone);
    EXPECT_LT(dB(amplitude(out, from, to, (kCard - 7000) / kCard) / kTone), -90) << "no alias at 4.1 kHz";
    EXPECT_LT(dB(residual(out, from, to, 1000 / kCard) / kTone), -80) << "the 1 kHz tone alone";
}

TEST(Resampler, FollowsTheRatioItIsGivenAsItChanges) {
    // The step swings by the drift control's ±0.5 % and back, block by block: the output's
    // length is the input's over each block's step, and a tone keeps its frequency as scaled.
    std::vector<float> in = tones({500}, kCard, 20);
    pc::Resampler r(1.0);
    std::vector<float> out;
    double expected = 0, base = kCard / kDevice;
    size_t atHalf = 0;
    double expectedAtHalf = 0;
    const size_t block = 111;
    for (size_t i = 0; i < in.size(); i += block) {
        double step = base * (1 + 0.005 * std::sin(double(i) / double(in.size()) * 4 * kPi));
        for (size_t j = i; j < std::min(in.size(), i + block); ++j) r.push(in[j], step, [&](float o) { out.push_back(o); });
        expected += double(std::min(in.size(), i + block) - i) / step;
        if (i < in.size() / 4) {
            atHalf = out.size();
            expectedAtHalf = expected;
        }
    }
    // From a quarter of the way to the end (the filter's delay the same at both ends): the
    // outputs are the inputs over their steps, but for the input samples still waiting for their
    // block at either end. Held at the first step, the count comes out some 580 short.
    EXPECT_NEAR(double(out.size() - atHalf), expected - expectedAtHalf, double(pc::Resampler::kBlock) / base + 20);

    // Held 0.5 % above for a second: 500 Hz comes out as 502.5 Hz at the device's rate.
    pc::Resampler held(1.0);
    std::vector<float> slow;
    std::vector<float> one = tones({500}, kCard, 1.5);
    for (float v : one) held.push(v, base * 1.005, [&](float o) { slow.push_back(o); });
    size_t from = size_t(0.2 * kDevice), to = size_t(1.2 * kDevice);
    EXPECT_LT(dB(residual(slow, from, to, 500 * 1.005 / kDevice) / kTone), -80);
    EXPECT_GT(dB(residual(slow, from, to, 500 / kDevice) / kTone), -40) << "the unscaled frequency does not fit";
}

// Runs of samples pushed at once give the very samples that pushing them one at a time gives,
// in the same order: going up (past the points where the filter drops the input it no longer
// needs, and through a change of rate that makes it again), at the card's own rate, going down;
// runs of every length from none to a few hundred, each at a step the drift control moves.
TEST(Resampler, ARunPushedAtOnceGivesTheSamplesOfOneAtATime) {
    for (double base : {kCard / kDevice, 1.0, kDevice / kCard}) {
        SCOPED_TRACE(base);
        pc::Resampler one(1.0), runs(1.0);
        std::vector<float> a, b, in = tones({1000, 3000}, kCard, 20);
        size_t at = 0;
        for (int k = 0; at < in.size(); ++k) {
            size_t n = std::min(in.size() - at, size_t(k * 37 % 300));
            double step = base == 1.0 ? 1.0 : base * (1 + 0.004 * std::sin(k * 0.01)) * (k % 500 >= 250 ? 1.2 : 1.0);
            for (size_t i = at; i < at + n; ++i) one.push(in[i], step, [&](float o) { a.push_back(o); });
            runs.push(in.data() + at, n, step, b);
            at += n;
        }
        ASSERT_GT(a.size(), in.size() / 5);
        ASSERT_EQ(a.size(), b.size());
        size_t first = 0;
        while (first < a.size() && a[first] == b[first]) ++first;
        EXPECT_EQ(first, a.size()) << "first differs at " << first;
    }
}

TEST(Resampler, TakesAnotherRateWhenTheCardIsReprogrammed) {
    // From 11 111 Hz to 22 222 Hz on the same device: the output's rate follows at once.
    pc::Resampler r(1.0);
    std::vector<float> out;
    std::vector<float> a = tones({1000}, kCard, 1), b = tones({1000}, 2 * kCard, 1);
    for (float v : a) r.push(v, kCard / kDevice, [&](float o) { out.push_back(o); });
    size_t before = out.size();
    for (float v : b) r.push(v, 2 * kCard / kDevice, [&](float o) { out.push_back(o); });
    // The filter holds back a little sound at the start (and, made again, at the change).
    EXPECT_NEAR(double(before), kDevice, 1500);
    EXPECT_NEAR(double(out.size() - before), kDevice, 1500);
    size_t from = before + size_t(0.2 * kDevice), to = before + size_t(0.8 * kDevice);
    EXPECT_NEAR(amplitude(out, from, to, 1000 / kDevice), kTone, 0.01 * kTone);
    EXPECT_LT(dB(residual(out, from, to, 1000 / kDevice) / kTone), -80);
}

} // namespace

namespace {

TEST(Resampler, AtTheCardsOwnRateEverySamplePassesAsItCame) {
    // A file recorded at the card's rate: what the card takes is the file, sample for sample.
    std::vector<float> in(1000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float((i * 37) % 256) - 128.0f;
    std::vector<float> pulled = pullAll(in, 1.0, in.size());
    EXPECT_EQ(pulled, in);
    std::vector<float> pushed = pushAll(in, 1.0);
    EXPECT_EQ(pushed, in);
}

} // namespace

namespace {

TEST(Resampler, GoingUpHoldsBackLittleAndKeepsTheTimeOfEachSample) {
    // A click at one input sample comes out where that sample's time falls at the output rate,
    // and almost all of the sound has come out when the input ends: pushed (the card to the
    // device) and pulled (a WAV file below the card's rate into the card).
    struct Case {
        double in, out;
        bool pulled;
    } cases[] = {{kCard, kDevice, false}, {8000, kCard, true}, {22050, kDevice, false}};
    for (const Case& c : cases) {
        double step = c.in / c.out;
        std::vector<float> in = tones({440}, c.in, 1);
        const size_t click = size_t(0.6 * c.in) + 3;
        for (size_t i = click - 200; i < click + 200; ++i) in[i] = 0;
        in[click] = 100;
        std::vector<float> out;
        if (c.pulled) {
            pc::Resampler r(2.0);
            size_t next = 0;
            while (next < in.size()) out.push_back(r.pull(step, [&] { return in[next++]; }));
        } else {
            out = pushAll(in, step);
        }
        // At most 2 ms held back (the variable-rate library filter held back about 22 ms).
        EXPECT_GT(double(out.size()), c.out * (1 - 0.002)) << c.in;
        EXPECT_LE(double(out.size()), c.out + 1) << c.in;
        // Where it is, and the same click: the output's samples over it add up to the input's
        // over the step (the filter passes a constant at its level).
        size_t at = size_t(std::lround(double(click) / step)), peak = at - 100;
        double sum = 0;
        for (size_t i = at - 100; i < at + 100; ++i) {
            if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
            sum += out[i];
        }
        EXPECT_NEAR(double(peak), double(click) / step, 1.0) << c.in;
        EXPECT_NEAR(sum * step, 100, 1) << c.in;
    }
}

} // namespace
