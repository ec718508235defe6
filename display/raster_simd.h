// SIMD kernels of the scan-line converters (private to raster.cpp). Each converts the leading
// pixels of a run that it can do in whole vector steps and returns how many it did; the plain
// loop of the converter does the rest. Each output byte is what the plain loop would store:
// only the speed differs. SSE2 is part of every x86-64 processor; the SSSE3 kernels (byte
// shuffles) and the AVX2 kernels run only when the processor reports them, checked once at
// start-up. Other hosts do all pixels in plain code. The AVX2 kernels finish a run of at least
// one step with a last step that ends at the run's end (it redoes a few pixels, which stores
// the same bytes again), so they leave nothing to the plain loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RASTER_SIMD 1
#endif

namespace simd {

#ifdef RASTER_SIMD

// Which kernels run: what the processor offers (the tests turn them off to check the other paths).
inline bool useSse2 = true;
inline bool useSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
inline bool useAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

#define SSSE3 __attribute__((target("ssse3")))

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i words(uint16_t v) { return _mm_set1_epi16(int16_t(v)); }

// ---- 16-bit words to 16-bit words, 8 pixels a step --------------------------------------------

template <class F> inline size_t wordsToWords(const uint8_t* s, uint8_t* d, size_t n, F f) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store(d + 2 * i, f(load(s + 2 * i)));
    return i;
}
inline size_t rgb15to15Sse2(const uint8_t* s, uint8_t* d, size_t n) {
    return wordsToWords(s, d, n, [](__m128i v) { return _mm_and_si128(v, words(0x7FFF)); });
}
inline size_t rgb15to16Sse2(const uint8_t* s, uint8_t* d, size_t n) {
    return wordsToWords(s, d, n, [](__m128i v) {
        return _mm_or_si128(_mm_and_si128(v, words(0x1F)), _mm_slli_epi16(_mm_and_si128(v, words(0x7FE0)), 1));
    });
}
inline size_t rgb16to15Sse2(const uint8_t* s, uint8_t* d, size_t n) {
    return wordsToWords(s, d, n, [](__m128i v) {
        return _mm_or_si128(_mm_and_si128(v, words(0x1F)), _mm_srli_epi16(_mm_and_si128(v, words(0xFFC0)), 1));
    });
}

// ---- 16-bit words to cube indexes, 16 pixels a step -------------------------------------------

template <int R, int G> inline __m128i cube(__m128i v) {
    // ((v >> R) & 60h) | ((v >> G) & 1Ch) | ((v >> 3) & 3)
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, R), words(0x60)),
                                     _mm_and_si128(_mm_srli_epi16(v, G), words(0x1C))),
                        _mm_and_si128(_mm_srli_epi16(v, 3), words(0x03)));
}
template <int R, int G> inline size_t wordsToCube(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        store(d + i, _mm_packus_epi16(cube<R, G>(load(s + 2 * i)), cube<R, G>(load(s + 2 * i + 16))));
    return i;
}

// ---- byte shuffle masks -----------------------------------------------------------------------

struct Mask {
    alignas(16) int8_t b[16];
};

// Three-byte pixels to words: channel c of pixels 0-3 from bytes 0-11 of a load at the first
// pixel (lo), of pixels 4-7 from bytes 4-15 of a load 8 bytes further on (hi).
struct Unpack24 {
    Mask lo[3], hi[3];
    constexpr Unpack24() : lo{}, hi{} {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 16; ++k) {
                int p = k / 2;
                bool low = k % 2 == 0;
                lo[c].b[k] = int8_t(low && p < 4 ? 3 * p + c : -128);
                hi[c].b[k] = int8_t(low && p >= 4 ? 3 * p + c - 8 : -128);
            }
    }
};
inline constexpr Unpack24 kUnpack24{};

// Blue-green words of 16 pixels (two vectors) and their 16 red bytes to 48 bytes of blue,
// green, red: output vector o takes its bytes from bg0, bg1 and red through masks[o][source].
struct Pack24 {
    Mask m[3][3];
    constexpr Pack24() : m{} {
        for (int o = 0; o < 3; ++o)
            for (int src = 0; src < 3; ++src)
                for (int k = 0; k < 16; ++k) {
                    int at = 16 * o + k, p = at / 3, c = at % 3;
                    int from = c == 2 ? 2 : p / 8, index = c == 2 ? p : 2 * (p % 8) + c;
                    m[o][src].b[k] = int8_t(from == src ? index : -128);
                }
    }
};
inline constexpr Pack24 kPack24{};

inline __m128i mask(const Mask& m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m.b)); }

// ---- three-byte pixels to words (8 a step) and cube indexes (16 a step) -----------------------

struct Bgr {
    __m128i b, g, r;   // words
};
SSSE3 inline Bgr unpack24(const uint8_t* s) {
    __m128i lo = load(s), hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    hi = _mm_or_si128(_mm_srli_si128(lo, 8), _mm_slli_si128(hi, 8));   // bytes 8-23
    Bgr p;
    p.b = _mm_or_si128(_mm_shuffle_epi8(lo, mask(kUnpack24.lo[0])), _mm_shuffle_epi8(hi, mask(kUnpack24.hi[0])));
    p.g = _mm_or_si128(_mm_shuffle_epi8(lo, mask(kUnpack24.lo[1])), _mm_shuffle_epi8(hi, mask(kUnpack24.hi[1])));
    p.r = _mm_or_si128(_mm_shuffle_epi8(lo, mask(kUnpack24.lo[2])), _mm_shuffle_epi8(hi, mask(kUnpack24.hi[2])));
    return p;
}
// Word kernels: s holds 24 bytes for each step, all read.
template <class F> SSSE3 inline size_t bgrToWords(const uint8_t* s, uint8_t* d, size_t n, F f) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store(d + 2 * i, f(unpack24(s + 3 * i)));
    return i;
}
SSSE3 inline size_t rgb24to16Ssse3(const uint8_t* s, uint8_t* d, size_t n) {
    return bgrToWords(s, d, n, [](const Bgr& p) {
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(p.r, words(0xF8)), 8),
                                         _mm_slli_epi16(_mm_and_si128(p.g, words(0xFC)), 3)),
                            _mm_srli_epi16(p.b, 3));
    });
}
SSSE3 inline size_t rgb24to15Ssse3(const uint8_t* s, uint8_t* d, size_t n) {
    return bgrToWords(s, d, n, [](const Bgr& p) {
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(p.r, words(0xF8)), 7),
                                         _mm_slli_epi16(_mm_and_si128(p.g, words(0xF8)), 2)),
                            _mm_srli_epi16(p.b, 3));
    });
}
SSSE3 inline __m128i bgrCube(const Bgr& p) {
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi16(p.r, 1), words(0x60)),
                                     _mm_and_si128(_mm_srli_epi16(p.g, 3), words(0x1C))),
                        _mm_srli_epi16(p.b, 6));
}
SSSE3 inline size_t rgb24to8Ssse3(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        store(d + i, _mm_packus_epi16(bgrCube(unpack24(s + 3 * i)), bgrCube(unpack24(s + 3 * i + 24))));
    return i;
}

// ---- words to three-byte pixels, 16 a step ----------------------------------------------------

SSSE3 inline void pack24(uint8_t* d, const Bgr& p0, const Bgr& p1) {
    __m128i bg0 = _mm_or_si128(p0.b, _mm_slli_epi16(p0.g, 8)), bg1 = _mm_or_si128(p1.b, _mm_slli_epi16(p1.g, 8));
    __m128i red = _mm_packus_epi16(p0.r, p1.r);
    for (int o = 0; o < 3; ++o) {
        const Mask* m = kPack24.m[o];
        store(d + 16 * o, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bg0, mask(m[0])), _mm_shuffle_epi8(bg1, mask(m[1]))),
                                       _mm_shuffle_epi8(red, mask(m[2]))));
    }
}
// Channels of 5-5-5 (Green = 2, Red = 7) or 5-6-5 (3, 8) words, widened to bytes with zero fill.
template <int G, int R> inline Bgr channels(__m128i v) {
    constexpr uint16_t greenMask = G == 2 ? 0xF8 : 0xFC;
    return {_mm_slli_epi16(_mm_and_si128(v, words(0x1F)), 3), _mm_and_si128(_mm_srli_epi16(v, G), words(greenMask)),
            _mm_and_si128(_mm_srli_epi16(v, R), words(0xF8))};
}
template <int G, int R> SSSE3 inline size_t wordsTo24(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        pack24(d + 3 * i, channels<G, R>(load(s + 2 * i)), channels<G, R>(load(s + 2 * i + 16)));
    return i;
}

// ---- palettes ---------------------------------------------------------------------------------

// The red-green-blue table turned into blue-green-red words, kept while the table's bytes stay
// the same (a picture's lines all pass the same table).
struct BgrTable {
    uint8_t from[256 * 3];
    alignas(16) uint32_t bgr[256];
    bool valid = false;
    const uint32_t* of(const uint8_t* t) {
        if (!valid || std::memcmp(from, t, sizeof from) != 0) {
            std::memcpy(from, t, sizeof from);
            for (int i = 0; i < 256; ++i)
                bgr[i] = uint32_t(t[3 * i + 2]) | uint32_t(t[3 * i + 1]) << 8 | uint32_t(t[3 * i]) << 16;
            valid = true;
        }
        return bgr;
    }
};
inline BgrTable bgrTable;

// Four pixels' words packed to 12 bytes by a shuffle and stored as 16: the 4 extra bytes are
// overwritten by the next step, so a step runs only while 16 bytes of the run remain.
SSSE3 inline size_t pal8to24Ssse3(const uint8_t* s, uint8_t* d, size_t n, const uint8_t* t) {
    const uint32_t* bgr = bgrTable.of(t);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    size_t i = 0;
    for (; i + 6 <= n; i += 4) {
        __m128i v = _mm_setr_epi32(int(bgr[s[i]]), int(bgr[s[i + 1]]), int(bgr[s[i + 2]]), int(bgr[s[i + 3]]));
        store(d + 3 * i, _mm_shuffle_epi8(v, pack));
    }
    return i;
}
// ---- AVX2 kernels (raster_avx2.cpp, compiled for AVX2; called only when the processor has it) --

namespace avx2 {
size_t rgb15to15(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb15to16(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb16to15(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb15to8(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb16to8(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb24to16(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb24to15(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb24to8(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb15to24(const uint8_t* s, uint8_t* d, size_t n);
size_t rgb16to24(const uint8_t* s, uint8_t* d, size_t n);
} // namespace avx2

// ---- the kernels in force ---------------------------------------------------------------------

inline size_t rgb15to15(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb15to15(s, d, n) : useSse2 ? rgb15to15Sse2(s, d, n) : 0;
}
inline size_t rgb15to16(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb15to16(s, d, n) : useSse2 ? rgb15to16Sse2(s, d, n) : 0;
}
inline size_t rgb16to15(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb16to15(s, d, n) : useSse2 ? rgb16to15Sse2(s, d, n) : 0;
}
inline size_t rgb15to8(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb15to8(s, d, n) : useSse2 ? wordsToCube<8, 5>(s, d, n) : 0;
}
inline size_t rgb16to8(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb16to8(s, d, n) : useSse2 ? wordsToCube<9, 6>(s, d, n) : 0;
}
inline size_t rgb24to16(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb24to16(s, d, n) : useSsse3 ? rgb24to16Ssse3(s, d, n) : 0;
}
inline size_t rgb24to15(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb24to15(s, d, n) : useSsse3 ? rgb24to15Ssse3(s, d, n) : 0;
}
inline size_t rgb24to8(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb24to8(s, d, n) : useSsse3 ? rgb24to8Ssse3(s, d, n) : 0;
}
inline size_t rgb15to24(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb15to24(s, d, n) : useSsse3 ? wordsTo24<2, 7>(s, d, n) : 0;
}
inline size_t rgb16to24(const uint8_t* s, uint8_t* d, size_t n) {
    return useAvx2 ? avx2::rgb16to24(s, d, n) : useSsse3 ? wordsTo24<3, 8>(s, d, n) : 0;
}
// The palettes are table reads, not vector work (a gather is slower than plain loads on many
// processors): pal8to16 goes through the pair table below on every host.
inline size_t pal8to24(const uint8_t* s, uint8_t* d, size_t n, const uint8_t* t) {
    return useSsse3 ? pal8to24Ssse3(s, d, n, t) : 0;
}

#undef SSSE3

#else   // no SIMD kernels: the plain loops do every pixel

inline size_t rgb15to15(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb15to16(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb16to15(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb15to8(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb16to8(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb24to16(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb24to15(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb24to8(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb15to24(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t rgb16to24(const uint8_t*, uint8_t*, size_t) { return 0; }
inline size_t pal8to24(const uint8_t*, uint8_t*, size_t, const uint8_t*) { return 0; }

#endif

} // namespace simd
