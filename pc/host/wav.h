// WAV files: the 8-bit mono file the card's output is written to, and PCM files of any common
// layout read as the card's input.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pc {

// Streams 8-bit unsigned mono samples; finish() writes the header with the final sizes.
class WavWriter {
public:
    explicit WavWriter(const std::string& path);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    bool ok() const { return file_ != nullptr; }
    void write(const uint8_t* samples, size_t n);
    // Writes the header for the given rate and closes the file; later calls do nothing.
    void finish(uint32_t rate);
    uint64_t samples() const { return count_; }

private:
    std::FILE* file_ = nullptr;
    uint64_t count_ = 0;
};

// A PCM sound mixed down to mono, each sample in 8-bit units around 0 (-128 to 127.996).
struct WavSound {
    uint32_t rate = 0;
    std::vector<float> samples;
};

// Reads a PCM WAV file (format 1 or extensible PCM; 8, 16, 24 or 32 bits; 1 to 8 channels).
// False with a message naming the file when it cannot be read or is not such a file.
bool readWav(const std::string& path, WavSound& out, std::string& error);

} // namespace pc
