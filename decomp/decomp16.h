// The 16-bit (5-5-5) form of the 4x4 block codec.
#pragma once
#include <cstdint>

// Decodes sourceSize bytes of block codes. Writing starts at destinationBase + startOffset
// (the bottom pixel row of the bottom block row) and moves up one row per rowStride bytes:
// (blockRowsLess1 + 1) block rows of (blocksPerRowLess1 + 1) blocks. The caller guarantees
// that this grid lies inside the frame buffer. Decoding ends when every block position has
// been drawn or skipped, or before the first code that the source does not hold whole.
void DecompressFrame16(const uint8_t* source, uint8_t* destinationBase, uint32_t rowStride,
                       uint16_t blocksPerRowLess1, uint16_t blockRowsLess1, uint32_t startOffset,
                       uint32_t sourceSize);
