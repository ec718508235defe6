// The two configuration sources of the card: the BLASTER variable and the ZPHX*.CFG file, whose
// name carries the settings (ZPHX271.CFG: base 2x0h with x = 2, line 7, channel 1).
#pragma once
#include <cstdint>

// The card's settings, as BLASTER or the configuration file give them.
extern uint16_t ZVHWBaseIOAddr;   // base I/O port of the card, 220h by default
extern uint8_t TheIRQChannel;     // interrupt line, 7 by default
extern uint8_t TheDMAChannel;     // 8-bit DMA channel, 1 by default

// Reads BLASTER ("A220 I7 D1", any case, other tokens skipped) into the settings. Non-zero
// when the variable is defined (also when it sets nothing), else 0.
int16_t CheckEnv();
// -1 when the settings came from BLASTER or from a configuration file found beside path
// ("." for the current directory), 0 when neither exists.
int16_t FindConfig(const char* path);
// Writes the configuration file for irq and base beside path and marks it read-only. 0 on
// success, else a DOS error code (or -1 when the file cannot be created).
int16_t SaveConfig(const char* path, uint8_t irq, uint16_t base);
