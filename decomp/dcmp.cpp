// The decompression entry: frame-size query and frame decoding for the 4x4 block codec,
// dispatched on the bit depth of the stream's bitmap header.
#include "decomp/dcmp.h"

#include "decomp/decomp16.h"
#include "decomp/decomp8.h"
#include "quorvel/quorvel.h"

// The 16-bit decoder walks from the bottom of the picture up, starting at the buffer's last
// row, so the buffer ends up with the top row first. Rows above the last whole block row keep
// their contents. A picture smaller than one block, or larger than the buffer, decodes nothing.
static void DecompressHandleFrame16(MovieHandle* handle, const uint8_t* source,
                                    uint8_t* destination, uint32_t sourceSize,
                                    uint32_t destinationSize) {
    const BITMAPINFOHEADER* bi = handle->videoStream.pFormat;
    uint32_t w = uint32_t(bi->biWidth), h = uint32_t(bi->biHeight);
    if (w < 4 || h < 4) return;
    uint64_t stride = 2 * uint64_t(w);
    uint16_t blocksPerRowLess1 = uint16_t(w / 4 - 1);
    uint16_t blockRowsLess1 = uint16_t(h / 4 - 1);
    // The highest byte written ends the last row's blocks; rows go up from there and the
    // block rows never reach above row 0, since 4 x block rows <= h.
    if ((h - 1) * stride + 8 * (uint64_t(blocksPerRowLess1) + 1) > destinationSize) return;
    DecompressFrame16(source, destination + (h - 2) * stride, uint32_t(stride), blocksPerRowLess1,
                      blockRowsLess1, uint32_t(stride), sourceSize);
}

void VideoDecompression(MovieHandle* handle, const uint8_t* source, uint8_t* destination,
                        uint16_t operation, uint32_t* sizeOut, uint32_t sourceSize,
                        uint32_t destinationSize) {
    const BITMAPINFOHEADER* bi = handle->videoStream.pFormat;
    switch (operation) {
    case DECOMP_FRAMESIZE: {
        uint16_t bytesPerPixel = uint16_t(uint16_t(bi->biBitCount + 7) / 8);
        *sizeOut = uint32_t(bi->biWidth) * uint32_t(bi->biHeight) * bytesPerPixel;
        break;
    }
    case DECOMP_FRAME:
        if (bi->biBitCount == 8)
            DecompressFrame8a(source, destination, uint16_t(bi->biWidth), uint16_t(bi->biHeight),
                              sourceSize, destinationSize);
        else if (bi->biBitCount == 15 || bi->biBitCount == 16)
            DecompressHandleFrame16(handle, source, destination, sourceSize, destinationSize);
        break;
    case DECOMP_END:
    default:
        break;
    }
}
