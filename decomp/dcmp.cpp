// The decompression dispatch: the table of codecs, and the entry of the 4x4 block codec with its
// frame-size query and frame decoding, dispatched on the bit depth.
#include "decomp/dcmp.h"

#include <cstdio>

#include "decomp/decomp16.h"
#include "decomp/decomp8.h"
#include "quorvel/base/riff.h"

namespace {

// The 16-bit decoder walks from the bottom of the picture up, starting at the buffer's last
// row, so the buffer ends up with the top row first. Rows above the last whole block row keep
// their contents. A picture smaller than one block, or larger than the buffer, decodes nothing.
void DecompressFormatFrame16(const FrameFormat& f, const uint8_t* source, uint8_t* destination,
                             uint32_t sourceSize, uint32_t destinationSize) {
    uint32_t w = uint32_t(f.width), h = uint32_t(f.height);
    if (w < 4 || h < 4) return;
    uint64_t stride = f.stride;
    uint16_t blocksPerRowLess1 = uint16_t(w / 4 - 1);
    uint16_t blockRowsLess1 = uint16_t(h / 4 - 1);
    if (stride < 8 * (uint64_t(blocksPerRowLess1) + 1)) return;   // rows would overlap
    // The highest byte written ends the last row's blocks; rows go up from there and the
    // block rows never reach above row 0, since 4 x block rows <= h.
    if ((h - 1) * stride + 8 * (uint64_t(blocksPerRowLess1) + 1) > destinationSize) return;
    DecompressFrame16(source, destination + (h - 2) * stride, uint32_t(stride), blocksPerRowLess1,
                      blockRowsLess1, uint32_t(stride), sourceSize);
}

// ---- The rows' calls -------------------------------------------------------------------------
uint32_t BlockFrameBytes(const FrameFormat& f) {
    uint32_t size = 0;
    VideoDecompression(f, nullptr, nullptr, DECOMP_FRAMESIZE, &size, 0, 0);
    return size;
}

void BlockDecode(const FrameFormat& f, const uint8_t* source, uint32_t sourceSize, uint8_t* frame, uint32_t frameSize) {
    VideoDecompression(f, source, frame, DECOMP_FRAME, nullptr, sourceSize, frameSize);
}

uint32_t RowsFrameBytes(const FrameFormat& f) { return f.stride * uint32_t(f.height); }

void RleDecode(const FrameFormat& f, const uint8_t* source, uint32_t sourceSize, uint8_t* frame, uint32_t frameSize) {
    uint16_t r = VideoRLEDecompression(source, frame, uint16_t(f.stride), frameSize, sourceSize);
    if (r != 0) std::printf("WARNING: Early termination of BMP RLE decompression. [%X]\n", r);
}

constexpr uint32_t ckDIB = MakeFourCC("DIB "), ckMSVC = MakeFourCC("MSVC"), ckmsvc = MakeFourCC("msvc"),
                   ckCRAM = MakeFourCC("CRAM"), ckRLE = MakeFourCC("RLE ");

} // namespace

// The first row is the plain frames': what a stream that names no codec is taken to hold.
const VideoCodec kVideoCodecs[] = {
    // name     handlers                  compressions          5-5-5  depths                 top-down  frame buffer     decode
    {"plain",  {{0, ckDIB}, 2},          {{0}, 1},             true,  {{8, 15, 16, 24}, 4},  {{}, 0},  nullptr,        nullptr},
    {"block",  {{ckMSVC, ckmsvc}, 2},    {{ckCRAM, ckMSVC}, 2}, true,  {{8, 15}, 2},          {{15}, 1}, BlockFrameBytes, BlockDecode},
    {"rle8",   {{ckRLE}, 1},             {{1}, 1},             false, {{8}, 1},              {{}, 0},  RowsFrameBytes, RleDecode},
};
const uint32_t kVideoCodecCount = sizeof kVideoCodecs / sizeof kVideoCodecs[0];

const VideoCodec* FindVideoCodec(uint32_t handler, uint32_t compression) {
    for (const VideoCodec& c : kVideoCodecs)
        if (c.handlers.has(handler)) return &c;
    if (const VideoCodec* c = FindCompression(compression)) return c;
    return &kVideoCodecs[0];
}

const VideoCodec* FindCompression(uint32_t compression) {
    for (const VideoCodec& c : kVideoCodecs)
        if (c.compressions.has(compression)) return &c;
    return nullptr;
}

void VideoDecompression(const FrameFormat& f, const uint8_t* source, uint8_t* destination,
                        uint16_t operation, uint32_t* sizeOut, uint32_t sourceSize,
                        uint32_t destinationSize) {
    switch (operation) {
    case DECOMP_FRAMESIZE: {
        uint16_t bytesPerPixel = uint16_t(uint16_t(f.bits + 7) / 8);
        *sizeOut = uint32_t(f.width) * uint32_t(f.height) * bytesPerPixel;
        break;
    }
    case DECOMP_FRAME:
        if (f.bits == 8)
            DecompressFrame8a(source, destination, uint16_t(f.width), uint16_t(f.height), f.stride, sourceSize,
                              destinationSize);
        else if (f.bits == 15 || f.bits == 16)
            DecompressFormatFrame16(f, source, destination, sourceSize, destinationSize);
        break;
    case DECOMP_END:
    default:
        break;
    }
}
