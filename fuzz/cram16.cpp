// The 16-bit block codec decoder, through the decompression entry (fuzz/blockcodec.h).
#include "fuzz/blockcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::decodeBlockFrame(data, size, 15);
    return 0;
}
