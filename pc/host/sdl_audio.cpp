// The host's audio devices through SDL2: the card's output to the playback device and the
// capture device into the card's input. The device callbacks run on SDL's thread and reach the
// machine only through the streams of pc/host/stream.h. A device opens paused, so its callback
// never runs before the stream it feeds exists.
#include "pc/host/audio.h"

#ifdef PC_HAVE_SDL2
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "pc/host/stream.h"

namespace pc {
namespace {

constexpr int kDeviceRate = 48000;
constexpr int kCallbackFrames = 1024;

// Keeps standard error shut while it lives: the host's sound libraries report a missing sound
// card on it themselves, which says nothing to someone who did not ask for a device.
class QuietStderr {
public:
    explicit QuietStderr(bool on) {
        if (!on) return;
        std::fflush(stderr);
        saved_ = ::dup(2);
        int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

// Opens a mono 16-bit device, paused; 0 when there is none.
SDL_AudioDeviceID openDevice(bool capture, SDL_AudioCallback cb, void* self, SDL_AudioSpec& have, bool quiet) {
    const char* what = capture ? "sound.in: capture device" : "audio: audio device";
    QuietStderr hush(quiet);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (!quiet) std::fprintf(stderr, "pc: %s: none (%s)\n", what, SDL_GetError());
        return 0;
    }
    SDL_AudioSpec want{};
    want.freq = kDeviceRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kCallbackFrames;
    want.callback = cb;
    want.userdata = self;
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (dev == 0) {
        if (!quiet) std::fprintf(stderr, "pc: %s: cannot open it (%s)\n", what, SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return dev;
}

class DeviceOut : public AudioOut {
public:
    bool open(bool quiet) {
        SDL_AudioSpec have{};
        dev_ = openDevice(false, &DeviceOut::callback, this, have, quiet);
        if (dev_) stream_ = std::make_unique<PlaybackStream>(have.freq, have.samples);
        return dev_ != 0;
    }
    ~DeviceOut() override {
        if (!dev_) return;
        SDL_CloseAudioDevice(dev_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void play(const uint8_t* samples, size_t n, SamplePeriod period) override {
        bool was = stream_->started();
        stream_->produce(samples, n, period);
        if (!was && stream_->started()) SDL_PauseAudioDevice(dev_, 0);
    }

private:
    static void callback(void* self, Uint8* stream, int len) {
        static_cast<DeviceOut*>(self)->stream_->consume(reinterpret_cast<int16_t*>(stream),
                                                        size_t(len) / sizeof(int16_t));
    }
    SDL_AudioDeviceID dev_ = 0;
    std::unique_ptr<PlaybackStream> stream_;
};

class DeviceIn : public AudioIn {
public:
    bool open() {
        SDL_AudioSpec have{};
        dev_ = openDevice(true, &DeviceIn::callback, this, have, false);
        if (!dev_) return false;
        stream_ = std::make_unique<CaptureStream>(have.freq, have.samples);
        SDL_PauseAudioDevice(dev_, 0);
        return true;
    }
    ~DeviceIn() override {
        if (!dev_) return;
        SDL_CloseAudioDevice(dev_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void take(uint8_t* out, size_t n, SamplePeriod period) override { stream_->take(out, n, period); }

private:
    static void callback(void* self, Uint8* stream, int len) {
        static_cast<DeviceIn*>(self)->stream_->capture(reinterpret_cast<const int16_t*>(stream),
                                                       size_t(len) / sizeof(int16_t));
    }
    SDL_AudioDeviceID dev_ = 0;
    std::unique_ptr<CaptureStream> stream_;
};

} // namespace

std::unique_ptr<AudioOut> openDeviceOut(bool quiet) {
    auto d = std::make_unique<DeviceOut>();
    if (!d->open(quiet)) return nullptr;
    return d;
}

std::unique_ptr<AudioIn> openDeviceIn() {
    auto d = std::make_unique<DeviceIn>();
    if (!d->open()) return nullptr;
    return d;
}

} // namespace pc

#else

namespace pc {
std::unique_ptr<AudioOut> openDeviceOut(bool) { return nullptr; }
std::unique_ptr<AudioIn> openDeviceIn() { return nullptr; }
} // namespace pc

#endif
