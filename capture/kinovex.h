// Capture card control: the capture settings, the card's register protocol, its configuration
// and initialisation, the capture interrupt and the transfer of captured frames.
#pragma once
#include <cstdint>

#include "pc/types.h"

// ---- Settings ([video] section of the INI file, then the KINOVEX variable) ------------------
extern uint16_t nKinovexAddress;     // port base; 0 = not configured
extern uint16_t nKinovexInterrupt;   // interrupt line; 0 = not configured
extern uint16_t nKinovexSegment;     // memory window segment; 0 = not configured
extern uint16_t wKinovexInput;       // 0 composite, 1 S-video
extern uint16_t wKinovexFrameRate;   // recording frames per second
extern uint16_t wHue;                // above FFh: no picture settings given
extern uint16_t wColor, wContrast, wRed, wGreen, wBlue, wHorzStart, wTracking, wBurst;
extern uint16_t wKinovexXRes, wKinovexYRes;
extern pc::FarPtr pKXBuffer;         // the card's memory window
extern char* zKinovex;               // copy of the KINOVEX variable, split in place

constexpr uint16_t kKinovexDefaultFrameRate = 15;

// 1 when port base, window segment and interrupt line are all known, else 0.
uint16_t GetKinovexSettings(const char* programPath);

// ---- Registers and configuration ------------------------------------------------------------
struct KinovexConfig {
    uint16_t wPortBase;
    uint16_t wSegment;
    uint16_t wInterrupt;
    uint8_t bRegs[64];               // register image; the global one is also the shadow
};
extern KinovexConfig KXConfigBuf;

// Polls of the status port for "the card accepts a register write" before writing anyway.
constexpr uint32_t kWriteReadyPolls = 4096;
// Polls for a register read and for the card after reset.
constexpr uint32_t kProbePolls = 4096;
// Polls for a scan line.
constexpr uint32_t kLinePolls = 65536;

void WriteKinovex(uint8_t reg, uint8_t value);
uint8_t ReadKinovex(uint8_t reg);
void KinovexSetConfigBuf(KinovexConfig* buffer, uint16_t width);
// 0, or 0xFFFF when there is no port base or no card answers.
uint16_t Kinovex_Init(KinovexConfig* buffer);
void KinovexSetVideoCableFormat(uint16_t input);

// ---- Interrupts and frames ------------------------------------------------------------------
extern volatile uint32_t dKinovexIntCount;    // card interrupts since KinovexIRQEnable
extern volatile uint32_t dPrevIntCount;       // dKinovexIntCount at the last frame copied
extern volatile uint32_t dKinovexDropCount;   // card frames passed uncopied before the current one
extern volatile uint16_t wKinovexFrameReq;    // 1: the front end wants the next frame
extern volatile uint16_t wKinovexBuffValid;   // 1: pKinovexBuff holds a complete frame
extern volatile uint16_t wIntCount;           // 1 while the frame copy runs
extern uint8_t* pKinovexBuff;                 // 160 x 120 RGB 5-5-5 words, rows bottom-up
// The last copy: 1 when the buffer holds one whole field; the fields the card stored while it ran.
extern uint16_t wKinovexCopyWhole;
extern uint16_t wKinovexCopyFields;
extern pc::FarPtr pOldVector;
extern uint16_t wKinovexIntNum;

constexpr uint32_t kKinovexFrameBytes = 38400;

void KinovexIRQEnable();
void KinovexIRQDisable();
void KinovexIRQClear();
// 1 when the card's interrupt reached its handler since KinovexIRQEnable (awaited a short while).
uint16_t KinovexIRQCheck();
void SetInterruptVector(uint16_t irq, pc::FarPtr handler);
uint8_t SetInterruptMask(uint16_t irq, uint16_t enable);
void DeviceISR();
void KinovexISR();
uint16_t CopyKinovex2Buff(pc::FarPtr window, uint8_t* buffer, uint16_t pixelsPerLine, uint16_t lines, uint16_t port);
void KinovexClose();
