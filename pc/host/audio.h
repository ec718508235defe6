// Sound to and from the host: where the sound card's output goes (the profile's audio key) and
// where its input comes from (sound.in).
//
// The card hands over 8-bit unsigned mono samples together with its sample period, given as a
// fraction of nanoseconds (periodNum / periodDen), so that rates such as 1 000 000 / 90 Hz stay
// exact. Everything here runs on the machine's thread; the audio device's own thread is reached
// only through the lock-free rings of pc/host/resample.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

struct SamplePeriod {
    uint64_t num = 90000;   // nanoseconds ...
    uint64_t den = 1;       // ... per this many samples
    double rate() const { return 1e9 * double(den) / double(num); }
    bool operator==(const SamplePeriod&) const = default;
};

class AudioOut {
public:
    virtual ~AudioOut() = default;
    // An output transfer starts at this period (the speaker may still be off).
    virtual void begin(SamplePeriod period) {}
    // Samples the card played, in order, with its speaker on.
    virtual void play(const uint8_t* samples, size_t n, SamplePeriod period) = 0;
    // The output ends (the machine shuts down): a file gets its final header.
    virtual void finish() {}
};

class AudioIn {
public:
    virtual ~AudioIn() = default;
    // The next n samples the card records at the given period.
    virtual void take(uint8_t* out, size_t n, SamplePeriod period) = 0;
};

// From the audio setting: "device", "none", "wav:FILE", or "" for the default (the device when
// one can be opened, else none; the device is opened when the first sample is played). Null,
// with a message that names the file, when a WAV file cannot be created.
std::unique_ptr<AudioOut> makeAudioOut(const std::string& value, std::string& error);
// From the sound.in setting: "tone", "wav:FILE", "av:SOURCE" or "device". Null, with a message
// that names the file, when a WAV file cannot be read or is not PCM, or the source cannot be
// opened.
std::unique_ptr<AudioIn> makeAudioIn(const std::string& value, std::string& error);
// The sound of what FFmpeg opens (the text after "av:", pc/host/avinput.h), pc/host/avaudio.cpp.
std::unique_ptr<AudioIn> makeAvAudioIn(const std::string& source, std::string& error);

// The test signal of sound.in=tone: a 1000 Hz sine of amplitude 64 around the midpoint 128. The
// sample taken t nanoseconds after the input began is 128 + round(64 sin(2 pi t / 1 000 000)).
uint8_t toneSample(uint64_t ns);

// The host audio device (SDL2), or null when there is none (pc/host/sdl_audio.cpp).
std::unique_ptr<AudioOut> openDeviceOut(bool quiet);
std::unique_ptr<AudioIn> openDeviceIn();

} // namespace pc
