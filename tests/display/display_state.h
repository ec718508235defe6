// The display's globals back at their start-up values, for a fresh machine.
#pragma once
#include <cstring>

#include "display/video.h"

inline void resetDisplayState() {
    wVgaType = -1;
    wVideoPage = 0xFFFF;
    Set64KPageFunc = VesaPageNOP;
    wAddForNext64KPage = 0;
    std::memset(&mibInfo, 0, sizeof mibInfo);
    std::memset(&vibInfo, 0, sizeof vibInfo);
}
