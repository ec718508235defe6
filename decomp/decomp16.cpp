// The 16-bit block decoder. Each block is a skip, one colour, two colours chosen per pixel by a
// 16-bit pattern, or eight colours (a pair per 2x2 quadrant) chosen the same way. Blocks are
// coded bottom block row first, left to right; inside a block, row 0 is the bottom row.
//
// A row of four pixels is written by the row writer that its 4-bit pattern selects. Colours are
// held doubled (the pixel in both halves of 32 bits) and each writer is a pair of select masks,
// one per two-pixel half: the half is second ^ ((first ^ second) & mask), so a row costs two
// 32-bit stores and no branch on the pixels.
#include "decomp/decomp16.h"

#include <cstddef>
#include <cstring>

namespace {

struct RowWriter {
    uint32_t left;    // pixels 0-1: low half pixel 0, high half pixel 1
    uint32_t right;   // pixels 2-3
};

// Writer p takes the first colour at pixel k where bit k of p is set, else the second.
constexpr RowWriter rowWriter(unsigned p) {
    return {(p & 1 ? 0x0000FFFFu : 0u) | (p & 2 ? 0xFFFF0000u : 0u),
            (p & 4 ? 0x0000FFFFu : 0u) | (p & 8 ? 0xFFFF0000u : 0u)};
}

constexpr RowWriter PIXPAT0 = rowWriter(0x0), PIXPAT1 = rowWriter(0x1), PIXPAT2 = rowWriter(0x2),
                    PIXPAT3 = rowWriter(0x3), PIXPAT4 = rowWriter(0x4), PIXPAT5 = rowWriter(0x5),
                    PIXPAT6 = rowWriter(0x6), PIXPAT7 = rowWriter(0x7), PIXPAT8 = rowWriter(0x8),
                    PIXPAT9 = rowWriter(0x9), PIXPATA = rowWriter(0xA), PIXPATB = rowWriter(0xB),
                    PIXPATC = rowWriter(0xC), PIXPATD = rowWriter(0xD), PIXPATE = rowWriter(0xE),
                    PIXPATF = rowWriter(0xF);

// One- and two-colour blocks: one pair serves the whole row.
constexpr RowWriter PIXPAT[16] = {PIXPAT0, PIXPAT1, PIXPAT2, PIXPAT3, PIXPAT4, PIXPAT5,
                                  PIXPAT6, PIXPAT7, PIXPAT8, PIXPAT9, PIXPATA, PIXPATB,
                                  PIXPATC, PIXPATD, PIXPATE, PIXPATF};

// Eight-colour blocks: the left half against the left pair, the right half against the right
// pair; the selection is the same as for one pair.
constexpr RowWriter EDGEPIXPAT0 = PIXPAT0, EDGEPIXPAT1 = PIXPAT1, EDGEPIXPAT2 = PIXPAT2,
                    EDGEPIXPAT3 = PIXPAT3, EDGEPIXPAT4 = PIXPAT4, EDGEPIXPAT5 = PIXPAT5,
                    EDGEPIXPAT6 = PIXPAT6, EDGEPIXPAT7 = PIXPAT7, EDGEPIXPAT8 = PIXPAT8,
                    EDGEPIXPAT9 = PIXPAT9, EDGEPIXPATA = PIXPATA, EDGEPIXPATB = PIXPATB,
                    EDGEPIXPATC = PIXPATC, EDGEPIXPATD = PIXPATD, EDGEPIXPATE = PIXPATE,
                    EDGEPIXPATF = PIXPATF;

constexpr RowWriter EDGEPIXPAT[16] = {EDGEPIXPAT0, EDGEPIXPAT1, EDGEPIXPAT2, EDGEPIXPAT3,
                                      EDGEPIXPAT4, EDGEPIXPAT5, EDGEPIXPAT6, EDGEPIXPAT7,
                                      EDGEPIXPAT8, EDGEPIXPAT9, EDGEPIXPATA, EDGEPIXPATB,
                                      EDGEPIXPATC, EDGEPIXPATD, EDGEPIXPATE, EDGEPIXPATF};

inline uint32_t word(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

inline uint32_t doubled(uint32_t colour) {
    return colour * 0x00010001u;
}

inline void store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// One row from one pair of doubled colours.
inline void writeRow(uint8_t* row, const RowWriter& w, uint32_t first, uint32_t second) {
    uint32_t diff = first ^ second;
    store32(row, second ^ (diff & w.left));
    store32(row + 4, second ^ (diff & w.right));
}

// One row from a left and a right pair.
inline void writeEdgeRow(uint8_t* row, const RowWriter& w, uint32_t firstL, uint32_t secondL,
                         uint32_t firstR, uint32_t secondR) {
    store32(row, secondL ^ ((firstL ^ secondL) & w.left));
    store32(row + 4, secondR ^ ((firstR ^ secondR) & w.right));
}

} // namespace

void DecompressFrame16(const uint8_t* source, uint8_t* destinationBase, uint32_t rowStride,
                       uint16_t blocksPerRowLess1, uint16_t blockRowsLess1, uint32_t startOffset,
                       uint32_t sourceSize) {
    const uint8_t* in = source;
    const uint8_t* const end = source + sourceSize;
    const std::ptrdiff_t stride = ptrdiff_t(rowStride);
    uint8_t* blockRow = destinationBase + startOffset;   // bottom pixel row of the block row
    uint8_t* block = blockRow;
    int32_t blocksLeft = blocksPerRowLess1;
    int32_t blockRowsLeft = blockRowsLess1;

    for (;;) {
        if (end - in < 2) return;
        uint32_t w = word(in);
        uint32_t advance = 1;   // block positions this code covers
        if (!(w & 0x8000)) {
            if (end - in < 6) return;
            uint32_t a = word(in + 2);
            if (a & 0x8000) {
                // Eight colours: c0..c3 serve rows 0-1, c4..c7 rows 2-3.
                if (end - in < 18) return;
                uint32_t c0 = doubled(a), c1 = doubled(word(in + 4));
                uint32_t c2 = doubled(word(in + 6)), c3 = doubled(word(in + 8));
                writeEdgeRow(block, EDGEPIXPAT[w & 0xF], c0, c1, c2, c3);
                writeEdgeRow(block - stride, EDGEPIXPAT[(w >> 4) & 0xF], c0, c1, c2, c3);
                uint32_t c4 = doubled(word(in + 10)), c5 = doubled(word(in + 12));
                uint32_t c6 = doubled(word(in + 14)), c7 = doubled(word(in + 16));
                writeEdgeRow(block - 2 * stride, EDGEPIXPAT[(w >> 8) & 0xF], c4, c5, c6, c7);
                writeEdgeRow(block - 3 * stride, EDGEPIXPAT[w >> 12], c4, c5, c6, c7);
                in += 18;
            } else {
                uint32_t first = doubled(a), second = doubled(word(in + 4));
                writeRow(block, PIXPAT[w & 0xF], first, second);
                writeRow(block - stride, PIXPAT[(w >> 4) & 0xF], first, second);
                writeRow(block - 2 * stride, PIXPAT[(w >> 8) & 0xF], first, second);
                writeRow(block - 3 * stride, PIXPAT[w >> 12], first, second);
                in += 6;
            }
        } else if ((w & 0xFC00) == 0x8400) {
            // Skip: the blocks keep what the buffer held; a count of 0 means 65 536.
            advance = w & 0x3FF;
            if (advance == 0) advance = 0x10000;
            in += 2;
        } else {
            // One colour, bit 15 cleared: every pixel the same whatever the pattern.
            uint32_t c = doubled(w & 0x7FFF);
            store32(block, c);
            store32(block + 4, c);
            store32(block - stride, c);
            store32(block - stride + 4, c);
            store32(block - 2 * stride, c);
            store32(block - 2 * stride + 4, c);
            store32(block - 3 * stride, c);
            store32(block - 3 * stride + 4, c);
            in += 2;
        }

        // On to the next block position, up to the next block row at the end of a row.
        if (advance <= uint32_t(blocksLeft)) {
            blocksLeft -= int32_t(advance);
            block += 8 * advance;
            continue;
        }
        advance -= uint32_t(blocksLeft) + 1;
        for (;;) {
            if (--blockRowsLeft < 0) return;
            blockRow -= 4 * stride;
            if (advance <= blocksPerRowLess1) break;
            advance -= uint32_t(blocksPerRowLess1) + 1;
        }
        blocksLeft = int32_t(blocksPerRowLess1 - advance);
        block = blockRow + 8 * advance;
    }
}
