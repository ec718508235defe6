// Byte-wide access to the sound card's command processor (the QMX).
#pragma once
#include <cstdint>

// Waits (bounded) until the chip can take a byte at base+0Ch, then writes it there.
void QMX_out(uint16_t base, uint8_t value);
// Waits (bounded) until an answer is flagged at base+0Eh, then reads it from base+0Ah.
uint8_t QMX_in(uint16_t base);

// The same for callers outside the library.
void cQMX_out(uint16_t base, uint8_t value);
uint16_t cQMX_in(uint16_t base);
