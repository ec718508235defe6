/*
 * Writes 8-bit mono PCM WAV files and reads PCM WAV files of several sample sizes into mono
 * floats. The writer puts down a provisional header, appends samples, and goes back in finish() to
 * write the real rate and length, which are not known earlier. The reader loads the whole file,
 * walks its chunks up to the data, checks the format, and then mixes each frame's channels into
 * one value.
 */
#include "pc/host/wav.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace pc {
namespace {

constexpr uint32_t kHeaderSize = 44;
// The largest data chunk whose RIFF size still fits 32 bits.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36 - 1;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}
// Values are put together byte by byte, so the result does not depend on the host's byte order or
// on alignment.
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | uint32_t(get16(p + 2)) << 16; }

void header(uint8_t* h, uint32_t rate, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44, and counts the pad byte:
    // 5 data bytes give 42 here, while the data chunk still says 5.
    put32(h + 4, 36 + dataBytes + (dataBytes & 1));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);      // PCM
    put16(h + 22, 1);      // mono
    put32(h + 24, rate);
    put32(h + 28, rate);   // bytes per second
    put16(h + 32, 1);      // block align
    put16(h + 34, 8);      // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
}

} // namespace

WavWriter::WavWriter(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return;
    // Reserves the 44 bytes that finish() overwrites. If they cannot be written, file_ becomes
    // null, which turns later calls into no-ops.
    uint8_t h[kHeaderSize];
    header(h, 11025, 0);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

// Closes a file that was not finished explicitly, at the default rate; after an earlier finish()
// this does nothing.
WavWriter::~WavWriter() { finish(11025); }

void WavWriter::write(const uint8_t* samples, size_t n) {
    if (!file_) return;
    // Keeps count_ within kMaxData, so the subtraction cannot wrap and the cast to 32 bits in
    // finish() loses nothing. Samples beyond the limit are dropped.
    if (count_ + n > kMaxData) n = size_t(kMaxData - count_);
    count_ += std::fwrite(samples, 1, n, file_);
}

void WavWriter::finish(uint32_t rate) {
    if (!file_) return;
    uint32_t bytes = uint32_t(count_);
    if (bytes & 1) std::fputc(0, file_);   // chunks are padded to an even size
    uint8_t h[kHeaderSize];
    header(h, rate, bytes);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_);
    std::fclose(file_);
    file_ = nullptr;
}

bool readWav(const std::string& path, WavSound& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read '" + path + "'";
        return false;
    }
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto bad = [&](const char* why) {
        error = "'" + path + "' is not a PCM WAV file (" + why + ")";
        return false;
    };
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return bad("no RIFF WAVE header");
    uint16_t format = 0, channels = 0, bits = 0, align = 0;
    uint32_t rate = 0;
    bool haveFormat = false;
    const uint8_t* data = nullptr;
    size_t dataBytes = 0;
    for (size_t at = 12; at + 8 <= d.size();) {
        const uint8_t* c = d.data() + at;
        size_t size = get32(c + 4);
        size_t body = at + 8;
        size_t avail = d.size() - body;
        if (std::memcmp(c, "fmt ", 4) == 0) {
            if (size < 16 || avail < 16) return bad("short format chunk");
            format = get16(c + 8);
            channels = get16(c + 10);
            rate = get32(c + 12);
            align = get16(c + 20);
            bits = get16(c + 22);
            // The sub-format begins 24 bytes into the chunk body, and its first two bytes hold the
            // ordinary format code.
            if (format == 0xFFFE && size >= 40 && avail >= 40) format = get16(c + 32);   // extensible: sub-format
            haveFormat = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            data = d.data() + body;
            dataBytes = size < avail ? size : avail;   // a file cut short keeps what it holds
            break;
        }
        // Testing the size first keeps the step inside the file, give or take the pad byte. A
        // 5-byte chunk at 12 has its body at 20 and the next chunk at 26.
        if (size > avail) break;
        at = body + size + (size & 1);
    }
    // The walk stops at the data chunk, so a format chunk has to come before it to be seen.
    if (!haveFormat) return bad("no format chunk");
    if (format != 1) return bad("not PCM");
    if (channels < 1 || channels > 8) return bad("unsupported channel count");
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return bad("unsupported sample size");
    if (rate < 1000 || rate > 384000) return bad("unsupported rate");
    size_t bytes = bits / 8;
    // Also makes align nonzero for the division below and keeps each channel's read inside its
    // frame. An incomplete last frame is dropped.
    if (align != channels * bytes) return bad("inconsistent block alignment");
    if (!data) return bad("no data chunk");
    size_t frames = dataBytes / align;
    out.rate = rate;
    out.samples.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        // Every sample size is brought to the 8-bit scale, -128 up to just under 128. Half of full
        // scale is 64 in each: 192 - 128 for 8 bits, 16384 / 256 for 16. A 24-bit sample is first
        // shifted to the top of 32 bits, which puts its sign in place.
        double sum = 0;
        for (size_t ch = 0; ch < channels; ++ch) {
            const uint8_t* s = data + f * align + ch * bytes;
            switch (bits) {
            case 8: sum += double(s[0]) - 128.0; break;
            case 16: sum += double(int16_t(get16(s))) / 256.0; break;
            case 24: sum += double(int32_t(uint32_t(s[0] | s[1] << 8 | s[2] << 16) << 8)) / 16777216.0; break;
            default: sum += double(int32_t(get32(s))) / 16777216.0; break;
            }
        }
        out.samples[f] = float(sum / channels);
    }
    return true;
}

} // namespace pc
