// Copies between the program's blocks and real-mode memory, in increasing address order. Each
// returns the destination advanced by count (a far pointer advances its offset only).
#pragma once
#include <cstdint>

#include "pc/types.h"

pc::FarPtr _rfmemcpy(pc::FarPtr dest, const uint8_t* source, uint32_t count);
uint8_t* _rfmemcpy(uint8_t* dest, pc::FarPtr source, uint32_t count);
// Fills count bytes at dest with value.
pc::FarPtr _rfmemset(pc::FarPtr dest, uint8_t value, uint32_t count);
