// DOS memory for the library's buffer and part descriptors.
#pragma once
#include <cstdint>

#include "pc/types.h"

// Allocates size / 16 + 1 paragraphs from DOS; segment:0, or null when DOS refuses.
pc::FarPtr _memmalloc(uint32_t size);
// Gives the block at pointer's segment back to DOS (null is ignored).
void _memfree(pc::FarPtr pointer);
