// The BIOS: data area, vector table defaults, timer tick (INT 08h then INT 1Ch), keyboard
// services (INT 16h), equipment (INT 11h), tick count (INT 1Ah) and the CD-ROM extensions'
// drive check (INT 2Fh, AX = 150Bh).
#pragma once
#include <cstdint>

namespace pc {

class Machine;

// BIOS data area addresses the programs read.
constexpr uint32_t kBdaEquipment = 0x410;   // 0040:0010, equipment word
constexpr uint32_t kBdaVideoArea = 0x449;   // 0040:0049, 30 bytes of video state
constexpr uint32_t kBdaRows = 0x484;        // 0040:0084, 7 bytes of EGA/VGA state
constexpr uint32_t kBdaEgaInfo = 0x487;     // 0040:0087, EGA/VGA mode-options byte
constexpr uint32_t kBdaTicks = 0x46C;       // 0040:006C, ticks since midnight
constexpr uint32_t kBdaMidnight = 0x470;    // 0040:0070

// The tick period: 65 536 cycles of the 1 193 182 Hz timer input.
constexpr uint64_t tickTime(uint64_t n) {
    return uint64_t((unsigned __int128)n * 65536u * 1000000000u / 1193182u);
}

void installBios(Machine& m);

// The CD-ROM drive's number (D: = 3).
constexpr uint16_t kCdromDrive = 3;

} // namespace pc
