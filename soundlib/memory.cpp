// DOS memory (INT 21h, 48h and 49h): the DMA buffer must lie in real-mode memory, where the DMA
// controller reaches it by physical address.
#include "soundlib/memory.h"

#include "pc/pc.h"

pc::FarPtr _memmalloc(uint32_t size) {
    uint32_t paragraphs = size / 16 + 1;
    if (paragraphs > 0xFFFF) return {};
    uint16_t segment = 0;
    if (pc::dosAllocMem(uint16_t(paragraphs), &segment) != 0) return {};
    return pc::FarPtr(segment, 0);
}

void _memfree(pc::FarPtr pointer) {
    if (!pointer.isNull()) pc::dosFreeMem(pointer.seg);
}
