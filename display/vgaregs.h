// Indexed VGA registers and the Cirrus Logic bank register.
#pragma once
#include <cstdint>

// Writes the low byte of index to port and returns the byte read from port + 1.
uint16_t ReadReg(uint16_t port, uint16_t index);
// Writes the low byte of index to port, then the low byte of value to port + 1.
void SetReg(uint16_t port, uint16_t index, uint16_t value);
// Bank routine of Cirrus Logic controllers: graphics controller register 9 = bank x 16 (4 KiB
// offset granules, so banks 0-15 cover the first MiB and higher banks wrap). The granule count
// is not used.
void CLSet64KPage(uint16_t bank, uint16_t granules);
