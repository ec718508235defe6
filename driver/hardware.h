// The Kinovex card as the driver drives it: the register protocol, the card's configuration and
// its size registers, the card's memory window and the assembly of pictures in slices. The
// bring-up and the interrupt handler that drive it are in driver/interrupt.h.
#pragma once
#include <cstdint>

#include "win16/kernel.h"

// The card's configuration: header words, then the register image, which is also the shadow of
// every register write.
struct KXCONFIGBUF {
    uint16_t wPortBase;
    uint16_t wMemSegment;
    uint16_t wInterrupt;
    uint8_t bRegs[64];
};
extern KXCONFIGBUF KXConfigBuf;

// Capture geometry: slices per frame (the slice to take next, the card's own picture values and
// the capture flags are in driver/state.h).
extern uint16_t wSlicesPerFrame;

// Card registers named by the dialogs.
constexpr uint8_t KXREG_VERTSTART = 0x16;
constexpr uint8_t KXREG_HORZSTART = 0x20;
constexpr uint8_t KXREG_HUE = 0x26;
constexpr uint8_t KXREG_RED = 0x27;
constexpr uint8_t KXREG_GREEN = 0x28;
constexpr uint8_t KXREG_BLUE = 0x29;
constexpr uint8_t KXREG_CONTRAST = 0x2A;
constexpr uint8_t KXREG_COLOR = 0x2C;
constexpr uint8_t KXREG_INPUT = 0x2E;

// The register write: waits until the card accepts it, writes, and keeps the value in the
// shadow. Nothing happens without a port base.
void WriteKinovex(uint8_t reg, uint8_t value);
// The shadow's value of a register.
uint8_t ReadKinovex(uint8_t reg);
// A register read from the card itself.
uint8_t ReadKinovexRegister(uint8_t reg);
// Selects composite (0) or S-video (1); the other bits of register 2Eh stay.
void KinovexSetVideoCableFormat(uint16_t input);
// Register write of a 0-63 picture value, times 4.
void WritePictureRegister(uint8_t reg, uint16_t value);

int ProbeKinovex();
void SetSizeRegisters();
void BuildDriverConfig();
void WriteAllRegisters();
void ReprogramRegisters();
void MapCardWindow(uint16_t segment);
// True when the whole card window can be read.
bool CardWindowReadable();
// True when the card gives its scan lines through the window at the configured segment.
bool CardAnswersInWindow();
// True when the card's interrupt reached the handler since the count was countBefore.
bool CardInterruptArrived(uint32_t countBefore);
// True when the frame is complete after this slice.
bool CaptureSlice();
