// Puts the capture module's globals back to their values at program start.
#pragma once
#include <cstring>

#include "capture/kinovex.h"

// Overwrites the capture globals so that one test's settings and counters don't reach the next. It
// frees and unhooks nothing: release pKinovexBuff and restore a hooked vector first, or the
// pointers to them are lost.
inline void resetKinovexState() {
    nKinovexAddress = nKinovexInterrupt = nKinovexSegment = wKinovexInput = 0;
    wKinovexFrameRate = kKinovexDefaultFrameRate;
    wHue = 0xFFFF;
    wColor = wContrast = wRed = wGreen = wBlue = wTracking = wBurst = 0;
    wHorzStart = 0x30;
    wKinovexXRes = 160;
    wKinovexYRes = 120;
    pKXBuffer = pc::FarPtr();
    std::memset(&KXConfigBuf, 0, sizeof KXConfigBuf);
    dKinovexIntCount = 0;
    dPrevIntCount = 0;
    dKinovexDropCount = 0;
    wKinovexFrameReq = 0;
    wKinovexBuffValid = 0;
    wIntCount = 0;
    pKinovexBuff = nullptr;
    pOldVector = pc::FarPtr();
    wKinovexIntNum = 0;
}
