// The WAV reader: any file is a sound (a rate the card can be fed at, samples in 8-bit units
// around 0) or a message naming the file.
#include <cmath>
#include <string>

#include "fuzz/support.h"
#include "pc/host/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::writeScratch("input.wav", data, size), error;
    pc::WavSound sound;
    if (pc::readWav(path, sound, error)) {
        if (sound.rate < 1000 || sound.rate > 384000) __builtin_trap();
        // No more samples than the file has bytes; each one a finite value within the 8-bit range
        // (a 32-bit sample at full scale rounds to 128 as a float).
        if (sound.samples.size() > size) __builtin_trap();
        for (float s : sound.samples)
            if (!std::isfinite(s) || s < -128.0f || s > 128.0f) __builtin_trap();
    } else if (error.find(path) == std::string::npos) {
        __builtin_trap();   // a refusal names the file
    }
    return 0;
}
