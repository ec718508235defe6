// The chip's version query, and the card's settings it is asked with (read by config).
#pragma once
#include <cstdint>

#include "soundlib/config.h"

// The version cache: the first and second answer of the version query (major * 256 + minor),
// FFFFh while the chip has not answered.
extern uint16_t _qmxversion[2];

// 1 in the high word and the second answer in the low word; 0 when no chip answered. Asks the
// chip at ZVHWBaseIOAddr only while the cache is empty.
uint32_t ZVGetQMXVersion();
// Reads the configuration (BLASTER or the ZPHX*.CFG file in the current directory), then
// returns what ZVGetQMXVersion returns.
uint32_t ZVGetHWVersion();
