// The engine's hardware routines: the DMA controller, the chip's transfer set-up and halt, the
// interrupt vector and the interrupt handler.
#pragma once
#include <cstdint>

// The reentrancy counter beside the handler: FFh when idle.
extern volatile uint8_t _intreentry;

void LoadDMA();
void SetupPCMDMAIO();
int16_t StopTheQMX();   // -1 halted (now or already), 0 nothing was running
void KillDMA();
uint16_t _getirqoffset(uint8_t line);   // the line's vector's address in the table
void _loadirqvector();
void _unloadirqvector();
void OurIntVector();
