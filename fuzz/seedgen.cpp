// Seeds for the fuzz targets, made with the tests' own builders.
//
//   fuzz_seedgen avi DIR                  small movies of every kind the player takes
//   fuzz_seedgen chunks KIND MOVIE DIR    the movie's video chunks as decoder inputs, KIND block
//                                         (width, height, frame bytes, codes), rle (row
//                                         stride, frame bytes, codes) or codec (compression, bit
//                                         count, width, height, frame bytes, codes)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/decomp/avclips.h"

using avclips::Bytes;

namespace {

// The first character lands in the lowest byte, so "DIB " becomes 0x20424944 and a little-endian
// write puts the letters in reading order. The string needs at least four characters.
uint32_t fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// A picture that changes from frame to frame and from pixel to pixel.
Bytes picture(int width, int height, int bytesPerPixel, int frame) {
    Bytes p(size_t(width) * height * bytesPerPixel);
    // The first term holds for seven bytes and is mixed with one that changes every 32, which
    // gives the encoders short runs. Byte 40 of frame 1 is (5 + 3) ^ 1 = 9.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i / 7 + frame * 3) ^ (i >> 5));
    return p;
}

bool movies(const std::string& dir) {
    Bytes palette(1024);
    for (int i = 0; i < 256; ++i) {
        palette[size_t(4 * i)] = uint8_t(i);
        palette[size_t(4 * i + 1)] = uint8_t(255 - i);
        palette[size_t(4 * i + 2)] = uint8_t(i * 3);
    }
    bool ok = true;
    struct Plain { const char* name; int bits; uint32_t compression; uint32_t handler; };
    for (Plain p : {Plain{"pal8", 8, 0, 0}, Plain{"rgb15", 16, 0, fourcc("DIB ")}, Plain{"r565", 16, fourcc("R565"), 0},
                    Plain{"rgb24", 24, 0, 0}}) {
        std::vector<Bytes> frames;
        for (int f = 0; f < 3; ++f) frames.push_back(picture(16, 8, (p.bits + 7) / 8, f));
        ok &= avclips::writeAvi(dir + "/" + p.name + ".avi", 16, 8, p.bits, p.compression, p.handler, palette, frames);
    }
    std::vector<Bytes> rle, cram;
    Bytes prev;
    for (int f = 0; f < 4; ++f) {
        // Halving f gives pictures 0, 0, 1, 1, so frames 1 and 3 equal their predecessor and the
        // CRAM encoder also meets a frame without changes.
        Bytes pic = picture(16, 8, 1, f / 2);
        rle.push_back(avclips::encodeRle8(pic, 16, 8));
        cram.push_back(avclips::encodeCram8(pic, f ? &prev : nullptr, 16, 8));
        prev = pic;
    }
    ok &= avclips::writeAvi(dir + "/rle8.avi", 16, 8, 8, 1, fourcc("RLE "), palette, rle);
    ok &= avclips::writeAvi(dir + "/cram8.avi", 16, 8, 8, fourcc("CRAM"), fourcc("MSVC"), palette, cram);
    return ok;
}

// The video chunks of a movie, each after the decoder target's header.
bool chunks(const std::string& kind, const std::string& movie, const std::string& dir) {
    std::FILE* in = std::fopen(movie.c_str(), "rb");
    if (!in) return false;
    Bytes f;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) f.insert(f.end(), buf, buf + n);
    std::fclose(in);
    // The caller must have checked that four bytes exist at o.
    auto u32 = [&](size_t o) { return uint32_t(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | uint32_t(f[o + 3]) << 24); };
    size_t strf = 0;
    for (size_t o = 0; o + 4 <= f.size() && !strf; ++o)
        if (!std::memcmp(&f[o], "strf", 4)) strf = o;
    if (!strf || strf + 8 + 40 > f.size()) return false;
    // The 8 bytes of chunk header precede the BITMAPINFOHEADER, whose width, height and bit count
    // lie at offsets 4, 8 and 14, hence 12, 16 and 22 here.
    uint32_t width = u32(strf + 12), height = u32(strf + 16), bits = uint32_t(f[strf + 22] | f[strf + 23] << 8);
    // Rounds the width up to a multiple of four, so 17 becomes 20. The frame size then scales this
    // by whole bytes a pixel: 16 x 8 at 24 bits gives 384.
    uint32_t stride = (width + 3) & ~3u;
    uint32_t frame = stride * height * ((bits + 7) / 8);
    int count = 0;
    for (size_t o = strf; o + 8 <= f.size(); ++o) {
        if (std::memcmp(&f[o], "00dc", 4) != 0) continue;
        uint32_t size = u32(o + 4);
        // An index entry also begins with 00dc, but its flags follow, and the key frame flag is
        // 16. The second test keeps the copy below inside the file.
        if (size == 16 || o + 8 + size > f.size()) continue;   // index entries
        Bytes seed;
        auto put16 = [&](uint32_t v) { seed.push_back(uint8_t(v)); seed.push_back(uint8_t(v >> 8)); };
        if (kind == "codec") {
            seed.insert(seed.end(), f.begin() + long(strf + 24), f.begin() + long(strf + 28));
            put16(bits);
            put16(width);
            put16(height);
        } else if (kind == "block") {
            put16(width);
            put16(height);
        } else {
            put16(stride);
        }
        put16(frame);
        put16(frame >> 16);
        seed.insert(seed.end(), f.begin() + long(o + 8), f.begin() + long(o + 8 + size));
        // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole name is
        // kept.
        std::string name = dir + "/" + movie.substr(movie.find_last_of('/') + 1) + "." + std::to_string(count++);
        std::FILE* out = std::fopen(name.c_str(), "wb");
        if (!out) return false;
        std::fwrite(seed.data(), 1, seed.size(), out);
        std::fclose(out);
        // With the loop's own increment this lands just past the payload, so code bytes that
        // happen to spell 00dc are not taken for a chunk.
        o += 7 + size;
    }
    return count > 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    bool ok = false;
    if (a.size() == 2 && a[0] == "avi") ok = movies(a[1]);
    else if (a.size() == 4 && a[0] == "chunks") ok = chunks(a[1], a[2], a[3]);
    else std::fprintf(stderr, "usage: fuzz_seedgen avi DIR | chunks block|rle|codec MOVIE DIR\n");
    return ok ? 0 : 1;
}
