// The BMP RLE8 decoder. Input: the row stride (16 bits), the frame buffer's size (32 bits, at
// most 256 KiB), then the codes; the buffer is exactly that size.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decomp/decomp8.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    uint16_t stride = in.u16();
    uint32_t frameBytes = in.u32() % (1u << 18);
    std::vector<uint8_t> codes(in.rest(), in.rest() + in.left());
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(frameBytes ? frameBytes : 1));
    std::memset(frame, 0, frameBytes);
    VideoRLEDecompression(codes.data(), frame, stride, frameBytes, uint32_t(codes.size()));
    std::free(frame);
    return 0;
}
