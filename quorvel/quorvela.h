// The engine's low-level helpers: the timer-tick counter and the CD-ROM drive check.
#pragma once
#include <cstdint>

// INT 1Ch handler: counts dClockCount and passes control to the previous handler.
void ClockISR();
// Non-zero when the drive (its letter, either case) is a CD-ROM drive.
int16_t IsCDROM(char driveLetter);
