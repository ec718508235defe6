// Decoders of palettised frames: the 8-bit form of the 4x4 block codec and BMP RLE8. Both
// write palette indices into a bottom-up buffer (row 0 is the bottom row of the picture) and
// leave every pixel that a frame does not code as it was.
#include "decomp/decomp8.h"

#include <cstring>

namespace {

inline uint32_t word(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

inline void store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// The four-bit pattern of a row as a byte mask: byte k all ones when bit k is set.
inline uint32_t nibbleMask(uint32_t nibble) {
    return ((nibble * 0x00204081u) & 0x01010101u) * 0xFFu;
}

// A row of four pixels: first where the mask is set, second elsewhere.
inline uint32_t select(uint32_t first, uint32_t second, uint32_t mask) {
    return second ^ ((first ^ second) & mask);
}

} // namespace

void DecompressFrame8a(const uint8_t* source, uint8_t* destination, uint16_t width,
                       uint16_t height, uint32_t stride, uint32_t sourceSize, uint32_t destinationSize) {
    const uint32_t blocksPerRow = width / 4u;
    const uint32_t blockRows = height / 4u;
    if (blocksPerRow == 0 || blockRows == 0 || stride < 4 * blocksPerRow) return;
    // The last byte written lies in the top row of the top block row.
    if (uint64_t(4 * blockRows - 1) * stride + 4 * blocksPerRow > destinationSize) return;

    const uint8_t* in = source;
    const uint8_t* const end = source + sourceSize;
    uint8_t* blockRow = destination;   // bottom row of the current block row
    uint32_t column = 0;               // block within the row
    uint32_t rowsLeft = blockRows;

    for (;;) {
        if (end - in < 2) return;
        uint32_t w = word(in);
        uint8_t* block = blockRow + 4 * column;
        uint32_t advance = 1;
        if (w == 0) {
            return;   // end of frame; the rest keeps its pixels
        } else if (w < 0x8000) {
            if (end - in < 4) return;
            uint32_t a = in[2] * 0x01010101u, b = in[3] * 0x01010101u;
            store32(block, select(a, b, nibbleMask(w & 0xF)));
            store32(block + stride, select(a, b, nibbleMask((w >> 4) & 0xF)));
            store32(block + 2 * stride, select(a, b, nibbleMask((w >> 8) & 0xF)));
            store32(block + 3 * stride, select(a, b, nibbleMask(w >> 12)));
            in += 4;
        } else if ((w & 0xFC00) == 0x8400) {
            advance = w & 0x3FF;   // a count of 0 moves nothing
            in += 2;
        } else if ((w & 0xFC00) == 0x8000) {
            uint32_t c = (w & 0xFF) * 0x01010101u;
            store32(block, c);
            store32(block + stride, c);
            store32(block + 2 * stride, c);
            store32(block + 3 * stride, c);
            in += 2;
        } else {
            // Eight colours: pixels 0-1 from the left pair, 2-3 from the right pair; c0..c3
            // serve rows 0-1, c4..c7 rows 2-3.
            if (end - in < 10) return;
            uint32_t firstLow = in[2] * 0x0101u | in[4] * 0x01010000u;
            uint32_t secondLow = in[3] * 0x0101u | in[5] * 0x01010000u;
            uint32_t firstHigh = in[6] * 0x0101u | in[8] * 0x01010000u;
            uint32_t secondHigh = in[7] * 0x0101u | in[9] * 0x01010000u;
            store32(block, select(firstLow, secondLow, nibbleMask(w & 0xF)));
            store32(block + stride, select(firstLow, secondLow, nibbleMask((w >> 4) & 0xF)));
            store32(block + 2 * stride, select(firstHigh, secondHigh, nibbleMask((w >> 8) & 0xF)));
            store32(block + 3 * stride, select(firstHigh, secondHigh, nibbleMask(w >> 12)));
            in += 10;
        }

        // Move on in reading order, up a block row at the end of a row; past the last block
        // the frame ends.
        column += advance;
        while (column >= blocksPerRow) {
            if (--rowsLeft == 0) return;
            column -= blocksPerRow;
            blockRow += 4 * stride;
        }
    }
}

uint16_t VideoRLEDecompression(const uint8_t* source, uint8_t* destination, uint16_t rowStride,
                               uint32_t bufferSize, uint32_t sourceSize) {
    // Positions are offsets, so that codes that run far past the buffer stay plain numbers.
    uint64_t position = 0, line = 0;
    const uint64_t end = bufferSize;
    size_t in = 0;

    // How many of n bytes from position on lie inside the buffer.
    auto room = [&](uint64_t n) -> size_t {
        return position >= end ? 0 : size_t(n < end - position ? n : end - position);
    };

    for (;;) {
        if (in + 2 > sourceSize) break;   // the codes end without an end of bitmap
        uint32_t c = source[in];
        if (c != 0) {
            if (size_t n = room(c)) std::memset(destination + position, source[in + 1], n);
            position += c;
            in += 2;
            in += in & 1;
        } else {
            uint32_t e = source[in + 1];
            if (e >= 3) {
                if (in + 2 + e > sourceSize) break;
                if (size_t n = room(e)) std::memcpy(destination + position, source + in + 2, n);
                position += e;
                in += 2 + e;
                in += in & 1;   // the pad byte after an odd count
            } else if (e == 0) {
                in += 2;
                line += 1;
                position = line * rowStride;
            } else if (e == 1) {
                return 0;
            } else {
                if (in + 4 > sourceSize) break;
                uint32_t dx = source[in + 2], dy = source[in + 3];
                in += 4;
                position += dx;
                line += dy;
                position += uint64_t(dy) * rowStride;
            }
        }
        if (position >= end) break;
    }
    return uint16_t(end - position);
}
