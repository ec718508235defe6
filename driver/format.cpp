#include "driver/format.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "driver/hardware.h"
#include "driver/state.h"

BITMAPINFOHEADER bmiCaptureFormat;
uint16_t wCaptureWidth = 160, wCaptureHeight = 120;
uint32_t dBytesPerRow, dImageSize;

static HGLOBAL hStagingBuffer;
uint8_t* pStagingBuffer;
uint32_t dStagingBytes;

uint16_t wPaletteVersion = 0x300, wPaletteEntries;
PALETTEENTRY PaletteStore[256];
static HGLOBAL hTransTable;
uint8_t* pTransTable;

constexpr DWORD kTransTableBytes = 32768;
constexpr DWORD kHeaderBytes = 40;

static uint32_t BytesPerRow(uint32_t width, uint32_t bits) { return ((width * bits + 31) & ~31u) / 8; }

void BuildFormatHeader(BITMAPINFOHEADER* header, uint16_t format, uint16_t width) {
    header->biSize = kHeaderBytes;
    header->biWidth = width;
    header->biHeight = int32_t(uint32_t(width) * 3 / 4);
    header->biPlanes = 1;
    if (format <= 2) {
        header->biBitCount = uint16_t(8 * (format + 1));
        header->biCompression = 0;
    }
    header->biSizeImage = BytesPerRow(width, header->biBitCount) * uint32_t(header->biHeight);
    header->biXPelsPerMeter = 0;
    header->biYPelsPerMeter = 0;
    header->biClrUsed = 0;
    header->biClrImportant = 0;
}

// ---- buffers -----------------------------------------------------------------------------

// Lets go of the staging buffer. The handler sees no buffer before the block goes away.
static void FreeStagingBuffer() {
    HGLOBAL h = hStagingBuffer;
    bool wasEnabled = InterruptsEnabled();
    DisableInterrupts();
    pStagingBuffer = nullptr;
    dStagingBytes = 0;
    hStagingBuffer = 0;
    if (wasEnabled) EnableInterrupts();
    if (h) {
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

static bool AllocStagingBuffer() {
    FreeStagingBuffer();
    uint32_t bytes = StagingBytesFor(wCaptureWidth, wCaptureHeight);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, bytes);
    if (!h) return false;
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    if (!p) {
        GlobalFree(h);
        return false;
    }
    hStagingBuffer = h;
    dStagingBytes = bytes;
    pStagingBuffer = p;
    return true;
}

bool IsCaptureSize(int32_t width, int32_t height) {
    static constexpr int32_t kWidths[] = {80, 160, 320, 640};
    for (int32_t w : kWidths)
        if (width == w && height == w * 3 / 4) return true;
    return false;
}

DWORD SetCaptureFormat(const BITMAPINFOHEADER* header, DWORD size) {
    if (size < kHeaderBytes) return DV_ERR_SIZEFIELD;
    if (header->biSize != kHeaderBytes) return DV_ERR_PARAM2;
    if (header->biPlanes != 1 || header->biCompression != 0) return DV_ERR_BADFORMAT;
    uint16_t format;
    switch (header->biBitCount) {
    case 8: format = 0; break;
    case 16: format = 1; break;
    case 24: format = 2; break;
    default: return DV_ERR_BADFORMAT;
    }
    // Only the card's own sizes: any other would be a corner or a crop of its picture.
    if (!IsCaptureSize(header->biWidth, header->biHeight)) return DV_ERR_BADFORMAT;

    // The handler must not assemble a picture of the new size in the old buffer.
    FreeStagingBuffer();
    std::memcpy(&bmiCaptureFormat, header, kHeaderBytes);
    wCaptureWidth = uint16_t(header->biWidth);
    wCaptureHeight = uint16_t(header->biHeight);
    dBytesPerRow = BytesPerRow(wCaptureWidth, header->biBitCount);
    dImageSize = dBytesPerRow * wCaptureHeight;
    wVideoFormat = format;
    wSizeGran = uint16_t(wCaptureWidth / 80);
    // The source rectangle keeps its place and takes the new size, so that what a GET gives
    // a SET takes.
    rcSourceRect.right = rcSourceRect.left + wCaptureWidth;
    rcSourceRect.bottom = rcSourceRect.top + wCaptureHeight;
    ReprogramRegisters();
    if (!AllocStagingBuffer()) return DV_ERR_NOMEM;
    return DV_ERR_OK;
}

static void BuildDefaultPalette() {
    wPaletteVersion = 0x300;
    wPaletteEntries = 64;
    for (int i = 0; i < 64; ++i) {
        auto v = uint8_t(i * 255 / 63);
        PaletteStore[i] = {v, v, v, 0};
    }
}

// Each RGB 5-5-5 value to the grey of its luminance (weights 0.30, 0.59, 0.11 in 16-bit fixed
// point, summing to 1), spread over the whole ramp: black is its first entry, white its last.
// The table whose contents are the default mapping (null once an application's table replaced
// them): the 8-bit converter may then work the mapping out instead of reading the table.
static const uint8_t* pDefaultTableAt;

void BuildDefaultTable() {
    pDefaultTableAt = pTransTable;
    constexpr uint32_t kWhite = 31u * 65536u;
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t g = 0; g < 32; ++g)
            for (uint32_t b = 0; b < 32; ++b) {
                uint32_t luminance = r * 19661 + g * 38666 + b * 7209;
                pTransTable[r * 1024 + g * 32 + b] = uint8_t((uint64_t(luminance) * 63 + kWhite / 2) / kWhite);
            }
}

int AllocCaptureBuffers() {
    if (!hTransTable) {
        hTransTable = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, kTransTableBytes);
        if (!hTransTable) return 1;
        pTransTable = static_cast<uint8_t*>(GlobalLock(hTransTable));
        if (!pTransTable) {
            GlobalFree(hTransTable);
            hTransTable = 0;
            return 1;
        }
    }
    if (!AllocStagingBuffer()) return 1;
    BuildDefaultPalette();
    BuildDefaultTable();
    return 0;
}

void FreeCaptureBuffers() {
    if (hTransTable) {
        GlobalUnlock(hTransTable);
        GlobalFree(hTransTable);
        hTransTable = 0;
        pTransTable = nullptr;
        pDefaultTableAt = nullptr;
    }
    FreeStagingBuffer();
}

// ---- converters --------------------------------------------------------------------------
// Rows keep their bottom-up order; each output row starts at a multiple of the format's
// bytes per row, which is its packed length at every width divisible by four.

// One row of w pixels through the table, two pixels a read.
static void Convert8Row(const uint16_t* src, uint8_t* dst, uint32_t w, const uint8_t* table) {
    uint32_t x = 0;
    for (; x + 1 < w; x += 2) {
        uint32_t pair;
        std::memcpy(&pair, src + x, 4);
        dst[x] = table[pair & 0x7FFF];
        dst[x + 1] = table[(pair >> 16) & 0x7FFF];
    }
    if (x < w) dst[x] = table[src[x] & 0x7FFF];
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KINOVEX_GREY_FMA 1
bool iConvertFma = (__builtin_cpu_init(), __builtin_cpu_supports("fma"));

// The default mapping worked out, sixteen pixels a step: the luminance exactly, in 32 bits, by
// two word multiply-adds (blue and red weights in one, green's 38 666 as 19 333 twice in the
// other), then round(luminance * 63 / (31 * 65536)) as one fused multiply-add of 0.5 and a
// truncation, which gives the table's entry for every one of the 32 768 values (the tests check
// them all). The last pixels of the row go through the table.
__attribute__((target("avx2,fma"))) static void ConvertGreyRowAvx2(const uint16_t* src, uint8_t* dst, uint32_t w,
                                                                   const uint8_t* table) {
    const __m256i five = _mm256_set1_epi16(31);
    const __m256i blueRed = _mm256_set1_epi32(7209 | 19661 << 16), green = _mm256_set1_epi32(19333 | 19333 << 16);
    const __m256 scale = _mm256_set1_ps(float(63.0 / (31.0 * 65536.0))), half = _mm256_set1_ps(0.5f);
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        __m256i b = _mm256_and_si256(p, five), g = _mm256_and_si256(_mm256_srli_epi16(p, 5), five),
                r = _mm256_and_si256(_mm256_srli_epi16(p, 10), five);
        // Dwords of pixels 0-3 | 8-11 and 4-7 | 12-15.
        __m256i lum0 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, r), blueRed),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(g, g), green));
        __m256i lum1 = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, r), blueRed),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(g, g), green));
        __m256i i0 = _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_cvtepi32_ps(lum0), scale, half));
        __m256i i1 = _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_cvtepi32_ps(lum1), scale, half));
        __m256i words = _mm256_packus_epi32(i0, i1);   // pixels 0-7 | 8-15
        __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), bytes);
    }
    Convert8Row(src + x, dst + x, w - x, table);
}
#else
bool iConvertFma = false;
#endif

// Rows of 'w' pixels whose output rows are packed ('bytes' per pixel, no padding) are one run
// of w * h pixels: the row converter takes the frame in one call.
static void PackedRows(uint32_t& w, uint32_t& h, uint32_t bytes) {
    if (w * bytes == dBytesPerRow) {
        w *= h;
        h = h ? 1 : 0;
    }
}

void ConvertTo8Bit(uint8_t* dst) {
    const auto* src = reinterpret_cast<const uint16_t*>(pStagingBuffer);
    const uint8_t* table = pTransTable;
    uint32_t w = wCaptureWidth, h = wCaptureHeight;
    PackedRows(w, h, 1);
#ifdef KINOVEX_GREY_FMA
    if (table == pDefaultTableAt && iConvertAvx2 && iConvertFma) {
        for (uint32_t y = 0; y < h; ++y, src += w, dst += dBytesPerRow) ConvertGreyRowAvx2(src, dst, w, table);
        return;
    }
#endif
    for (uint32_t y = 0; y < h; ++y, src += w, dst += dBytesPerRow) Convert8Row(src, dst, w, table);
}

void ConvertTo16Bit(uint8_t* dst) {
    uint32_t rowBytes = uint32_t(wCaptureWidth) * 2, h = wCaptureHeight;
    if (rowBytes == dBytesPerRow) {
        std::memcpy(dst, pStagingBuffer, size_t(rowBytes) * h);
        return;
    }
    const uint8_t* src = pStagingBuffer;
    for (uint32_t y = 0; y < h; ++y, src += rowBytes, dst += dBytesPerRow) std::memcpy(dst, src, rowBytes);
}

// A 5-bit component to 8 bits, its top bits repeated below it: 0 stays black, 31 is full white.
static constexpr uint8_t Expand5(uint32_t c) { return uint8_t(c << 3 | c >> 2); }

// One row of w pixels to blue, green, red bytes.
static void Convert24Row(const uint16_t* src, uint8_t* out, uint32_t w) {
    for (uint32_t x = 0; x < w; ++x, out += 3) {
        uint32_t p = src[x];
        out[0] = Expand5(p & 0x1F);
        out[1] = Expand5((p >> 5) & 0x1F);
        out[2] = Expand5((p >> 10) & 0x1F);
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KINOVEX_SSSE3 1
// For the 48 bytes of sixteen pixels, [output vector][component]: which byte of the
// component's sixteen goes to each output byte (-128: none).
struct Interleave24 {
    alignas(16) int8_t pick[3][3][16];
};
static constexpr Interleave24 MakeInterleave24() {
    Interleave24 t{};
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 16; ++j) {
                int q = 16 * v + j;
                t.pick[v][c][j] = int8_t(q % 3 == c ? q / 3 : -128);
            }
    return t;
}
static constexpr Interleave24 kInterleave24 = MakeInterleave24();

// Sixteen pixels a step. Each component is taken out in place and widened by the high half of
// one multiply: c << k times 33 << (14 - k) keeps c * 33 / 4, which is c << 3 | c >> 2. The
// three components are packed to bytes and interleaved by byte shuffles.
__attribute__((target("ssse3"))) static void Convert24RowSsse3(const uint16_t* src, uint8_t* out, uint32_t w) {
    const __m128i greenBits = _mm_set1_epi16(0x03E0), redBits = _mm_set1_epi16(0x7C00);
    const __m128i blueScale = _mm_set1_epi16(33 << 3), greenScale = _mm_set1_epi16(33 << 9),
                  redScale = _mm_set1_epi16(33 << 4);
    const auto* pick = reinterpret_cast<const __m128i*>(&kInterleave24.pick[0][0][0]);
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16, out += 48) {
        __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8));
        __m128i b = _mm_packus_epi16(_mm_mulhi_epu16(_mm_slli_epi16(p0, 11), blueScale),
                                     _mm_mulhi_epu16(_mm_slli_epi16(p1, 11), blueScale));
        __m128i g = _mm_packus_epi16(_mm_mulhi_epu16(_mm_and_si128(p0, greenBits), greenScale),
                                     _mm_mulhi_epu16(_mm_and_si128(p1, greenBits), greenScale));
        __m128i r = _mm_packus_epi16(_mm_mulhi_epu16(_mm_and_si128(p0, redBits), redScale),
                                     _mm_mulhi_epu16(_mm_and_si128(p1, redBits), redScale));
        for (int v = 0; v < 3; ++v) {
            __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(pick + 3 * v)),
                                                  _mm_shuffle_epi8(g, _mm_load_si128(pick + 3 * v + 1))),
                                     _mm_shuffle_epi8(r, _mm_load_si128(pick + 3 * v + 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), o);
        }
    }
    Convert24Row(src + x, out, w - x);
}

// Sixteen pixels a step in 256-bit registers. Each component is widened by multiplies, which
// run beside the shuffles: blue and red as above; green straight into the high byte of a word,
// since (c << 5) * 66 = c * 33 * 64 leaves c * 33 / 4 in bits 8-15 (below 2^16 for c up to
// 31). The blue-green words and the red words, interleaved, give each pixel's bytes in a dword;
// each 128-bit half, packed to 12 bytes, is stored as 16 where the next store writes the extra 4
// again, so this runs while 18 pixels remain (the last store ends inside the row) and the SSSE3
// row does the rest.
__attribute__((target("avx2"))) static void Convert24RowAvx2(const uint16_t* src, uint8_t* out, uint32_t w) {
    const __m256i blueScale = _mm256_set1_epi16(33 << 3), redScale = _mm256_set1_epi16(33 << 4);
    const __m256i greenBits = _mm256_set1_epi16(0x03E0), redBits = _mm256_set1_epi16(0x7C00);
    const __m256i greenScale = _mm256_set1_epi16(66), highByte = _mm256_set1_epi16(int16_t(0xFF00));
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,   //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    uint32_t x = 0;
    for (; x + 18 <= w; x += 16, out += 48) {
        __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        __m256i bg = _mm256_or_si256(_mm256_mulhi_epu16(_mm256_slli_epi16(p, 11), blueScale),
                                     _mm256_and_si256(_mm256_mullo_epi16(_mm256_and_si256(p, greenBits), greenScale), highByte));
        __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(p, redBits), redScale);
        __m256i lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(bg, r), pack);   // pixels 0-3 | 8-11
        __m256i hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(bg, r), pack);   // pixels 4-7 | 12-15
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_castsi256_si128(hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(lo, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(hi, 1));
    }
    Convert24RowSsse3(src + x, out, w - x);
}

// Thirty-two pixels a step, stored as three 32-byte vectors. Each 16-byte lane k of the 96
// output bytes takes its pixels from a 16-byte load at pixel kLaneAt[k] of the step (inside the
// step's 64 bytes). Each output word holds two channel bytes: the low one is the channel taken
// out of a source word (or of its low byte moved up) and widened by the high half of a multiply,
// as above; the high one the channel (or the high byte moved down) times 33 << (6 - its bit),
// which leaves c * 33 / 4 in the high byte. Byte shuffles pick the source words, masks take the
// channels out, a blend takes the low bytes of the one and the high bytes of the other. The
// shuffles, masks and multipliers differ with the place of the lane in the 3-byte pattern, so
// each of the three vectors has its own.
static constexpr int kLaneAt[6] = {0, 5, 8, 16, 21, 24};
struct Expand24 {
    alignas(32) int8_t low[3][32], high[3][32];   // the source word of each output word's low, high byte
    alignas(32) uint16_t lowBits[3][16], highBits[3][16], lowScale[3][16], highScale[3][16];
};
static constexpr Expand24 MakeExpand24() {
    Expand24 t{};
    for (int v = 0; v < 3; ++v)
        for (int b = 0; b < 32; b += 2)
            for (int half = 0; half < 2; ++half) {
                int k = 2 * v + b / 16, at = 16 * k + b % 16 + half, p = at / 3 - kLaneAt[k], c = at % 3;
                int8_t* pick = half == 0 ? t.low[v] : t.high[v];
                // Low byte: blue from the source's low byte moved up (bit 8), green and red in
                // place (bits 5, 10); high byte: blue and green in place (bits 0, 5), red from
                // the high byte moved down (bit 2).
                bool moved = half == 0 ? c == 0 : c == 2;
                int bit = half == 0 ? (c == 0 ? 8 : 5 * c) : (c == 2 ? 2 : 5 * c);
                pick[b] = moved && half == 0 ? int8_t(-128) : int8_t(moved ? 2 * p + 1 : 2 * p);
                pick[b + 1] = moved && half == 1 ? int8_t(-128) : int8_t(moved ? 2 * p : 2 * p + 1);
                (half == 0 ? t.lowBits : t.highBits)[v][b / 2] = uint16_t(0x1F << bit);
                (half == 0 ? t.lowScale : t.highScale)[v][b / 2] = uint16_t(33 << (half == 0 ? 14 - bit : 6 - bit));
            }
    return t;
}
static constexpr Expand24 kExpand24 = MakeExpand24();

__attribute__((target("avx2"))) static inline __m256i Table256(const void* p) {
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) static inline void Convert24Step32(const uint16_t* src, uint8_t* out) {
    const __m256i highBytes = _mm256_set1_epi16(int16_t(0xFF00));
    for (int v = 0; v < 3; ++v) {
        __m256i w = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + kLaneAt[2 * v]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + kLaneAt[2 * v + 1])), 1);
        __m256i lo = _mm256_and_si256(_mm256_shuffle_epi8(w, Table256(kExpand24.low[v])), Table256(kExpand24.lowBits[v]));
        __m256i hi = _mm256_and_si256(_mm256_shuffle_epi8(w, Table256(kExpand24.high[v])), Table256(kExpand24.highBits[v]));
        lo = _mm256_mulhi_epu16(lo, Table256(kExpand24.lowScale[v]));
        hi = _mm256_mullo_epi16(hi, Table256(kExpand24.highScale[v]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * v), _mm256_blendv_epi8(lo, hi, highBytes));
    }
}
// Rows of 32 pixels or more: 32 a step, the last step ending at the row's end (it redoes a few
// pixels, which stores the same bytes again); shorter rows 16 a step.
__attribute__((target("avx2"))) static void Convert24RowAvx2Wide(const uint16_t* src, uint8_t* out, uint32_t w) {
    if (w < 32) {
        Convert24RowAvx2(src, out, w);
        return;
    }
    uint32_t x = 0;
    for (; x + 32 <= w; x += 32) Convert24Step32(src + x, out + 3 * x);
    if (x < w) Convert24Step32(src + w - 32, out + 3 * (w - 32));
}
#endif

using Row24 = void (*)(const uint16_t* src, uint8_t* out, uint32_t w);

#ifdef KINOVEX_SSSE3
bool iConvertAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
bool iConvertSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
#else
bool iConvertAvx2 = false, iConvertSsse3 = false;
#endif

// The row converter of the vector units in use.
static Row24 PickRow24() {
#ifdef KINOVEX_SSSE3
    if (iConvertAvx2) return Convert24RowAvx2Wide;
    if (iConvertSsse3) return Convert24RowSsse3;
#endif
    return Convert24Row;
}

void ConvertTo24Bit(uint8_t* dst) {
    const Row24 row = PickRow24();
    const auto* src = reinterpret_cast<const uint16_t*>(pStagingBuffer);
    uint32_t w = wCaptureWidth, h = wCaptureHeight;
    PackedRows(w, h, 3);
    for (uint32_t y = 0; y < h; ++y, src += w, dst += dBytesPerRow) row(src, dst, w);
}

using Converter = void (*)(uint8_t* dst);
static constexpr Converter Converters[3] = {ConvertTo8Bit, ConvertTo16Bit, ConvertTo24Bit};

// Converts the staging buffer into dst; false for a format without a converter.
static bool ConvertFrame(uint8_t* dst) {
    if (wVideoFormat > 2 || !pStagingBuffer || (wVideoFormat == 0 && !pTransTable)) return false;
    Converters[wVideoFormat](dst);
    return true;
}

// ---- DVM_FORMAT, DVM_PALETTE, DVM_PALETTERGB555 ------------------------------------------

// Takes a LOGPALETTE of 'size' bytes into the palette store, with the translation table from
// 'table' when one is given; without a table the palette is checked by making a GDI palette.
static DWORD SetPalette(const LOGPALETTE* palette, DWORD size, const uint8_t* table) {
    if (size < 4) return DV_ERR_SIZEFIELD;
    if (palette->palNumEntries > 256) return DV_ERR_PARAM1;
    if (size < (DWORD(palette->palNumEntries) + 1) * 4) return DV_ERR_SIZEFIELD;
    wPaletteVersion = palette->palVersion;
    wPaletteEntries = palette->palNumEntries;
    std::memcpy(PaletteStore, palette->palPalEntry, size_t(wPaletteEntries) * 4);
    if (table) {
        if (pTransTable) std::memcpy(pTransTable, table, kTransTableBytes);
        pDefaultTableAt = nullptr;
        return DV_ERR_OK;
    }
    HPALETTE hPal = CreatePalette(palette);
    if (!hPal) return DV_ERR_CREATEPALETTE;
    DeleteObject(hPal);
    return DV_ERR_OK;
}

DWORD ConfigureMessage(UINT msg, LPARAM lParam1, LPARAM lParam2) {
    auto flags = DWORD(lParam1);
    if (flags & 0xFFFF0000) return DV_ERR_NOTSUPPORTED;
    auto* parms = reinterpret_cast<VIDEO_CONFIGURE_PARMS*>(lParam2);
    switch (flags) {
    case VIDEO_CONFIGURE_QUERYSIZE:
    case VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_QUERYSIZE:
        if (msg == DVM_PALETTERGB555) return DV_ERR_NOTSUPPORTED;
        if (!parms || !parms->lpdwReturn) return DV_ERR_PARAM1;
        *parms->lpdwReturn = msg == DVM_FORMAT ? kHeaderBytes : (DWORD(wPaletteEntries) + 1) * 4;
        return DV_ERR_OK;
    case VIDEO_CONFIGURE_GET:
    case VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT:
        if (msg == DVM_PALETTERGB555) return DV_ERR_NOTSUPPORTED;
        if (!parms || !parms->lpData1) return DV_ERR_PARAM1;
        if (msg == DVM_FORMAT) {
            if (parms->dwSize1 < kHeaderBytes) return DV_ERR_SIZEFIELD;
            std::memcpy(parms->lpData1, &bmiCaptureFormat, kHeaderBytes);
        } else {
            if (parms->dwSize1 < (DWORD(wPaletteEntries) + 1) * 4) return DV_ERR_SIZEFIELD;
            auto* out = static_cast<LOGPALETTE*>(parms->lpData1);
            out->palVersion = wPaletteVersion;
            out->palNumEntries = wPaletteEntries;
            std::memcpy(out->palPalEntry, PaletteStore, size_t(wPaletteEntries) * 4);
        }
        return DV_ERR_OK;
    case VIDEO_CONFIGURE_SET:
    case VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_CURRENT:
        if (!parms || !parms->lpData1) return DV_ERR_PARAM1;
        if (msg == DVM_FORMAT)
            return SetCaptureFormat(static_cast<const BITMAPINFOHEADER*>(parms->lpData1), parms->dwSize1);
        if (msg == DVM_PALETTE) return SetPalette(static_cast<const LOGPALETTE*>(parms->lpData1), parms->dwSize1, nullptr);
        if (!parms->lpData2 || parms->dwSize2 != kTransTableBytes) return DV_ERR_PARAM2;
        return SetPalette(static_cast<const LOGPALETTE*>(parms->lpData1), parms->dwSize1,
                          static_cast<const uint8_t*>(parms->lpData2));
    case VIDEO_CONFIGURE_QUERY | VIDEO_CONFIGURE_SET: return DV_ERR_OK;
    case VIDEO_CONFIGURE_QUERY | VIDEO_CONFIGURE_GET:
        return msg == DVM_PALETTERGB555 ? DV_ERR_NOTSUPPORTED : DV_ERR_OK;
    default: return DV_ERR_NOTSUPPORTED;
    }
}

// ---- DVM_FRAME ---------------------------------------------------------------------------

// How long a single frame is waited for: a picture of sixteen slices takes up to 32 fields.
constexpr DWORD kFrameWaitMs = 1000;

DWORD CaptureFrame(VIDEOHDR* header) {
    if (!header || !header->lpData) return DV_ERR_PARAM1;
    if (header->dwBufferLength < dImageSize) return DV_ERR_SIZEFIELD;
    // A format whose buffer could not be had has nothing to capture into.
    if (!pStagingBuffer) return DV_ERR_NOMEM;
    HGLOBAL h = hStagingBuffer;
    if (h) GlobalPageLock(h);
    wFrameRequest = 1;
    DWORD start = timeGetTime();
    while (!wFrameComplete && timeGetTime() - start < kFrameWaitMs) Yield();
    wFrameRequest = 0;
    if (h) GlobalPageUnlock(h);
    if (!wFrameComplete) return DV_ERR_INT_CONFLICT;
    if (!ConvertFrame(static_cast<uint8_t*>(header->lpData))) return DV_ERR_BADFORMAT;
    wFrameComplete = 0;
    header->dwBytesUsed = dImageSize;
    return DV_ERR_OK;
}

// ---- streaming ---------------------------------------------------------------------------

static uint16_t wStreamInitialised;
static VIDEO_STREAM_INIT_PARMS StreamParms;
static uint32_t dMicroSecPerField = 16683;
static uint32_t dFramesDelivered;
static uint32_t dFramesSkipped;
static uint32_t dStreamPosition;   // capture time of the last delivered frame, ms
static VIDEOHDR* pQueueHead;
static VIDEOHDR* pQueueTail;

// The queue is linked through the first reserved field of each header.
static VIDEOHDR* NextInQueue(const VIDEOHDR* header) { return reinterpret_cast<VIDEOHDR*>(header->dwReserved[0]); }
static void SetNextInQueue(VIDEOHDR* header, VIDEOHDR* next) { header->dwReserved[0] = reinterpret_cast<DWORD_PTR>(next); }

static void SendStreamCallback(UINT msg, DWORD_PTR param) {
    if (StreamParms.dwCallback == 0) return;
    DriverCallback(StreamParms.dwCallback, HIWORD(StreamParms.dwFlags), HANDLE(LOWORD(StreamParms.hVideo)), msg,
                   StreamParms.dwCallbackInst, param, 0);
}

// Takes the first header off the queue, or null.
static VIDEOHDR* TakeFromQueue() {
    bool wasEnabled = InterruptsEnabled();
    DisableInterrupts();
    VIDEOHDR* header = pQueueHead;
    if (header) {
        pQueueHead = NextInQueue(header);
        if (!pQueueHead) pQueueTail = nullptr;
        SetNextInQueue(header, nullptr);
    }
    if (wasEnabled) EnableInterrupts();
    return header;
}

static DWORD AddBuffer(VIDEOHDR* header) {
    if (!header) return DV_ERR_NONSPECIFIC;
    if (!(header->dwFlags & VHDR_PREPARED)) return DV_ERR_UNPREPARED;
    if (header->dwBufferLength < dImageSize || !header->lpData) return DV_ERR_NONSPECIFIC;
    bool wasEnabled = InterruptsEnabled();
    DisableInterrupts();
    // A header already waiting in the queue is not queued twice.
    for (VIDEOHDR* h = pQueueHead; h; h = NextInQueue(h))
        if (h == header) {
            if (wasEnabled) EnableInterrupts();
            return DV_ERR_NONSPECIFIC;
        }
    header->dwFlags &= ~DWORD(VHDR_DONE);
    header->dwBytesUsed = 0;
    SetNextInQueue(header, nullptr);
    if (pQueueTail)
        SetNextInQueue(pQueueTail, header);
    else
        pQueueHead = header;
    pQueueTail = header;
    if (wasEnabled) EnableInterrupts();
    return DV_ERR_OK;
}

static void EmptyQueue() {
    while (TakeFromQueue()) {
    }
}

void StreamStep() {
    if (!wStreamActive) return;
    auto elapsed = int32_t(int64_t(dInterruptCount) * int64_t(dMicroSecPerField) / 1000);
    auto due = int32_t(int64_t(dFramesDelivered) * int64_t(int32_t(StreamParms.dwMicroSecPerFrame)) / 1000);
    if (uint32_t(due) > uint32_t(elapsed)) return;
    if (!CaptureSlice()) return;
    VIDEOHDR* header = TakeFromQueue();
    if (!header) {
        ++dFramesSkipped;
        SendStreamCallback(MM_DRVM_ERROR, dFramesSkipped);
        return;
    }
    // A buffer that the format has outgrown since it was queued gets nothing written into it:
    // it goes back empty and the frame counts as skipped.
    if (header->dwBufferLength < dImageSize || !ConvertFrame(static_cast<uint8_t*>(header->lpData))) {
        header->dwFlags |= VHDR_DONE;
        header->dwBytesUsed = 0;
        ++dFramesSkipped;
        SendStreamCallback(MM_DRVM_DATA, DWORD_PTR(header));
        return;
    }
    header->dwFlags |= VHDR_DONE | VHDR_KEYFRAME;
    header->dwBytesUsed = dImageSize;
    header->dwTimeCaptured = uint32_t(elapsed);
    dStreamPosition = uint32_t(elapsed);
    SendStreamCallback(MM_DRVM_DATA, DWORD_PTR(header));
    dFramesDelivered = dFramesDelivered + 1;
}

static void LockStreamBuffers(bool lock) {
    if (hTransTable) lock ? (void)GlobalPageLock(hTransTable) : (void)GlobalPageUnlock(hTransTable);
    if (hStagingBuffer) lock ? (void)GlobalPageLock(hStagingBuffer) : (void)GlobalPageUnlock(hStagingBuffer);
}

void EndStreaming() {
    if (!wStreamInitialised) return;
    wStreamActive = 0;
    wStreamInitialised = 0;
    LockStreamBuffers(false);
    EmptyQueue();
}

// Stops the stream and hands every queued header back, in queue order, done.
static void ResetStream() {
    wStreamActive = 0;
    while (VIDEOHDR* header = TakeFromQueue()) {
        header->dwFlags |= VHDR_DONE;
        SendStreamCallback(MM_DRVM_DATA, DWORD_PTR(header));
    }
}

bool StreamInitialised() { return wStreamInitialised != 0; }

void CloseStream() {
    if (!wStreamInitialised) return;
    ResetStream();
    EndStreaming();
    SendStreamCallback(MM_DRVM_CLOSE, 0);
}

DWORD StreamMessage(UINT msg, LPARAM lParam1, LPARAM lParam2) {
    switch (msg) {
    case DVM_STREAM_INIT: {
        if (wStreamInitialised) return DV_ERR_NONSPECIFIC;
        auto* parms = reinterpret_cast<const VIDEO_STREAM_INIT_PARMS*>(lParam1);
        if (!parms) return DV_ERR_PARAM1;
        StreamParms = *parms;
        LockStreamBuffers(true);
        wStreamInitialised = 1;
        dFramesDelivered = 0;
        EmptyQueue();
        dFramesSkipped = 0;
        dStreamPosition = 0;
        dMicroSecPerField = 16683;
        SendStreamCallback(MM_DRVM_OPEN, 0);
        wSliceIndex = 0;
        return DV_ERR_OK;
    }
    case DVM_STREAM_FINI:
        if (!wStreamInitialised) return DV_ERR_NONSPECIFIC;
        EndStreaming();
        SendStreamCallback(MM_DRVM_CLOSE, 0);
        return DV_ERR_OK;
    case DVM_STREAM_ADDBUFFER: return AddBuffer(reinterpret_cast<VIDEOHDR*>(lParam1));
    case DVM_STREAM_START:
        dFramesDelivered = 0;
        dInterruptCount = 0;
        dStreamPosition = 0;
        wStreamActive = 1;
        return DV_ERR_OK;
    case DVM_STREAM_STOP: wStreamActive = 0; return DV_ERR_OK;
    case DVM_STREAM_RESET: ResetStream(); return DV_ERR_OK;
    case DVM_STREAM_GETERROR: {
        auto* error = reinterpret_cast<DWORD*>(lParam1);
        auto* skipped = reinterpret_cast<DWORD*>(lParam2);
        uint32_t count = dFramesSkipped;
        if (error) *error = count ? DV_ERR_NO_BUFFERS : DV_ERR_OK;
        if (skipped) *skipped = count;
        dFramesSkipped = 0;
        return DV_ERR_OK;
    }
    case DVM_STREAM_GETPOSITION: {
        if (DWORD(lParam2) != 8) return DV_ERR_NOTSUPPORTED;
        auto* time = reinterpret_cast<MMTIME*>(lParam1);
        if (!time) return DV_ERR_PARAM1;
        time->wType = TIME_MS;
        time->u.ms = dStreamPosition;
        return DV_ERR_OK;
    }
    default: return DV_ERR_NOTSUPPORTED;
    }
}
