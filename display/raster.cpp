// Scan-line converters. Each routine converts whole runs of pixels that end before the window's
// end straight into video memory (through a host pointer where the window allows one, else
// through a staging buffer), so the per-pixel loops carry neither format nor boundary tests.
// Where the line reaches the window's end the next bank is mapped; a pixel that straddles the
// end is written byte by byte, its first bytes in the old bank and the rest at A000:0000.
#include "display/raster.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "display/raster_simd.h"
#include "display/video.h"
#include "pc/pc.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "screen words are stored low byte first");

namespace {

constexpr uint32_t kWindowEnd = 0x10000;

// The pixel loops: plain code for any host; on x86-64 the bulk of each run goes through the
// SIMD kernels of raster_simd.h (SSE2 always, SSSE3 when the processor has it, checked once at
// start-up), and the plain loop finishes the pixels they leave.
#define VECTOR_CLONES
inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The per-format pixel loops: kIn source bytes and kOut screen bytes per pixel.
struct Copy8 {
    static constexpr int kIn = 1, kOut = 1;
    static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) { std::memcpy(d, s, n); }
};
struct Copy16 {
    static constexpr int kIn = 2, kOut = 2;
    static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) { std::memcpy(d, s, 2 * n); }
};
struct Copy24 {
    static constexpr int kIn = 3, kOut = 3;
    static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) { std::memcpy(d, s, 3 * n); }
};
struct Rgb15to15 {
    static constexpr int kIn = 2, kOut = 2;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb15to15(s, d, n); i < n; ++i) store16(d + 2 * i, uint16_t(load16(s + 2 * i) & 0x7FFF));
    }
};
struct Rgb15to16 {
    static constexpr int kIn = 2, kOut = 2;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb15to16(s, d, n); i < n; ++i) {
            uint16_t v = load16(s + 2 * i);
            store16(d + 2 * i, uint16_t((v & 0x1F) | ((v & 0x7FE0) << 1)));
        }
    }
};
struct Rgb15to24 {
    static constexpr int kIn = 2, kOut = 3;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb15to24(s, d, n); i < n; ++i) {
            uint16_t v = load16(s + 2 * i);
            d[3 * i] = uint8_t((v & 0x1F) << 3);
            d[3 * i + 1] = uint8_t((v >> 2) & 0xF8);
            d[3 * i + 2] = uint8_t((v >> 7) & 0xF8);
        }
    }
};
struct Rgb15to8 {
    static constexpr int kIn = 2, kOut = 1;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb15to8(s, d, n); i < n; ++i) {
            uint16_t v = load16(s + 2 * i);
            d[i] = uint8_t(((v >> 8) & 0x60) | ((v >> 5) & 0x1C) | ((v >> 3) & 0x03));
        }
    }
};
struct Rgb16to15 {
    static constexpr int kIn = 2, kOut = 2;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb16to15(s, d, n); i < n; ++i) {
            uint16_t v = load16(s + 2 * i);
            store16(d + 2 * i, uint16_t((v & 0x1F) | ((v & 0xFFC0) >> 1)));
        }
    }
};
struct Rgb16to24 {
    static constexpr int kIn = 2, kOut = 3;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb16to24(s, d, n); i < n; ++i) {
            uint16_t v = load16(s + 2 * i);
            d[3 * i] = uint8_t((v & 0x1F) << 3);
            d[3 * i + 1] = uint8_t((v >> 3) & 0xFC);
            d[3 * i + 2] = uint8_t((v >> 8) & 0xF8);
        }
    }
};
struct Rgb16to8 {
    static constexpr int kIn = 2, kOut = 1;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb16to8(s, d, n); i < n; ++i) {
            uint16_t v = load16(s + 2 * i);
            d[i] = uint8_t(((v >> 9) & 0x60) | ((v >> 6) & 0x1C) | ((v >> 3) & 0x03));
        }
    }
};
struct Rgb24to16 {
    static constexpr int kIn = 3, kOut = 2;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb24to16(s, d, n); i < n; ++i) {
            uint16_t b = s[3 * i], g = s[3 * i + 1], r = s[3 * i + 2];
            store16(d + 2 * i, uint16_t(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)));
        }
    }
};
struct Rgb24to15 {
    static constexpr int kIn = 3, kOut = 2;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb24to15(s, d, n); i < n; ++i) {
            uint16_t b = s[3 * i], g = s[3 * i + 1], r = s[3 * i + 2];
            store16(d + 2 * i, uint16_t(((r & 0xF8) << 7) | ((g & 0xF8) << 2) | (b >> 3)));
        }
    }
};
struct Rgb24to8 {
    static constexpr int kIn = 3, kOut = 1;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void*) {
        for (size_t i = simd::rgb24to8(s, d, n); i < n; ++i) {
            uint8_t b = s[3 * i], g = s[3 * i + 1], r = s[3 * i + 2];
            d[i] = uint8_t(((r >> 1) & 0x60) | ((g >> 3) & 0x1C) | (b >> 6));
        }
    }
};
// The word table for every pair of source bytes: the screen words of two pixels with one load.
// Rebuilt when the table's words change (a picture's lines all pass the same table).
struct PairTable {
    uint16_t from[256];
    uint32_t pair[65536];   // index: first byte | second byte << 8, as a little-endian load gives
    bool valid = false;
    const uint32_t* of(const uint16_t* t) {
        if (!valid || std::memcmp(from, t, sizeof from) != 0) {
            std::memcpy(from, t, sizeof from);
            for (uint32_t i = 0; i < 65536; ++i) pair[i] = uint32_t(t[i & 0xFF]) | uint32_t(t[i >> 8]) << 16;
            valid = true;
        }
        return pair;
    }
};
PairTable pairTable;

struct Pal8to16 {
    static constexpr int kIn = 1, kOut = 2;
    // Runs this long pay for building a pair table; shorter ones read the table word by word.
    static constexpr size_t kPairRun = 64;
    static void run(const uint8_t* s, uint8_t* d, size_t n, const void* table) {
        const uint16_t* t = static_cast<const uint16_t*>(table);
        size_t i = 0;
        if (n >= kPairRun) {
            const uint32_t* pair = pairTable.of(t);
            for (; i + 4 <= n; i += 4) {
                uint32_t four;
                std::memcpy(&four, s + i, 4);
                uint64_t w = uint64_t(pair[four & 0xFFFF]) | uint64_t(pair[four >> 16]) << 32;
                std::memcpy(d + 2 * i, &w, 8);
            }
        }
        for (; i < n; ++i) store16(d + 2 * i, t[s[i]]);
    }
};
struct Pal8to24 {
    static constexpr int kIn = 1, kOut = 3;
    VECTOR_CLONES static void run(const uint8_t* s, uint8_t* d, size_t n, const void* table) {
        const uint8_t* t = static_cast<const uint8_t*>(table);
        for (size_t i = simd::pal8to24(s, d, n, t); i < n; ++i) {
            const uint8_t* e = t + 3 * s[i];
            d[3 * i] = e[2];
            d[3 * i + 1] = e[1];
            d[3 * i + 2] = e[0];
        }
    }
};

// Writes len bytes at seg:off, all before the window's end.
void putBytes(uint16_t seg, uint32_t off, const uint8_t* bytes, size_t len) {
    pc::FarPtr at(seg, uint16_t(off));
    if (uint8_t* p = pc::farToHost(at, uint32_t(len), true)) std::memcpy(p, bytes, len);
    else pc::writeFar(at, bytes, len);
}

// Converts n whole pixels to seg:off through a staging buffer, piece by piece: for a run the
// window gives no host pointer for (it spans two windows, or the adapter wants its accessors).
// Apart from putRun, so that the run written in place does not pay for the buffer's stack frame.
template <class C>
[[gnu::noinline]] void putRunStaged(const uint8_t* src, uint16_t seg, uint32_t off, size_t n, const void* table) {
    uint8_t stage[4092];   // a multiple of 1, 2 and 3 bytes
    constexpr size_t kPer = sizeof(stage) / C::kOut;
    while (n > 0) {
        size_t k = std::min(n, kPer);
        C::run(src, stage, k, table);
        putBytes(seg, off, stage, k * C::kOut);
        src += k * C::kIn;
        off += uint32_t(k * C::kOut);
        n -= k;
    }
}

// Converts n whole pixels to seg:off, all before the window's end.
template <class C>
inline void putRun(const uint8_t* src, uint16_t seg, uint32_t off, size_t n, const void* table) {
    if (uint8_t* p = pc::farToHost(pc::FarPtr(seg, uint16_t(off)), uint32_t(n * C::kOut), true))
        C::run(src, p, n, table);
    else
        putRunStaged<C>(src, seg, off, n, table);
}

// The open span (OpenRasterSpan): host null when none is open.
struct Span {
    static constexpr uint16_t kSegment = 0xA000;
    uint8_t* host = nullptr;
    uint32_t first = 0, end = 0;
    uint16_t bank = 0;
    // The host pointer for len bytes at dst when they lie in the span; else null, and the span
    // is closed (the line goes the usual way, which may reach an interrupt point).
    uint8_t* take(pc::FarPtr dst, size_t len) {
        if (dst.seg == kSegment && bank == wVideoPage && dst.off >= first && dst.off + len <= end) [[likely]]
            return host + (dst.off - first);
        host = nullptr;
        return nullptr;
    }
};
Span span;

// A line through the window's accessors, bank by bank (kept out of line, so that a line of the
// open span pays no more than its own pixels and the span test).
template <class C>
[[gnu::noinline]] void convertLineBanked(const uint8_t* src, pc::FarPtr dst, uint16_t count, const void* table) {
    uint32_t off = dst.off;
    size_t left = count;
    while (left > 0) {
        size_t n = std::min<size_t>(left, (kWindowEnd - off) / C::kOut);
        if (n > 0) {
            putRun<C>(src, dst.seg, off, n, table);
            src += n * C::kIn;
            off += uint32_t(n * C::kOut);
            left -= n;
        }
        if (off == kWindowEnd) {   // the line reached the window's end, last byte included
            Next64KPage();
            off = 0;
            continue;
        }
        if (left > 0) {   // one pixel straddles the window's end
            uint8_t px[C::kOut];
            C::run(src, px, 1, table);
            uint32_t head = kWindowEnd - off;
            putBytes(dst.seg, off, px, head);
            Next64KPage();
            putBytes(dst.seg, 0, px + head, C::kOut - head);
            off = C::kOut - head;
            src += C::kIn;
            --left;
        }
    }
}

template <class C>
inline void convertLine(const uint8_t* src, pc::FarPtr dst, uint16_t count, const void* table) {
    if (span.host) {
        if (uint8_t* p = span.take(dst, size_t(count) * C::kOut)) return C::run(src, p, count, table);
    }
    convertLineBanked<C>(src, dst, count, table);
}

} // namespace

void Raster8to8(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Copy8>(s, d, n, t); }
void RasterRGB15toRGB15(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb15to15>(s, d, n, t); }
void RasterRGB16toRGB16(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Copy16>(s, d, n, t); }
void RasterRGB24toRGB24(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Copy24>(s, d, n, t); }
void RasterRGB15toRGB16(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb15to16>(s, d, n, t); }
void RasterRGB15toRGB24(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb15to24>(s, d, n, t); }
void RasterRGB15toRGB8(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb15to8>(s, d, n, t); }
void RasterRGB16toRGB15(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb16to15>(s, d, n, t); }
void RasterRGB16toRGB24(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb16to24>(s, d, n, t); }
void RasterRGB16toRGB8(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb16to8>(s, d, n, t); }
void RasterRGB24toRGB16(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb24to16>(s, d, n, t); }
void RasterRGB24toRGB15(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb24to15>(s, d, n, t); }
void RasterRGB24toRGB8(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Rgb24to8>(s, d, n, t); }
void RasterPal8toRGB15(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Pal8to16>(s, d, n, t); }
void RasterPal8toRGB24(const uint8_t* s, pc::FarPtr d, uint16_t n, const void* t) { convertLine<Pal8to24>(s, d, n, t); }

int16_t OpenRasterSpan(uint32_t first, uint32_t end) {
    CloseRasterSpan();
    if (first >= end || end > kWindowEnd) return 0;
    uint8_t* host = pc::farToHost(pc::FarPtr(Span::kSegment, uint16_t(first)), end - first, true);
    if (host == nullptr) return 0;
    span = {host, first, end, wVideoPage};
    return 1;
}

void CloseRasterSpan() { span.host = nullptr; }

RasterFunc GetRasterFunc(uint16_t sourceBits, uint16_t screenBits) {
    // Rows: source 8, 15, 16, 24. Columns: screen 15, 16, 24, any other.
    static constexpr RasterFunc kTable[4][4] = {
        {RasterPal8toRGB15, RasterPal8toRGB15, RasterPal8toRGB24, Raster8to8},
        {RasterRGB15toRGB15, RasterRGB15toRGB16, RasterRGB15toRGB24, RasterRGB15toRGB8},
        {RasterRGB16toRGB15, RasterRGB16toRGB16, RasterRGB16toRGB24, RasterRGB16toRGB8},
        {RasterRGB24toRGB15, RasterRGB24toRGB16, RasterRGB24toRGB24, RasterRGB24toRGB8},
    };
    int row;
    switch (uint8_t(sourceBits)) {
    case 8: row = 0; break;
    case 15: row = 1; break;
    case 16: row = 2; break;
    case 24: row = 3; break;
    default: return Raster8to8;
    }
    int col;
    switch (uint8_t(screenBits)) {
    case 15: col = 0; break;
    case 16: col = 1; break;
    case 24: col = 2; break;
    default: col = 3; break;
    }
    return kTable[row][col];
}
