#include "pc/host/audio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/host/resample.h"
#include "pc/host/wav.h"

namespace pc {
namespace {

class NoAudioOut : public AudioOut {
public:
    void play(const uint8_t*, size_t, SamplePeriod) override {}
};

// The card's output as an 8-bit mono WAV file at the rate of the first output transfer; the
// header gets its sizes when the output finishes.
class WavAudioOut : public AudioOut {
public:
    explicit WavAudioOut(const std::string& path) : writer_(path) {}
    bool ok() const { return writer_.ok(); }
    void finish() override { writer_.finish(rate_ ? rate_ : 11025); }
    void begin(SamplePeriod period) override {
        if (!rate_) rate_ = uint32_t(std::lround(period.rate()));
    }
    void play(const uint8_t* samples, size_t n, SamplePeriod period) override {
        begin(period);
        writer_.write(samples, n);
    }

private:
    WavWriter writer_;
    uint32_t rate_ = 0;
};

// The default: the host's device, opened at the first sample; none when it cannot be opened.
class LazyDeviceOut : public AudioOut {
public:
    explicit LazyDeviceOut(bool quiet) : quiet_(quiet) {}
    void begin(SamplePeriod period) override {
        if (device_) device_->begin(period);
    }
    void play(const uint8_t* samples, size_t n, SamplePeriod period) override {
        if (open()) device_->play(samples, n, period);
    }

private:
    bool open() {
        if (!tried_) {
            tried_ = true;
            device_ = openDeviceOut(quiet_);
        }
        return device_ != nullptr;
    }
    bool quiet_;
    bool tried_ = false;
    std::unique_ptr<AudioOut> device_;
};

// Advances a virtual time in nanoseconds by exact fractional periods.
class SampleClock {
public:
    uint64_t advance(SamplePeriod p) {
        uint64_t t = ns_;
        if (p.den == 1) {
            ns_ += p.num;
        } else {
            rest_ += p.num % p.den;
            ns_ += p.num / p.den + rest_ / p.den;
            rest_ %= p.den;
        }
        return t;
    }

private:
    uint64_t ns_ = 0, rest_ = 0;
};

class ToneIn : public AudioIn {
public:
    void take(uint8_t* out, size_t n, SamplePeriod period) override {
        for (size_t i = 0; i < n; ++i) out[i] = toneSample(clock_.advance(period));
    }

private:
    SampleClock clock_;
};

// A WAV file played into the card's input once from its first sample, resampled to the rate the
// card records at; silence after its end.
class WavIn : public AudioIn {
public:
    bool load(const std::string& path, std::string& error) { return readWav(path, sound_, error); }
    void take(uint8_t* out, size_t n, SamplePeriod period) override {
        double step = double(sound_.rate) / period.rate();
        for (size_t i = 0; i < n; ++i) {
            float v = resampler_.pull(step, [&] { return next_ < sound_.samples.size() ? sound_.samples[next_++] : 0.0f; });
            long s = std::lround(v) + 128;
            out[i] = uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
        }
    }

private:
    WavSound sound_;
    size_t next_ = 0;
    Resampler resampler_{2.0};
};

// The host's capture device, opened when the card first records; silence when there is none.
class LazyDeviceIn : public AudioIn {
public:
    void take(uint8_t* out, size_t n, SamplePeriod period) override {
        if (!tried_) {
            tried_ = true;
            device_ = openDeviceIn();
            if (!device_) std::fprintf(stderr, "pc: sound.in: the card records silence\n");
        }
        if (device_) device_->take(out, n, period);
        else std::memset(out, 0x80, n);
    }

private:
    bool tried_ = false;
    std::unique_ptr<AudioIn> device_;
};

} // namespace

uint8_t toneSample(uint64_t ns) {
    constexpr double kTwoPi = 6.283185307179586476925;
    double phase = double(ns % 1000000) / 1e6;
    return uint8_t(128 + std::lround(64.0 * std::sin(kTwoPi * phase)));
}

std::unique_ptr<AudioOut> makeAudioOut(const std::string& value, std::string& error) {
    if (value == "none") return std::make_unique<NoAudioOut>();
    if (value.rfind("wav:", 0) == 0) {
        std::string path = value.substr(4);
        auto wav = std::make_unique<WavAudioOut>(path);
        if (!wav->ok()) {
            error = "audio: cannot write '" + path + "'";
            return nullptr;
        }
        return wav;
    }
    return std::make_unique<LazyDeviceOut>(value.empty());
}

std::unique_ptr<AudioIn> makeAudioIn(const std::string& value, std::string& error) {
    if (value.rfind("wav:", 0) == 0) {
        auto wav = std::make_unique<WavIn>();
        if (!wav->load(value.substr(4), error)) {
            error = "sound.in: " + error;
            return nullptr;
        }
        return wav;
    }
    if (value.rfind("av:", 0) == 0) {
        auto in = makeAvAudioIn(value.substr(3), error);
        if (!in) error = "sound.in: " + error;
        return in;
    }
    if (value == "device") return std::make_unique<LazyDeviceIn>();
    return std::make_unique<ToneIn>();
}

} // namespace pc
