// The block codec targets' input: width (16 bits), height (16 bits), the frame buffer's size
// (32 bits, at most 256 KiB), then the codes. The frame buffer is exactly that size, so that any
// write past it is seen.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decomp/dcmp.h"
#include "fuzz/support.h"

namespace fuzz {

inline void decodeBlockFrame(const uint8_t* data, size_t size, uint16_t bits) {
    Input in(data, size);
    FrameFormat f{};
    f.width = in.u16();
    f.height = in.u16();
    f.bits = bits;
    // The rows the player gives the block codec: a multiple of 4 bytes, two bytes a pixel at 15 bits.
    f.stride = bits == 8 ? (uint32_t(f.width) + 3) & ~3u : 2 * uint32_t(f.width);
    uint32_t frameBytes = in.u32() % (1u << 18);
    uint32_t reported = 0;
    VideoDecompression(f, nullptr, nullptr, DECOMP_FRAMESIZE, &reported, 0, 0);
    std::vector<uint8_t> codes(in.rest(), in.rest() + in.left());   // exactly the source's bytes
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(frameBytes ? frameBytes : 1));
    std::memset(frame, 0x5A, frameBytes);
    VideoDecompression(f, codes.data(), frame, DECOMP_FRAME, nullptr, uint32_t(codes.size()), frameBytes);
    // Twice: the second frame decodes over the first, as playback does.
    VideoDecompression(f, codes.data(), frame, DECOMP_FRAME, nullptr, uint32_t(codes.size()), frameBytes);
    std::free(frame);
}

} // namespace fuzz
