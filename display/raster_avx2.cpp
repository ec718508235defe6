// AVX2 kernels of the scan-line converters: the same contract as the kernels of raster_simd.h
// (the leading pixels of a run, each byte what the plain loop would store), 16 to 64 pixels a
// step. This file alone is compiled for AVX2; raster.cpp calls into it only when the processor
// reports AVX2. Everything here but the kernels themselves is private to the file, so that no
// AVX2 code can stand in for a function another file uses.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace simd::avx2 {
namespace {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }


inline __m256i load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Runs step(i) for i = 0, k, 2k, ... while k pixels remain, then once more for the last k pixels
// of the run; returns how many pixels it did (all of them, or none for a run shorter than k).
template <size_t K, class F> inline size_t steps(size_t n, F step) {
    if (n < K) return 0;
    size_t i = 0;
    for (; i + K <= n; i += K) step(i);
    if (i < n) step(n - K);
    return n;
}

// Words to words, 64 pixels a step (four loads before the stores, as a block copy moves them),
// then 16 at a time.
template <class F> inline size_t wordsToWordsAvx2(const uint8_t* s, uint8_t* d, size_t n, F f) {
    if (n < 16) return 0;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i a = load256(s + 2 * i), b = load256(s + 2 * i + 32), c = load256(s + 2 * i + 64),
                e = load256(s + 2 * i + 96);
        store256(d + 2 * i, f(a));
        store256(d + 2 * i + 32, f(b));
        store256(d + 2 * i + 64, f(c));
        store256(d + 2 * i + 96, f(e));
    }
    auto step = [&](size_t k) { store256(d + 2 * k, f(load256(s + 2 * k))); };
    for (; i + 16 <= n; i += 16) step(i);
    if (i < n) step(n - 16);
    return n;
}
inline __m256i words256(uint16_t v) { return _mm256_set1_epi16(int16_t(v)); }
inline __m256i dwords256(uint32_t v) { return _mm256_set1_epi32(int(v)); }
inline size_t rgb15to15Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return wordsToWordsAvx2(s, d, n, [](__m256i v) { return _mm256_and_si256(v, words256(0x7FFF)); });
}
inline size_t rgb15to16Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return wordsToWordsAvx2(s, d, n, [](__m256i v) {
        return _mm256_or_si256(_mm256_and_si256(v, words256(0x1F)),
                               _mm256_slli_epi16(_mm256_and_si256(v, words256(0x7FE0)), 1));
    });
}
inline size_t rgb16to15Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return wordsToWordsAvx2(s, d, n, [](__m256i v) {
        return _mm256_or_si256(_mm256_and_si256(v, words256(0x1F)),
                               _mm256_srli_epi16(_mm256_and_si256(v, words256(0xFFC0)), 1));
    });
}

// 16-bit words to cube indexes, 32 pixels a step. The shifts are done by multiplies, which run
// beside the shuffles rather than on their ports: the high half of m * (2^(16-a) + 2^(16-b)) is
// (m >> a) + (m >> b) when the masked fields m land on bits that do not meet. Red and green go
// through one multiply (RG: their mask, RGK: the multiplier), blue (bits 3-4 in both layouts)
// through another.
template <uint16_t RG, uint16_t RGK> inline __m256i cube256(__m256i v) {
    __m256i rg = _mm256_and_si256(_mm256_mulhi_epu16(_mm256_and_si256(v, words256(RG)), words256(RGK)), words256(0x7C));
    __m256i b = _mm256_mulhi_epu16(_mm256_and_si256(v, words256(0x18)), words256(1 << 13));
    return _mm256_or_si256(rg, b);
}
template <uint16_t RG, uint16_t RGK> inline size_t wordsToCubeAvx2(const uint8_t* s, uint8_t* d, size_t n) {
    return steps<32>(n, [&](size_t i) {
        __m256i p = _mm256_packus_epi16(cube256<RG, RGK>(load256(s + 2 * i)), cube256<RG, RGK>(load256(s + 2 * i + 32)));
        store256(d + i, _mm256_permute4x64_epi64(p, 0xD8));   // the packs work per 128-bit lane
    });
}
// 5-5-5: red bits 13-14 >> 8, green 7-9 >> 5 (the red copy >> 5 and the green copy >> 8 fall
// outside 7Ch). 5-6-5: red bits 14-15 >> 9, green 8-10 >> 6.
constexpr uint16_t kCube15Mask = 0x6380, kCube15Mul = (1 << 8) | (1 << 11);
constexpr uint16_t kCube16Mask = 0xC700, kCube16Mul = (1 << 7) | (1 << 10);

// Two 16-byte loads as the lanes of one vector: each loaded into both lanes, which takes only a
// load port, and the halves taken by a dword blend, which any vector unit runs (an insert from
// memory also takes a shuffle unit, and measured a fifth slower in this kernel).
inline __m256i lanes(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_blend_epi32(_mm256_broadcastsi128_si256(load(lo)), _mm256_broadcastsi128_si256(load(hi)), 0xF0);
}
// Dword x of blue | green << 8 | red << 16 to the screen value shifted left by a few bits (each
// caller says how many): the bits each channel keeps (Keep) are multiplied into place by one
// byte multiply-add (blue by BK and green by GK into one word, red by RK into the other) and one
// word multiply-add that adds the first word times WL and the red word times WH.
template <uint32_t Keep, int BK, int GK, int RK, int WL, int WH> inline __m256i fromBgr(__m256i x) {
    const __m256i bytes = dwords256(uint32_t(BK) | uint32_t(GK) << 8 | uint32_t(RK) << 16);
    __m256i pairs = _mm256_maddubs_epi16(_mm256_and_si256(x, dwords256(Keep)), bytes);
    return _mm256_madd_epi16(pairs, dwords256(uint32_t(WL) | uint32_t(WH) << 16));
}
// Pixel groups k and k + 2 (four pixels each) of a step of sixteen at p, as dwords of blue,
// green, red and 0 in the two lanes, each group from a 16-byte load at it, group 3's 4 bytes
// early so that it ends at the step's end.
inline __m256i groupPair(const uint8_t* p, int k) {
    const __m256i atGroup = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,   //
                                             0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m256i last = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,   //
                                          4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15, -128);
    return _mm256_shuffle_epi8(lanes(p + 12 * k, p + 12 * (k + 2) - (k == 1 ? 4 : 0)), k == 1 ? last : atGroup);
}
// Sixteen pixels a step, each dword made the screen word shifted left by 8 (f) and taken down by
// a shift; with groups 0 | 2 and 1 | 3 in the lanes the packed words are in order, with no move
// across lanes (7 cycles of latency a step here; two loads more measured faster).
template <class F> inline size_t bgrToWordsAvx2(const uint8_t* s, uint8_t* d, size_t n, F f) {
    return steps<16>(n, [&](size_t i) {
        const uint8_t* p = s + 3 * i;
        __m256i a = _mm256_srli_epi32(f(groupPair(p, 0)), 8), b = _mm256_srli_epi32(f(groupPair(p, 1)), 8);
        store256(d + 2 * i, _mm256_packus_epi32(a, b));
    });
}
// ((r & F8h) << 8 | (g & FCh) << 3 | b >> 3) << 8 = (r & F8h) << 16 | (g & FCh) << 11 | b << 5
// (blue's low bits fall below bit 8).
inline size_t rgb24to16Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return bgrToWordsAvx2(s, d, n, [](__m256i x) { return fromBgr<0xF8FCF8, 1, 64, 4, 32, 1 << 14>(x); });
}
// ((r & F8h) << 7 | (g & F8h) << 2 | b >> 3) << 8 = (r & F8h) << 15 | (g & F8h) << 10 | b << 5.
inline size_t rgb24to15Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return bgrToWordsAvx2(s, d, n, [](__m256i x) { return fromBgr<0xF8F8F8, 1, 32, 2, 32, 1 << 14>(x); });
}
// Thirty-two pixels a step, with no move across lanes (whose latency of 8 cycles measured a
// fifth of this kernel's time): lane 0 of vector K holds pixel group K (four pixels), lane 1
// group K + 4, each from a 16-byte load at its group, the last group's load 4 bytes early so
// that it ends at the step's end. A dword of red, green, blue and 0 masked to the bits the index
// keeps, times 2^2 + 2^13 + 2^23, holds ((r >> 1) & 60h) | ((g >> 3) & 1Ch) | (b >> 6) in byte 3
// (each channel's bits moved there by one of the powers; the other products fall into bits 8-20
// without meeting, or beyond bit 31); a shuffle takes byte 3 of each dword to the place of its
// pixel in the lane.
template <int K> inline __m256i cubeIndexes(const uint8_t* p) {
    constexpr auto at = [](int i, int from) { return int8_t(i % 4 == 3 ? -128 : from + 3 * (i / 4) + 2 - i % 4); };
    constexpr auto lane = [](int i) { return i < 16 || K < 3 ? 0 : 4; };   // where the group starts in the lane
    constexpr auto take = [](int i) { return int8_t((i % 16) / 4 == K ? 4 * (i % 4) + 3 : -128); };
#define RASTER_BYTES(f) f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11), f(12), f(13), f(14), f(15), \
                        f(16), f(17), f(18), f(19), f(20), f(21), f(22), f(23), f(24), f(25), f(26), f(27), f(28), f(29), f(30), f(31)
#define RASTER_RGB0(i) at((i) % 16, lane(i))
    const __m256i rgb0 = _mm256_setr_epi8(RASTER_BYTES(RASTER_RGB0));
    const __m256i index = _mm256_setr_epi8(RASTER_BYTES(take));
#undef RASTER_RGB0
#undef RASTER_BYTES
    __m256i x = _mm256_shuffle_epi8(lanes(p + 12 * K, p + 12 * (K + 4) - lane(16)), rgb0);
    __m256i mul = dwords256((1 << 2) | (1 << 13) | (1 << 23));
    asm("" : "+x"(mul));   // a multiply: the compiler would make it three shifts and two adds
    return _mm256_shuffle_epi8(_mm256_mullo_epi32(_mm256_and_si256(x, dwords256(0xC0E0C0)), mul), index);
}
inline size_t rgb24to8Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return steps<32>(n, [&](size_t i) {
        const uint8_t* p = s + 3 * i;
        store256(d + i, _mm256_or_si256(_mm256_or_si256(cubeIndexes<0>(p), cubeIndexes<1>(p)),
                                        _mm256_or_si256(cubeIndexes<2>(p), cubeIndexes<3>(p))));
    });
}

// Sixteen pixels of blue | green << 8 | red << 16 dwords, lo = pixels 0-3 | 8-11 and hi =
// pixels 4-7 | 12-15, stored as 48 bytes of blue, green, red (exactly 48, none beyond).
inline void store48(uint8_t* d, __m256i lo, __m256i hi) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,   //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    lo = _mm256_shuffle_epi8(lo, pack);
    hi = _mm256_shuffle_epi8(hi, pack);
    __m128i a = _mm256_castsi256_si128(lo), b = _mm256_castsi256_si128(hi);
    __m128i c = _mm256_extracti128_si256(lo, 1), e = _mm256_extracti128_si256(hi, 1);
    store(d, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    store(d + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    store(d + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
}
// 5-5-5 (GM 3E0h, GK 64, RM 7C00h, RK 2^9) or 5-6-5 (7E0h, 32, F800h, 2^8) words to blue |
// green << 8 words and red words, each channel widened to 8 bits with zero fill by multiplies.
template <uint16_t GM, int GK, uint16_t RM, int RK> inline void wordToBgr(__m256i v, __m256i& bg, __m256i& r) {
    bg = _mm256_or_si256(_mm256_mullo_epi16(_mm256_and_si256(v, words256(0x1F)), words256(8)),
                         _mm256_mullo_epi16(_mm256_and_si256(v, words256(GM)), words256(GK)));
    r = _mm256_mulhi_epu16(_mm256_and_si256(v, words256(RM)), words256(RK));
}
// Sixteen words a step. The blue-green and red words interleaved give the dwords of store48;
// each 128-bit half of those, packed to 12 bytes, is stored as 16 where the next store writes
// the 4 extra bytes again, so this runs while 18 pixels remain (the last store ends inside the
// run); the last one or two steps store exactly, the last of them ending at the run's end.
template <uint16_t GM, int GK, uint16_t RM, int RK> inline size_t wordsTo24Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    if (n < 16) return 0;
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,   //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    size_t i = 0;
    for (; i + 18 <= n; i += 16) {
        __m256i bg, r;
        wordToBgr<GM, GK, RM, RK>(load256(s + 2 * i), bg, r);
        __m256i lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(bg, r), pack);   // pixels 0-3 | 8-11
        __m256i hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(bg, r), pack);   // pixels 4-7 | 12-15
        uint8_t* o = d + 3 * i;
        store(o, _mm256_castsi256_si128(lo));
        store(o + 12, _mm256_castsi256_si128(hi));
        store(o + 24, _mm256_extracti128_si256(lo, 1));
        store(o + 36, _mm256_extracti128_si256(hi, 1));
    }
    auto exact = [&](size_t at) {
        __m256i bg, r;
        wordToBgr<GM, GK, RM, RK>(load256(s + 2 * at), bg, r);
        store48(d + 3 * at, _mm256_unpacklo_epi16(bg, r), _mm256_unpackhi_epi16(bg, r));
    };
    if (i + 16 < n) exact(i);   // 17 pixels were left
    if (i < n) exact(n - 16);
    return n;
}

// Words to three-byte pixels, 32 a step, stored as three 32-byte vectors. Each 16-byte lane k
// of the 96 output bytes takes its pixels from a 16-byte load at pixel kLaneAt[k] of the step
// (the loads stay inside the step's 64 bytes). Each output word holds two channel bytes: the
// low one is a source word (or its low byte moved up) shifted right by the high half of a
// multiply, the high one a source word shifted left by the low half of one; byte shuffles pick
// the source words, a blend takes the low bytes of the one and the high bytes of the other, and
// a mask keeps each channel's bits. Shuffles, multipliers and masks differ with the place of
// the lane in the 3-byte pattern, so each of the three vectors has its own.
constexpr int kLaneAt[6] = {0, 5, 8, 16, 21, 24};
struct WordsTo24 {
    alignas(32) int8_t low[3][32], high[3][32];   // the source word of each output word's low, high byte
    alignas(32) uint16_t right[3][16], left[3][16];   // 2^(16 - right shift), 2^(left shift)
    alignas(32) uint8_t keep[3][32];
    // green: the bits of green in a source word (5 or 6 at bit 5).
    constexpr explicit WordsTo24(int green) : low{}, high{}, right{}, left{}, keep{} {
        for (int v = 0; v < 3; ++v)
            for (int t = 0; t < 32; t += 2)
                for (int half = 0; half < 2; ++half) {
                    int k = 2 * v + t / 16, at = 16 * k + t % 16 + half, p = at / 3 - kLaneAt[k], c = at % 3;
                    // Channel c's lowest bit in the word and the bit its 5 or 6 bits go to in a byte.
                    int from = c == 0 ? 0 : c == 1 ? 5 : 5 + green, to = c == 1 ? 8 - green : 3;
                    keep[v][t + half] = uint8_t(0xFF << to);
                    if (half == 0) {
                        // Blue comes from the low byte moved up to the high one: bits 8-12 >> 5.
                        low[v][t] = c == 0 ? int8_t(-128) : int8_t(2 * p);
                        low[v][t + 1] = int8_t(c == 0 ? 2 * p : 2 * p + 1);
                        right[v][t / 2] = uint16_t(1u << (16 - (c == 0 ? 8 + from - to : from - to)));
                    } else {
                        high[v][t] = int8_t(2 * p);
                        high[v][t + 1] = int8_t(2 * p + 1);
                        left[v][t / 2] = uint16_t(1u << (8 + to - from));
                    }
                }
    }
};
constexpr WordsTo24 kWords15To24(5), kWords16To24(6);

inline __m256i table256(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

template <const WordsTo24& K> inline void wordsTo24Step(const uint8_t* s, uint8_t* d) {
    const __m256i highBytes = words256(0xFF00);
    for (int v = 0; v < 3; ++v) {
        // Lanes 8 pixels apart are one load.
        const uint8_t* first = s + 2 * kLaneAt[2 * v];
        __m256i w = kLaneAt[2 * v + 1] == kLaneAt[2 * v] + 8 ? load256(first) : lanes(first, s + 2 * kLaneAt[2 * v + 1]);
        __m256i lo = _mm256_mulhi_epu16(_mm256_shuffle_epi8(w, table256(K.low[v])), table256(K.right[v]));
        __m256i hi = _mm256_mullo_epi16(_mm256_shuffle_epi8(w, table256(K.high[v])), table256(K.left[v]));
        store256(d + 32 * v, _mm256_and_si256(_mm256_blendv_epi8(lo, hi, highBytes), table256(K.keep[v])));
    }
}
// Runs of 32 pixels or more go 32 a step, the last step ending at the run's end; shorter ones
// 16 a step as below.
template <const WordsTo24& K, uint16_t GM, int GK, uint16_t RM, int RK>
inline size_t wordsTo24(const uint8_t* s, uint8_t* d, size_t n) {
    if (n < 32) return wordsTo24Avx2<GM, GK, RM, RK>(s, d, n);
    return steps<32>(n, [&](size_t i) { wordsTo24Step<K>(s + 2 * i, d + 3 * i); });
}

} // namespace

size_t rgb15to15(const uint8_t* s, uint8_t* d, size_t n) { return rgb15to15Avx2(s, d, n); }
size_t rgb15to16(const uint8_t* s, uint8_t* d, size_t n) { return rgb15to16Avx2(s, d, n); }
size_t rgb16to15(const uint8_t* s, uint8_t* d, size_t n) { return rgb16to15Avx2(s, d, n); }
size_t rgb15to8(const uint8_t* s, uint8_t* d, size_t n) { return wordsToCubeAvx2<kCube15Mask, kCube15Mul>(s, d, n); }
size_t rgb16to8(const uint8_t* s, uint8_t* d, size_t n) { return wordsToCubeAvx2<kCube16Mask, kCube16Mul>(s, d, n); }
size_t rgb24to16(const uint8_t* s, uint8_t* d, size_t n) { return rgb24to16Avx2(s, d, n); }
size_t rgb24to15(const uint8_t* s, uint8_t* d, size_t n) { return rgb24to15Avx2(s, d, n); }
size_t rgb24to8(const uint8_t* s, uint8_t* d, size_t n) { return rgb24to8Avx2(s, d, n); }
size_t rgb15to24(const uint8_t* s, uint8_t* d, size_t n) {
    return wordsTo24<kWords15To24, 0x3E0, 64, 0x7C00, 1 << 9>(s, d, n);
}
size_t rgb16to24(const uint8_t* s, uint8_t* d, size_t n) {
    return wordsTo24<kWords16To24, 0x7E0, 32, 0xF800, 1 << 8>(s, d, n);
}

} // namespace simd::avx2
#endif
