// Movie files as bytes, for the tests that read what was written or damage a movie on purpose:
// whole files in and out, little-endian fields, chunk codes.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace movie_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void writeFile(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
}
inline uint32_t u32(const Bytes& b, size_t o) {
    return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24);
}
inline void put16(Bytes& b, size_t o, uint16_t v) {
    b[o] = uint8_t(v);
    b[o + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
}
// The first place from 'from' on where the four-character code stands, or npos.
inline size_t find(const Bytes& b, const char* tag, size_t from = 0) {
    for (size_t o = from; o + 4 <= b.size(); ++o)
        if (!std::memcmp(&b[o], tag, 4)) return o;
    return std::string::npos;
}

} // namespace movie_bytes
