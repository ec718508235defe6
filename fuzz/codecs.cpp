// Every decoder of the codec table, through its row as the player calls it. Input: the bitmap's
// compression code (32 bits), its bit count (16 bits), width and height (16 bits each), the
// frame buffer's size (32 bits, at most 256 KiB), then the frame's bytes. The buffer is exactly
// that size, so that any write past it is seen.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decomp/dcmp.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const VideoCodec* codec = FindCompression(in.u32());
    uint16_t bits = in.u16();
    FrameFormat f{};
    f.width = in.u16();
    f.height = in.u16();
    uint32_t frameBytes = in.u32() % (1u << 18);
    if (!codec || !codec->decode) return 0;
    if (codec->sixteenIs555 && bits == 16) bits = 15;
    if (!codec->depths.has(bits)) return 0;   // refused by the open
    // The rows the player gives a decoder: the width rounded up to a multiple of 4 pixels.
    f.bits = bits;
    f.stride = ((uint32_t(f.width) + 3) & ~3u) * ((bits + 7u) / 8u);
    (void)codec->frameBytes(f);   // the size query, as the open makes it
    std::vector<uint8_t> codes(in.rest(), in.rest() + in.left());   // exactly the source's bytes
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(frameBytes ? frameBytes : 1));
    std::memset(frame, 0x5A, frameBytes);
    codec->decode(f, codes.data(), uint32_t(codes.size()), frame, frameBytes);
    // Twice: the second frame decodes over the first, as playback does.
    codec->decode(f, codes.data(), uint32_t(codes.size()), frame, frameBytes);
    std::free(frame);
    return 0;
}
