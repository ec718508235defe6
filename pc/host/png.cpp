#include <libdeflate.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "pc/host/clones.h"
#include "pc/host/screen.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>
#define PNG_SSE2 1
#endif

namespace pc {

// A picture of at most 256 colours is written with a palette (one byte a pixel, rows unfiltered,
// libdeflate's fastest level), any other as 8-bit RGB (packRgb). The rows go into one zlib
// stream, deflated by libdeflate, whose files are smaller than zlib's at its fastest level (by
// a fifth on screens) for about the same time, or, for rows that are mostly runs, by RunDeflate.
// The bytes depend on the picture only.
namespace {

void put32be(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// A zlib stream of one dynamic-Huffman deflate block whose only matches repeat the byte before
// (distance 1) or the pixel before (distance 3): for rows filtered "up", where what did not
// change from the row above is runs of zeros and what changed as a flat area repeats its pixel.
// It finds those runs by comparing 8 bytes a step, several times faster than a general
// match finder, and gives about the same size on such rows; prepare() tells that size before
// anything is written.
class RunDeflate {
public:
    // Tokenizes in and builds the codes; the zlib stream's size in bytes.
    size_t prepare(const uint8_t* in, size_t n) {
        in_ = in;
        n_ = n;
        tokens_.clear();
        std::fill(std::begin(litFreq_), std::end(litFreq_), 0u);
        distFreq_[0] = distFreq_[1] = 1;   // both codes always present, so both get one bit
        size_t i = 0;
        while (i < n) {
            // A run of a byte is as good as a run of a pixel once it is long.
            size_t len1 = i >= 1 ? runLength(in, i, 1, n) : 0;
            size_t len3 = i >= 3 && len1 < 32 ? runLength(in, i, 3, n) : 0;
            size_t len = std::max(len1, len3);
            if (len < 3) {
                tokens_.push_back(in[i]);
                ++litFreq_[in[i]];
                ++i;
                continue;
            }
            bool three = len3 > len1;
            while (len >= 3) {
                size_t take = std::min<size_t>(len, 258);
                if (len - take > 0 && len - take < 3) take = len - 3;   // leave a match of 3 at least
                tokens_.push_back(uint16_t(0x8000 | (three ? 0x4000 : 0) | (take - 3)));
                ++litFreq_[257 + kLengthCode[take - 3]];
                ++distFreq_[three];
                i += take;
                len -= take;
            }
        }
        ++litFreq_[256];
        buildLengths(litFreq_, 286, 15, litLen_);
        buildLengths(distFreq_, 2, 15, distLen_);
        // The code lengths: literal/length codes up to the last used, then distance codes 0-2
        // (distance 1 is code 0, distance 3 code 2; code 1 unused).
        nLit_ = 286;
        while (nLit_ > 257 && litLen_[nLit_ - 1] == 0) --nLit_;
        uint8_t all[286 + 3];
        std::copy(litLen_, litLen_ + nLit_, all);
        all[nLit_] = distLen_[0];
        all[nLit_ + 1] = 0;
        all[nLit_ + 2] = distLen_[1];
        lengthRuns(all, nLit_ + 3);
        unsigned clFreq[19] = {};
        for (uint16_t r : runs_) ++clFreq[r & 0x1F];
        buildLengths(clFreq, 19, 7, clLen_);
        nCl_ = 19;
        while (nCl_ > 4 && clLen_[kClOrder[nCl_ - 1]] == 0) --nCl_;
        uint64_t bits = 3 + 5 + 5 + 4 + 3 * nCl_;
        for (uint16_t r : runs_) bits += clLen_[r & 0x1F] + kClExtra[r & 0x1F];
        for (unsigned s = 0; s < 286; ++s) bits += uint64_t(litFreq_[s]) * litLen_[s];
        for (unsigned c = 0; c < 29; ++c) bits += uint64_t(litFreq_[257 + c]) * kLengthExtra[c];
        bits += uint64_t(distFreq_[0] - 1) * distLen_[0] + uint64_t(distFreq_[1] - 1) * distLen_[1];
        return 2 + size_t((bits + 7) / 8) + 4;
    }

    // Writes the stream prepare() sized into out (that many bytes).
    void write(uint8_t* out) {
        out_ = out;
        acc_ = 0;
        fill_ = 0;
        at_ = 0;
        out_[at_++] = 0x78;   // deflate, 32 KiB window
        out_[at_++] = 0x01;   // fastest; check bits
        uint16_t litCode[286], distCode[2], clCode[19];
        codesOf(litLen_, 286, litCode);
        codesOf(distLen_, 2, distCode);
        codesOf(clLen_, 19, clCode);
        put(1, 1);   // last block
        put(2, 2);   // dynamic codes
        put(nLit_ - 257, 5);
        put(2, 5);   // three distance codes
        put(nCl_ - 4, 4);
        for (unsigned k = 0; k < nCl_; ++k) put(clLen_[kClOrder[k]], 3);
        for (uint16_t r : runs_) {
            unsigned sym = r & 0x1F;
            put(clCode[sym], clLen_[sym]);
            if (kClExtra[sym]) put(r >> 5, kClExtra[sym]);
        }
        for (uint16_t t : tokens_) {
            if (!(t & 0x8000)) {
                put(litCode[t], litLen_[t]);
                continue;
            }
            unsigned l = t & 0xFF, c = kLengthCode[l];
            put(litCode[257 + c], litLen_[257 + c]);
            if (kLengthExtra[c]) put(l + 3 - kLengthBase[c], kLengthExtra[c]);
            unsigned d = (t >> 14) & 1;
            put(distCode[d], distLen_[d]);
        }
        put(litCode[256], litLen_[256]);
        while (fill_ > 0) {
            out_[at_++] = uint8_t(acc_);
            acc_ >>= 8;
            fill_ = fill_ > 8 ? fill_ - 8 : 0;
        }
        uint32_t adler = libdeflate_adler32(1, in_, n_);
        for (int s = 24; s >= 0; s -= 8) out_[at_++] = uint8_t(adler >> s);
    }

private:
    // How many bytes from i on repeat the byte dist before them (a match of the bytes at i - dist).
    static size_t runLength(const uint8_t* in, size_t i, size_t dist, size_t n) {
        size_t k = 0, most = std::min<size_t>(n - i, 1 << 20);
        while (k + 8 <= most) {
            uint64_t a, b;
            std::memcpy(&a, in + i + k, 8);
            std::memcpy(&b, in + i + k - dist, 8);
            if (a != b) return k + size_t(__builtin_ctzll(a ^ b) / 8);
            k += 8;
        }
        while (k < most && in[i + k] == in[i + k - dist]) ++k;
        return k;
    }

    // Code lengths (at most limit bits) for the symbols of nonzero frequency, Huffman's by a
    // two-queue merge of the symbols sorted by frequency, lengths past the limit folded back
    // and the counts put right so that the code stays complete.
    static void buildLengths(const unsigned* freq, unsigned n, unsigned limit, uint8_t* lengths) {
        std::fill(lengths, lengths + n, uint8_t(0));
        unsigned order[286];
        unsigned used = 0;
        for (unsigned s = 0; s < n; ++s)
            if (freq[s]) order[used++] = s;
        if (used == 0) return;
        if (used == 1) {
            lengths[order[0]] = 1;
            return;
        }
        std::stable_sort(order, order + used, [&](unsigned a, unsigned b) { return freq[a] < freq[b]; });
        // Nodes: leaves 0..used-1 (in order), inner nodes after; weight and parent of each.
        uint64_t weight[2 * 286];
        unsigned parent[2 * 286];
        for (unsigned k = 0; k < used; ++k) weight[k] = freq[order[k]];
        unsigned leaf = 0, inner = used, next = used;
        auto take = [&] {
            if (leaf < used && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
            return inner++;
        };
        while (next < 2 * used - 1) {
            unsigned a = take(), b = take();
            weight[next] = weight[a] + weight[b];
            parent[a] = parent[b] = next;
            ++next;
        }
        unsigned depth[2 * 286];
        depth[next - 1] = 0;
        unsigned count[64] = {};
        for (unsigned k = next - 1; k-- > 0;) {
            depth[k] = depth[parent[k]] + 1;
            if (k < used) ++count[std::min(depth[k], limit)];
        }
        // Kraft sum with lengths capped at the limit; over one, move leaves down a level.
        uint64_t total = 0;
        for (unsigned l = 1; l <= limit; ++l) total += uint64_t(count[l]) << (limit - l);
        while (total > (uint64_t(1) << limit)) {
            --count[limit];
            for (unsigned l = limit - 1; l > 0; --l)
                if (count[l]) {
                    --count[l];
                    count[l + 1] += 2;
                    break;
                }
            --total;
        }
        // The most frequent symbols (the end of order) get the shortest codes.
        unsigned k = used;
        for (unsigned l = 1; l <= limit; ++l)
            for (unsigned c = 0; c < count[l]; ++c) lengths[order[--k]] = uint8_t(l);
    }

    // The canonical codes of the lengths, bit-reversed for writing from the low bit.
    static void codesOf(const uint8_t* lengths, unsigned n, uint16_t* codes) {
        unsigned count[16] = {}, next[16] = {};
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        for (unsigned l = 1, code = 0; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
        for (unsigned s = 0; s < n; ++s) {
            unsigned l = lengths[s], c = l ? next[l]++ : 0, r = 0;
            for (unsigned b = 0; b < l; ++b) r |= ((c >> b) & 1) << (l - 1 - b);
            codes[s] = uint16_t(r);
        }
    }

    // The code-length symbols of the lengths into runs_: symbol in the low 5 bits, its extra
    // bits above.
    void lengthRuns(const uint8_t* lengths, unsigned n) {
        runs_.clear();
        for (unsigned i = 0; i < n;) {
            unsigned v = lengths[i], run = 1;
            while (i + run < n && lengths[i + run] == v) ++run;
            i += run;
            if (v == 0) {
                while (run >= 11) {
                    unsigned r = std::min(run, 138u);
                    runs_.push_back(uint16_t(18 | (r - 11) << 5));
                    run -= r;
                }
                if (run >= 3) {
                    runs_.push_back(uint16_t(17 | (run - 3) << 5));
                    run = 0;
                }
            } else {
                runs_.push_back(uint16_t(v));
                --run;
                while (run >= 3) {
                    unsigned r = std::min(run, 6u);
                    runs_.push_back(uint16_t(16 | (r - 3) << 5));
                    run -= r;
                }
            }
            for (; run > 0; --run) runs_.push_back(uint16_t(v));
        }
    }

    void put(uint64_t bits, unsigned n) {
        acc_ |= bits << fill_;
        fill_ += n;
        while (fill_ >= 8) {
            out_[at_++] = uint8_t(acc_);
            acc_ >>= 8;
            fill_ -= 8;
        }
    }

    static constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    static constexpr uint8_t kClExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    static constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    // The length code (less 257) of each match length less 3.
    static constexpr auto kLengthCode = [] {
        std::array<uint8_t, 256> t{};
        for (unsigned c = 0; c < 29; ++c)
            for (unsigned l = kLengthBase[c]; l < (c < 28 ? kLengthBase[c + 1] : 259u); ++l) t[l - 3] = uint8_t(c);
        return t;
    }();

    const uint8_t* in_ = nullptr;
    size_t n_ = 0;
    std::vector<uint16_t> tokens_, runs_;
    unsigned litFreq_[286], distFreq_[2];
    uint8_t litLen_[286], distLen_[2], clLen_[19];
    unsigned nLit_ = 257, nCl_ = 4;
    uint8_t* out_ = nullptr;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
    size_t at_ = 0;
};

// Pixels 0x00RRGGBB as R, G, B bytes, four at a time: each four are stored as 16 bytes, the
// last 4 overwritten by the next four, while the 16 stay within the n pixels' 3n bytes; how many
// pixels were stored. A byte shuffle where the processor has one (built for AVX2 too).
#if defined(__GNUC__) && !defined(__clang__)
PC_AVX2_CLONES int packRgb4(const uint32_t* __restrict src, uint8_t* __restrict out, int n) {
    typedef uint8_t Bytes __attribute__((vector_size(16)));
    const Bytes order = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 15, 15, 15, 15};   // B, G, R, 0 in
    int x = 0;
    for (; x + 6 <= n; x += 4) {
        Bytes v;
        std::memcpy(&v, src + x, 16);
        Bytes rgb = __builtin_shuffle(v, order);
        std::memcpy(out + 3 * x, &rgb, 16);
    }
    return x;
}
#else
int packRgb4(const uint32_t*, uint8_t*, int) { return 0; }
#endif

class PngEncoder {
public:
    PngEncoder()
        : fastest_(libdeflate_alloc_compressor(1)), fast_(libdeflate_alloc_compressor(2)),
          small_(libdeflate_alloc_compressor(8)) {}
    ~PngEncoder() {
        for (libdeflate_compressor* c : {fastest_, fast_, small_})
            if (c) libdeflate_free_compressor(c);
    }
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // The whole file of the picture into file; false when it cannot be made.
    bool encode(const Picture& p, std::vector<uint8_t>& file) {
        if (!fastest_ || !fast_ || !small_ || p.width <= 0 || p.height <= 0) return false;
        bool paletted = indexColours(p);
        size_t packed = paletted ? deflate(fastest_, indices_.data(), indices_.size()) : packRgb(p);
        if (packed == 0) return false;

        file.assign({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
        auto chunk = [&](const char* type, auto&& body) {
            size_t lengthAt = file.size();
            put32be(file, 0);
            size_t at = file.size();
            file.insert(file.end(), type, type + 4);
            body();
            uint32_t length = uint32_t(file.size() - at - 4);
            for (int i = 0; i < 4; ++i) file[lengthAt + size_t(i)] = uint8_t(length >> (24 - 8 * i));
            put32be(file, libdeflate_crc32(0, &file[at], file.size() - at));
        };
        chunk("IHDR", [&] {
            put32be(file, uint32_t(p.width));
            put32be(file, uint32_t(p.height));
            // 8 bits, RGB or paletted, deflate, adaptive filters, no interlace
            file.insert(file.end(), {8, uint8_t(paletted ? 3 : 2), 0, 0, 0});
        });
        if (paletted)
            chunk("PLTE", [&] {
                for (uint32_t c : palette_) file.insert(file.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
            });
        chunk("IDAT", [&] { file.insert(file.end(), packed_.begin(), packed_.begin() + ptrdiff_t(packed)); });
        chunk("IEND", [] {});
        return true;
    }

private:
    // The rows as palette indices into indices_ when the picture has at most 256 colours; false
    // otherwise (found at the 257th). Colours are looked up in a small open hash table; a pixel like the
    // one before it takes its index without a look-up. Every eighth row is taken first, so that
    // a picture of many colours is told by a look at few of its pixels.
    bool indexColours(const Picture& p) {
        constexpr uint32_t kEmpty = 0xFFFFFFFF;
        constexpr unsigned kSlots = 1024;   // at most a quarter full
        std::fill(std::begin(slotColour_), std::end(slotColour_), kEmpty);
        palette_.clear();
        size_t rowBytes = size_t(p.width) + 1;
        indices_.resize(rowBytes * size_t(p.height));
        uint32_t last = kEmpty;
        uint8_t lastIndex = 0;
        for (int pass = 0; pass < 8; ++pass)
            for (int y = pass; y < p.height; y += 8) {
                uint8_t* row = &indices_[rowBytes * size_t(y)];
                row[0] = 0;   // "none"
                const uint32_t* src = &p.pixels[size_t(y) * size_t(p.width)];
                for (int x = 0; x < p.width; ++x) {
                    uint32_t c = src[x] & 0xFFFFFF;
                    if (c != last) {
                        unsigned slot = (c * 2654435761u) >> 22;
                        while (slotColour_[slot] != c && slotColour_[slot] != kEmpty) slot = (slot + 1) % kSlots;
                        if (slotColour_[slot] == kEmpty) {
                            if (palette_.size() == 256) return false;
                            slotColour_[slot] = c;
                            slotIndex_[slot] = uint8_t(palette_.size());
                            palette_.push_back(c);
                        }
                        last = c;
                        lastIndex = slotIndex_[slot];
                    }
                    row[1 + x] = lastIndex;
                }
            }
        return true;
    }

    // Row y of p as RGB bytes into out (3 * width bytes): packRgb4 while its stores stay in the
    // row, then each pixel stored as four bytes, the fourth overwritten by the next pixel; the
    // last pixel byte by byte.
    static void packRow(const Picture& p, int y, uint8_t* out) {
        const uint32_t* src = &p.pixels[size_t(y) * size_t(p.width)];
        int last = p.width - 1;
        int x = packRgb4(src, out, p.width);
        for (; x < last; ++x) {
            uint32_t v = src[x];
            uint32_t rgb = __builtin_bswap32(v) >> 8;   // R, G, B, 0 in memory order
            std::memcpy(out + 3 * x, &rgb, 4);
        }
        uint32_t v = src[last];
        out[3 * last] = uint8_t(v >> 16);
        out[3 * last + 1] = uint8_t(v >> 8);
        out[3 * last + 2] = uint8_t(v);
    }

    // The picture as unfiltered RGB rows into rows_.
    void packRows(const Picture& p) {
        size_t rowBytes = size_t(p.width) * 3 + 1;
        rows_.resize(rowBytes * size_t(p.height));
        for (int y = 0; y < p.height; ++y) {
            rows_[rowBytes * size_t(y)] = 0;   // "none"
            packRow(p, y, &rows_[rowBytes * size_t(y) + 1]);
        }
    }

    // Rows [first, end) of rows_, unfiltered, filtered "up" into out: each row less the
    // unfiltered row above it (row 0 has zeros above it, so stays as it is).
    void upRows(size_t rowBytes, int first, int end, std::vector<uint8_t>& out) const {
        out.resize(rowBytes * size_t(end - first));
        for (int y = first; y < end; ++y) {
            const uint8_t* row = &rows_[rowBytes * size_t(y)];
            uint8_t* to = &out[rowBytes * size_t(y - first)];
            to[0] = 2;   // "up"
            if (y == 0)
                std::memcpy(to + 1, row + 1, rowBytes - 1);
            else
                subtract(to + 1, row + 1, row + 1 - rowBytes, rowBytes - 1);
        }
    }

    // to[i] = row[i] - above[i], 16 bytes a step where SSE2 is there (every x86-64 processor).
    static void subtract(uint8_t* to, const uint8_t* row, const uint8_t* above, size_t n) {
        size_t i = 0;
#ifdef PNG_SSE2
        for (; i + 16 <= n; i += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_sub_epi8(a, b));
        }
#endif
        for (; i < n; ++i) to[i] = uint8_t(row[i] - above[i]);
    }

    // Bytes of the deflated buffer, 0 when it cannot be deflated.
    size_t deflate(libdeflate_compressor* c, const uint8_t* in, size_t n) {
        size_t bound = libdeflate_zlib_compress_bound(c, n);
        if (packed_.size() < bound) packed_.resize(bound);
        return libdeflate_zlib_compress(c, in, n, packed_.data(), packed_.size());
    }

    // An RGB picture into rows_ and packed_. Most pictures are filtered "up"; where what is
    // left is runs (a movie over flat areas, where rows repeat the row above) RunDeflate packs
    // it several times faster than a match finder and about as small, otherwise it is deflated
    // at level 2, which on screens is faster than level 1 (it skips through long matches) and
    // as small. Pictures of noise (photographs, fractals: they deflate to more than a quarter)
    // go at level 1, which is faster on them. Screens of flat areas and dithered patterns (a
    // background behind a small movie) deflate far smaller unfiltered at a slow level, which
    // finds their long repeats. Three bands of a few rows tell which kind a picture is:
    // RunDeflate is taken when it makes them at most an eighth larger than "up" at level 2 and
    // that is not noise; otherwise the slow level when it makes them at least a sixth smaller
    // than "up" at level 2. The slow level's trial, which costs as much as the rest of a
    // movie's picture, is not made on pictures of runs: on the screens measured, a background
    // behind a small movie made RunDeflate's bands four to five times larger than level 2's,
    // a movie's screen at most a tenth smaller.
    size_t packRgb(const Picture& p) {
        constexpr int kSampleRows = 8;
        size_t rowBytes = size_t(p.width) * 3 + 1;
        packRows(p);
        libdeflate_compressor* c = fast_;
        bool runs = false;
        if (p.height >= 8 * kSampleRows) {
            size_t raw = 0, fast = 0, run = 0;
            for (int quarter = 1; quarter <= 3; ++quarter) {
                int first = p.height * quarter / 4 - kSampleRows / 2;
                upRows(rowBytes, first, first + kSampleRows, sample_);
                raw += sample_.size();
                fast += deflate(fast_, sample_.data(), sample_.size());
                run += runs_.prepare(sample_.data(), sample_.size());
            }
            const bool noise = fast * 4 > raw;
            runs = !noise && run * 8 <= fast * 9;
            if (!runs) {
                size_t small = 0;
                for (int quarter = 1; quarter <= 3; ++quarter) {
                    int first = p.height * quarter / 4 - kSampleRows / 2;
                    small += deflate(small_, &rows_[rowBytes * size_t(first)], rowBytes * kSampleRows);
                }
                c = small * 6 < fast * 5 ? small_ : noise ? fastest_ : fast_;
            }
        }
        if (c != small_)   // "up", in place from the bottom, each row less the unfiltered one above
            for (int y = p.height - 1; y >= 0; --y) {
                uint8_t* row = &rows_[rowBytes * size_t(y)];
                row[0] = 2;
                if (y > 0) subtract(row + 1, row + 1, row + 1 - rowBytes, rowBytes - 1);
            }
        if (runs) {
            size_t n = runs_.prepare(rows_.data(), rows_.size());
            if (packed_.size() < n) packed_.resize(n);
            runs_.write(packed_.data());
            return n;
        }
        return deflate(c, rows_.data(), rows_.size());
    }

    libdeflate_compressor* fastest_;
    libdeflate_compressor* fast_;
    libdeflate_compressor* small_;
    RunDeflate runs_;
    // The rows to deflate, RGB or palette indices (apart, so that neither is resized, which
    // would clear it, from picture to picture).
    std::vector<uint8_t> rows_, indices_, packed_, sample_;
    std::vector<uint32_t> palette_;
    uint32_t slotColour_[1024];
    uint8_t slotIndex_[1024];
};

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

} // namespace

bool writePng(const std::string& path, const Picture& picture) {
    static thread_local PngEncoder encoder;
    static thread_local std::vector<uint8_t> file;
    return encoder.encode(picture, file) && writeFile(path, file);
}

namespace {

// The processors this process may run on (its affinity, which a container or taskset may
// narrow), at least one.
unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The screens writer. present() copies a picture into a job, offer() takes a picture's source
// into one; both return at once. Worker threads draw the offered pictures, tell in the order
// given whether each differs from the picture before it (one that does not is dropped: no file,
// no line), number the others, and encode and write their files, each picture on one thread. A
// picture's line goes into times.txt once its file and those of every picture before it are
// written, so that what times.txt lists is complete. At most kSpare jobs more than there are
// workers are in hand (present() and offer() wait for room), and their buffers and sources are
// used again. The destructor returns when every picture given is written. The files depend on
// the pictures only, not on the threads.
class ScreenFiles : public Presenter {
public:
    ScreenFiles(std::string dir, std::function<uint64_t()> clock) : dir_(std::move(dir)), clock_(std::move(clock)) {
        if (clock_) times_ = std::fopen((std::filesystem::path(dir_) / "times.txt").string().c_str(), "w");
        // A processor is left to the machine's thread (which copies video memory for each
        // picture and goes on). On 15 processors shared with other work, 640x480 playback was
        // faster with 8 workers than with 12 or 14.
        unsigned workers = std::clamp(usableProcessors() - 1, 1u, kMaxWorkers);
        queued_ = workers + kSpare;
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    }
    ~ScreenFiles() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : workers_) t.join();
        if (times_) std::fclose(times_);
    }

    void present(const Picture& picture, Rows) override {
        std::unique_ptr<Job> job = take();
        job->given = true;
        job->picture.width = picture.width;
        job->picture.height = picture.height;
        job->picture.pixels.assign(picture.pixels.begin(), picture.pixels.end());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->drawn = true;
            jobs_.push_back(std::move(job));
        }
        decide();
    }

    bool takesSources() const override { return true; }
    void offer(std::unique_ptr<PictureSource>& source) override {
        std::unique_ptr<Job> job = take();
        job->source.swap(source);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            toDraw_.push_back(job.get());
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    static constexpr unsigned kMaxWorkers = 8;
    static constexpr unsigned kSpare = 4;

    struct Job {
        uint64_t time = 0;
        std::unique_ptr<PictureSource> source;   // what an offered picture is drawn from
        Picture picture;
        bool given = false;      // presented: a picture of its own, not compared
        bool drawn = false;      // picture holds it
        bool deciding = false, decided = false;
        unsigned number = 0;     // decided a new picture: its file's number; 0: dropped
        bool finished = false;   // written (or failed), or dropped
        bool listed = false;
    };

    // A job to fill, with the clock's time, its buffers and source those of a job before; waits
    // for room.
    std::unique_ptr<Job> take() {
        uint64_t at = clock_ ? clock_() : 0;
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return inFlight_ < queued_; });
        ++inFlight_;
        std::unique_ptr<Job> job;
        if (!spare_.empty()) {
            job = std::move(spare_.back());
            spare_.pop_back();
        } else {
            job = std::make_unique<Job>();
        }
        std::unique_ptr<PictureSource> source = std::move(job->source);
        Picture picture = std::move(job->picture);
        *job = Job{};
        job->source = std::move(source);
        job->picture = std::move(picture);
        job->time = at;
        return job;
    }

    static std::string nameOf(unsigned number) {
        char name[16];
        std::snprintf(name, sizeof name, "%06u.png", number);
        return name;
    }

    void work() {
        PngEncoder encoder;
        std::vector<uint8_t> file;
        for (;;) {
            Job* job = nullptr;
            bool draw = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return closing_ || !toDraw_.empty() || !toWrite_.empty(); });
                // Drawing first: it is short, and the decisions in order wait for it.
                if (!toDraw_.empty()) {
                    job = toDraw_.front();
                    toDraw_.pop_front();
                    draw = true;
                } else if (!toWrite_.empty()) {
                    job = toWrite_.front();
                    toWrite_.pop_front();
                } else {
                    return;   // closing, and nothing is left
                }
            }
            if (draw) {
                job->source->draw(job->picture);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    job->drawn = true;
                }
                decide();
                continue;
            }
            // Written under another name and renamed, so that a file of the picture's name is whole.
            std::string path = (std::filesystem::path(dir_) / nameOf(job->number)).string();
            std::string part = path + ".part";
            bool written = encoder.encode(job->picture, file) && writeFile(part, file) &&
                           std::rename(part.c_str(), path.c_str()) == 0;
            if (!written) std::remove(part.c_str());
            std::lock_guard<std::mutex> lock(mutex_);
            if (!written && !warned_) {
                std::fprintf(stderr, "pc: screens: cannot write '%s'\n", path.c_str());
                warned_ = true;
            }
            job->finished = true;
            listFinished();
            recycle();
        }
    }

    // Decides the jobs drawn, in the order given: a picture offered like the one before it is
    // dropped, any other is numbered and goes to be written. The job before the first one not
    // decided is still in hand (recycle() keeps it), so that it can be compared with; the
    // comparison is made outside the lock by whoever took the decision (deciding).
    void decide() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            auto it = std::find_if(jobs_.begin(), jobs_.end(), [](const std::unique_ptr<Job>& j) { return !j->decided; });
            if (it == jobs_.end() || !(*it)->drawn || (*it)->deciding) return;
            Job* job = it->get();
            const Job* before = it == jobs_.begin() ? nullptr : std::prev(it)->get();
            job->deciding = true;
            bool same = false;
            if (!job->given && before) {
                lock.unlock();
                same = job->picture == before->picture;
                lock.lock();
            }
            job->decided = true;
            if (same) {
                job->finished = true;
            } else {
                job->number = ++numbered_;
                toWrite_.push_back(job);
                ready_.notify_one();
            }
            listFinished();
            recycle();
        }
    }

    // With the lock held: the lines of the pictures finished in order go into times.txt.
    void listFinished() {
        for (;;) {
            auto next = std::find_if(jobs_.begin(), jobs_.end(), [&](const std::unique_ptr<Job>& j) {
                return j->number == listed_ + 1 && j->finished;
            });
            if (next == jobs_.end()) break;
            if (times_) {
                std::fprintf(times_, "%s %llu\n", nameOf((*next)->number).c_str(),
                             static_cast<unsigned long long>((*next)->time));
                std::fflush(times_);
            }
            (*next)->listed = true;
            ++listed_;
        }
    }

    // With the lock held: jobs done with (finished, listed when numbered, and the next one
    // decided, so compared with them) go back to the spares.
    void recycle() {
        while (jobs_.size() >= 2 && jobs_[0]->finished && (jobs_[0]->number == 0 || jobs_[0]->listed) &&
               jobs_[1]->decided) {
            spare_.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
            --inFlight_;
            room_.notify_one();
        }
    }

    std::string dir_;
    std::function<uint64_t()> clock_;
    std::FILE* times_ = nullptr;

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::unique_ptr<Job>> jobs_;   // in hand, in the order given
    std::deque<Job*> toDraw_, toWrite_;
    std::vector<std::unique_ptr<Job>> spare_;
    size_t inFlight_ = 0, queued_ = 0;
    unsigned numbered_ = 0, listed_ = 0;
    bool closing_ = false, warned_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

std::unique_ptr<Presenter> openScreenFiles(const std::string& dir, std::string& error, std::function<uint64_t()> clock) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        error = "screens: cannot make directory '" + dir + "'";
        return nullptr;
    }
    return std::make_unique<ScreenFiles>(dir, std::move(clock));
}

} // namespace pc
