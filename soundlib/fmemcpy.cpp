// Block moves into and out of real-mode memory: straight into RAM where the memory allows it,
// else through the machine's memory accessors.
#include "soundlib/fmemcpy.h"

#include <cstring>

#include "pc/pc.h"

pc::FarPtr _rfmemcpy(pc::FarPtr dest, const uint8_t* source, uint32_t count) {
    if (count == 0) return dest;
    if (uint8_t* host = pc::farToHost(dest, count, true))
        std::memcpy(host, source, count);
    else
        pc::writeFar(dest, source, count);
    return pc::FarPtr(dest.seg, uint16_t(dest.off + count));
}

uint8_t* _rfmemcpy(uint8_t* dest, pc::FarPtr source, uint32_t count) {
    if (count == 0) return dest;
    if (const uint8_t* host = pc::farToHost(source, count, false))
        std::memcpy(dest, host, count);
    else
        pc::readFar(source, dest, count);
    return dest + count;
}

pc::FarPtr _rfmemset(pc::FarPtr dest, uint8_t value, uint32_t count) {
    if (count == 0) return dest;
    if (uint8_t* host = pc::farToHost(dest, count, true)) {
        std::memset(host, value, count);
    } else {
        for (uint32_t i = 0; i < count; ++i) pc::poke8(pc::FarPtr(dest.seg, uint16_t(dest.off + i)), value);
    }
    return pc::FarPtr(dest.seg, uint16_t(dest.off + count));
}
