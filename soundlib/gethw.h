// The card's settings and the chip's version query.
#pragma once
#include <cstdint>

extern uint16_t ZVHWBaseIOAddr;   // base I/O port of the card, 220h by default
extern uint8_t TheIRQChannel;     // interrupt line, 7 by default
extern uint8_t TheDMAChannel;     // 8-bit DMA channel, 1 by default

// The version cache: the first and second answer of the version query (major * 256 + minor),
// FFFFh while the chip has not answered.
extern uint16_t _qmxversion[2];

// 1 in the high word and the second answer in the low word; 0 when no chip answered. Asks the
// chip at ZVHWBaseIOAddr only while the cache is empty.
uint32_t ZVGetQMXVersion();
// Reads the configuration (BLASTER or the ZPHX*.CFG file in the current directory), then
// returns what ZVGetQMXVersion returns.
uint32_t ZVGetHWVersion();
