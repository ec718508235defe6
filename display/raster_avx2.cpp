// AVX2 kernels of the scan-line converters: the same contract as the kernels of raster_simd.h
// (the leading pixels of a run, each byte what the plain loop would store), 16 or 32 pixels a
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

template <class F> inline size_t wordsToWordsAvx2(const uint8_t* s, uint8_t* d, size_t n, F f) {
    return steps<16>(n, [&](size_t i) { store256(d + 2 * i, f(load256(s + 2 * i))); });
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

// 16-bit words to cube indexes, 32 pixels a step.
template <int R, int G> inline __m256i cube256(__m256i v) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, R), words256(0x60)),
                                           _mm256_and_si256(_mm256_srli_epi16(v, G), words256(0x1C))),
                           _mm256_and_si256(_mm256_srli_epi16(v, 3), words256(0x03)));
}
template <int R, int G> inline size_t wordsToCubeAvx2(const uint8_t* s, uint8_t* d, size_t n) {
    return steps<32>(n, [&](size_t i) {
        __m256i p = _mm256_packus_epi16(cube256<R, G>(load256(s + 2 * i)), cube256<R, G>(load256(s + 2 * i + 32)));
        store256(d + i, _mm256_permute4x64_epi64(p, 0xD8));   // the packs work per 128-bit lane
    });
}

// Eight three-byte pixels (24 bytes, all read, none beyond) to eight words of blue | green << 8
// | red << 16: pixels 0-3 from a 16-byte load at the first, pixels 4-7 from one 8 bytes on.
inline __m256i bgr8(const uint8_t* s) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,   //
                                            4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15, -128);
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load(s)), load(s + 8), 1);
    return _mm256_shuffle_epi8(v, spread);
}
// Dword x of blue | green << 8 | red << 16 to the screen value: ((x >> RS) & RM) | ((x >> GS) &
// GM) | ((x >> BS) & BM).
template <int RS, uint32_t RM, int GS, uint32_t GM, int BS, uint32_t BM> inline __m256i fromBgr(__m256i x) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(x, RS), dwords256(RM)),
                                           _mm256_and_si256(_mm256_srli_epi32(x, GS), dwords256(GM))),
                           _mm256_and_si256(_mm256_srli_epi32(x, BS), dwords256(BM)));
}
template <class F> inline size_t bgrToWordsAvx2(const uint8_t* s, uint8_t* d, size_t n, F f) {
    return steps<16>(n, [&](size_t i) {
        __m256i p = _mm256_packus_epi32(f(bgr8(s + 3 * i)), f(bgr8(s + 3 * i + 24)));
        store256(d + 2 * i, _mm256_permute4x64_epi64(p, 0xD8));
    });
}
inline size_t rgb24to16Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return bgrToWordsAvx2(s, d, n, [](__m256i x) { return fromBgr<8, 0xF800, 5, 0x07E0, 3, 0x1F>(x); });
}
inline size_t rgb24to15Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return bgrToWordsAvx2(s, d, n, [](__m256i x) { return fromBgr<9, 0x7C00, 6, 0x03E0, 3, 0x1F>(x); });
}
inline size_t rgb24to8Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    auto f = [](__m256i x) { return fromBgr<17, 0x60, 11, 0x1C, 6, 0x03>(x); };
    return steps<32>(n, [&](size_t i) {
        const uint8_t* p = s + 3 * i;
        __m256i ab = _mm256_packus_epi32(f(bgr8(p)), f(bgr8(p + 24)));
        __m256i cd = _mm256_packus_epi32(f(bgr8(p + 48)), f(bgr8(p + 72)));
        // Dwords of the packed bytes hold pixel groups 0, 2, 4, 6 | 1, 3, 5, 7.
        __m256i v = _mm256_packus_epi16(ab, cd);
        store256(d + i, _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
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
// 5-5-5 or 5-6-5 words (zero-extended to dwords) to blue | green << 8 | red << 16, each
// channel widened to 8 bits with zero fill.
template <int GS, uint32_t GM, int RS> inline __m256i wordToBgr(__m256i v) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 3), dwords256(0xF8)),
                                           _mm256_and_si256(_mm256_slli_epi32(v, GS), dwords256(GM))),
                           _mm256_and_si256(_mm256_slli_epi32(v, RS), dwords256(0xF80000)));
}
template <int GS, uint32_t GM, int RS> inline size_t wordsTo24Avx2(const uint8_t* s, uint8_t* d, size_t n) {
    return steps<16>(n, [&](size_t i) {
        __m256i v = load256(s + 2 * i), zero = _mm256_setzero_si256();
        store48(d + 3 * i, wordToBgr<GS, GM, RS>(_mm256_unpacklo_epi16(v, zero)),
                wordToBgr<GS, GM, RS>(_mm256_unpackhi_epi16(v, zero)));
    });
}

} // namespace

size_t rgb15to15(const uint8_t* s, uint8_t* d, size_t n) { return rgb15to15Avx2(s, d, n); }
size_t rgb15to16(const uint8_t* s, uint8_t* d, size_t n) { return rgb15to16Avx2(s, d, n); }
size_t rgb16to15(const uint8_t* s, uint8_t* d, size_t n) { return rgb16to15Avx2(s, d, n); }
size_t rgb15to8(const uint8_t* s, uint8_t* d, size_t n) { return wordsToCubeAvx2<8, 5>(s, d, n); }
size_t rgb16to8(const uint8_t* s, uint8_t* d, size_t n) { return wordsToCubeAvx2<9, 6>(s, d, n); }
size_t rgb24to16(const uint8_t* s, uint8_t* d, size_t n) { return rgb24to16Avx2(s, d, n); }
size_t rgb24to15(const uint8_t* s, uint8_t* d, size_t n) { return rgb24to15Avx2(s, d, n); }
size_t rgb24to8(const uint8_t* s, uint8_t* d, size_t n) { return rgb24to8Avx2(s, d, n); }
size_t rgb15to24(const uint8_t* s, uint8_t* d, size_t n) { return wordsTo24Avx2<6, 0xF800, 9>(s, d, n); }
size_t rgb16to24(const uint8_t* s, uint8_t* d, size_t n) { return wordsTo24Avx2<5, 0xFC00, 8>(s, d, n); }

} // namespace simd::avx2
#endif
