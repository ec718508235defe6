// The driver's state that its parts share: the module and its channels, the settings in use, the
// card's own picture values, the capture flags the interrupt handler and the message handlers
// share, and the capture size with the staging buffer. Each global is defined by the file that
// owns it (kinovex.cpp, settings.cpp, hardware.cpp, format.cpp); this header includes nothing of
// the driver's own, so that every part can read it without reaching the others' calls.
#pragma once
#include <cstdint>

#include "win16/kernel.h"
#include "win16/user.h"

// ---- the module and its channels (kinovex.cpp) ---------------------------------------------

extern HINSTANCE hModuleInstance;
// Channels open, of every type together.
extern uint16_t wChannelsOpen;
// The VIDEO_IN channel's source rectangle and the VIDEO_EXTERNALIN channel's destination.
extern RECT rcSourceRect, rcDestRect;

// ---- the settings in use (settings.cpp) ----------------------------------------------------

// The hardware values the card code uses.
extern uint16_t wPortBase;
extern uint8_t bInterrupt;
extern uint16_t wMemoryBase;

// The picture and format settings; the six picture values are on a 0-63 scale.
extern uint16_t wHue, wColor, wContrast, wRed, wGreen, wBlue;
extern uint16_t wVideoCable;    // 0 composite, 1 S-video
extern uint16_t wSizeGran;      // capture width / 80
extern uint16_t wVideoFormat;   // 0 8-bit palettised, 1 RGB 5-5-5, 2 RGB 24
extern uint16_t wHorzStart;
extern uint16_t wVertStart;     // the current vertical start, changed live by the source dialog

// ---- the card and the capture flags (hardware.cpp) -----------------------------------------

// The card's own picture values after its reset, on the 0-63 scale, and its own 2Bh and 2Dh.
extern uint8_t bOwnHue, bOwnRed, bOwnGreen, bOwnBlue, bOwnContrast, bOwnColor;
extern uint8_t bOwnTracking, bOwnBurst;

// The slice to take next.
extern uint16_t wSliceIndex;

// Capture state shared by the interrupt handler and the message handlers.
extern uint32_t dInterruptCount;
extern uint16_t wFrameRequest;    // a single frame is wanted
extern uint16_t wFrameComplete;   // the staging buffer holds a whole picture
extern uint16_t wStreamActive;

// ---- the capture size and the staging buffer (format.cpp) ----------------------------------

extern uint16_t wCaptureWidth, wCaptureHeight;

// The staging buffer the interrupt handler assembles pictures in: RGB 5-5-5 pixels, rows
// bottom-up, wCaptureWidth pixels a row.
extern uint8_t* pStagingBuffer;
extern uint32_t dStagingBytes;
// Its size for a picture: the 80-pixel width arrives as 160-pixel rows, halved in place.
constexpr uint32_t StagingBytesFor(uint32_t width, uint32_t height) {
    return (width > 160 ? width : 160) * height * 2;
}
