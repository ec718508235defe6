// The host's audio devices through SDL2: the card's output to the playback device and the
// capture device into the card's input.
//
// The device's callback runs on SDL's thread and touches nothing but its lock-free ring and two
// atomic flags. The machine's thread resamples between the card's rate and the device's,
// steering the ratio with DriftControl so that the ring stays near its target fill: the
// virtual clock and the device's crystal then stay in step for as long as the program runs.
#include "pc/host/audio.h"

#ifdef PC_HAVE_SDL2
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "pc/host/resample.h"

namespace pc {
namespace {

constexpr int kDeviceRate = 48000;
constexpr int kCallbackFrames = 1024;
constexpr size_t kRingFrames = 1 << 17;   // 2.7 s at 48 kHz
// Latency the ring keeps: long enough to ride over a program that makes no interrupt point
// for a while (decoding a large frame), short enough not to be heard against the picture.
constexpr double kTargetSeconds = 0.1;

int16_t toDevice(float v) {
    long s = std::lround(v * 256.0f);
    return int16_t(std::clamp(s, -32768L, 32767L));
}

bool initAudio(bool quiet) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    if (!quiet) std::fprintf(stderr, "pc: audio: no audio device (%s); sound off\n", SDL_GetError());
    return false;
}

class DeviceOut : public AudioOut {
public:
    static std::unique_ptr<AudioOut> open(bool quiet) {
        if (!initAudio(quiet)) return nullptr;
        auto d = std::unique_ptr<DeviceOut>(new DeviceOut);
        SDL_AudioSpec want{}, have{};
        want.freq = kDeviceRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = kCallbackFrames;
        want.callback = &DeviceOut::callback;
        want.userdata = d.get();
        d->dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (d->dev_ == 0) {
            if (!quiet) std::fprintf(stderr, "pc: audio: cannot open the audio device (%s); sound off\n", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
        d->rate_ = have.freq;
        d->target_ = kTargetSeconds * have.freq + have.samples;
        d->drift_ = DriftControl(d->target_);
        return d;
    }

    ~DeviceOut() override {
        if (dev_) {
            SDL_CloseAudioDevice(dev_);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    void play(const uint8_t* samples, size_t n, SamplePeriod period) override {
        if (starved_.exchange(false, std::memory_order_acq_rel)) {
            // The device ran dry (the card was idle): build the latency up again with silence.
            while (double(ring_.size()) < target_ && ring_.push(0)) {}
            drift_.reset(target_);
        }
        double step = period.rate() / rate_ / drift_.correction(double(ring_.size()));
        for (size_t i = 0; i < n; ++i)
            resampler_.push(float(samples[i]) - 128.0f, step, [&](float v) {
                // Beyond a few times the target the card runs ahead of the device (clock=fast):
                // drop rather than build up latency.
                if (double(ring_.size()) < 4 * target_) ring_.push(toDevice(v));
            });
        if (!started_ && double(ring_.size()) >= target_) {
            started_ = true;
            SDL_PauseAudioDevice(dev_, 0);
        }
    }

private:
    DeviceOut() = default;
    static void callback(void* self, Uint8* stream, int len) {
        auto* d = static_cast<DeviceOut*>(self);
        auto* out = reinterpret_cast<int16_t*>(stream);
        size_t want = size_t(len) / sizeof(int16_t);
        size_t got = d->ring_.pop(out, want);
        if (got < want) {
            std::fill(out + got, out + want, int16_t(0));
            d->starved_.store(true, std::memory_order_release);
        }
    }

    SDL_AudioDeviceID dev_ = 0;
    int rate_ = kDeviceRate;
    double target_ = 0;
    DriftControl drift_{1.0};
    Resampler resampler_{1.0};
    SpscRing<int16_t> ring_{kRingFrames};
    std::atomic<bool> starved_{false};
    bool started_ = false;
};

class DeviceIn : public AudioIn {
public:
    static std::unique_ptr<AudioIn> open() {
        if (!initAudio(false)) return nullptr;
        auto d = std::unique_ptr<DeviceIn>(new DeviceIn);
        SDL_AudioSpec want{}, have{};
        want.freq = kDeviceRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = kCallbackFrames;
        want.callback = &DeviceIn::callback;
        want.userdata = d.get();
        d->dev_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (d->dev_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
        d->rate_ = have.freq;
        d->target_ = kTargetSeconds * have.freq + have.samples;
        d->drift_ = DriftControl(d->target_);
        SDL_PauseAudioDevice(d->dev_, 0);
        return d;
    }

    ~DeviceIn() override {
        if (dev_) {
            SDL_CloseAudioDevice(dev_);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    void take(uint8_t* out, size_t n, SamplePeriod period) override {
        double fill = double(ring_.size());
        if (fill > 4 * target_) {
            // Sound captured while the card was not recording: keep only the newest.
            int16_t scrap[256];
            while (double(ring_.size()) > target_) ring_.pop(scrap, std::min<size_t>(256, size_t(ring_.size() - target_) + 1));
            fill = double(ring_.size());
            drift_.reset(fill);
        }
        if (!primed_) {
            // Wait until the ring holds its target, recording silence meanwhile.
            if (fill < target_) {
                std::fill(out, out + n, uint8_t(0x80));
                return;
            }
            primed_ = true;
            drift_.reset(fill);
        }
        double step = rate_ / period.rate() / drift_.correction(fill);
        for (size_t i = 0; i < n; ++i) {
            float v = resampler_.pull(step, [&] {
                int16_t s;
                if (ring_.pop(&s, 1) == 1) last_ = float(s) / 256.0f;
                else primed_ = false;
                return last_;
            });
            long b = std::lround(v) + 128;
            out[i] = uint8_t(std::clamp(b, 0L, 255L));
        }
    }

private:
    DeviceIn() = default;
    static void callback(void* self, Uint8* stream, int len) {
        auto* d = static_cast<DeviceIn*>(self);
        const auto* in = reinterpret_cast<const int16_t*>(stream);
        for (size_t i = 0; i < size_t(len) / sizeof(int16_t); ++i)
            if (!d->ring_.push(in[i])) break;   // the card is not recording: drop
    }

    SDL_AudioDeviceID dev_ = 0;
    int rate_ = kDeviceRate;
    double target_ = 0;
    DriftControl drift_{1.0};
    Resampler resampler_{2.0};
    SpscRing<int16_t> ring_{kRingFrames};
    bool primed_ = false;
    float last_ = 0;
};

} // namespace

std::unique_ptr<AudioOut> openDeviceOut(bool quiet) { return DeviceOut::open(quiet); }
std::unique_ptr<AudioIn> openDeviceIn() { return DeviceIn::open(); }

} // namespace pc

#else

namespace pc {
std::unique_ptr<AudioOut> openDeviceOut(bool) { return nullptr; }
std::unique_ptr<AudioIn> openDeviceIn() { return nullptr; }
} // namespace pc

#endif
