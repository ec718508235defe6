// Finding the card's base port.
#pragma once
#include <cstdint>

// The probe cache: the result of InitZVHardware, 0 while no probe has run.
extern uint32_t _probecache;

// Resets the chip at port and checks for its AAh answer; when found, ZVHWBaseIOAddr becomes
// port and the version is asked (unless cached). Non-zero when the card is there.
int16_t find_zph(uint16_t port);
// Tries the configured port, then 220h, 210h, 230h, 240h, 250h and 260h. The version result at
// the port found, or FFFFFFFFh when none answers. Runs once; later calls return the cached result.
uint32_t InitZVHardware();
