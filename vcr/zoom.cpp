// The zoom key. Each step's save area comes from the heap and is given back when the step is
// undone; the screen description's resolution follows the magnified screen while zoomed.
#include "vcr/zoom.h"

#include "display/video.h"
#include "quorvel/quorvel.h"

uint8_t bZoomLevel = 0;
uint8_t bZoomDepth = 1;
uint8_t* pZoom[4];

// The screen's resolution before the first step, put back when the last one is undone, so that
// whatever reads the screen description afterwards sees the real screen again.
static uint16_t wUnzoomedXRes, wUnzoomedYRes;

static void ZoomStep(uint16_t xRes, uint16_t yRes) {
    pZoom[bZoomLevel] = static_cast<uint8_t*>(MemAlloc(ZoomSaveSize()));
    ZoomIn(pZoom[bZoomLevel]);
    ++bZoomLevel;
    bZoomDepth = uint8_t(bZoomDepth * 2);
    mibInfo.XResolution = xRes;
    mibInfo.YResolution = yRes;
}

void ZoomFullyOut() {
    bool undone = bZoomLevel > 0;
    while (bZoomLevel > 0) {
        --bZoomLevel;
        ZoomOut(pZoom[bZoomLevel]);
        MemFree(pZoom[bZoomLevel]);
        pZoom[bZoomLevel] = nullptr;
        bZoomDepth = uint8_t(bZoomDepth / 2);
    }
    if (undone) {
        mibInfo.XResolution = wUnzoomedXRes;
        mibInfo.YResolution = wUnzoomedYRes;
    }
    Pan(0, 0);
}

void ZoomToggle(MovieHandle* handle, bool centre) {
    if (wVgaType != 2) return;
    if (bZoomLevel != 0) {
        ZoomFullyOut();
        return;
    }
    const VideoStream& v = handle->videoStream;
    int32_t width = v.pFormat->biWidth, height = v.pFormat->biHeight;
    wUnzoomedXRes = mibInfo.XResolution;
    wUnzoomedYRes = mibInfo.YResolution;
    if (width <= 320) {
        ZoomStep(320, 240);
        if (width <= 160) ZoomStep(160, 120);
    }
    if (!centre) {
        Pan(v.wXPos, v.wYPos);
        return;
    }
    // The picture's corner less half the room around it on the magnified screen. The room is a
    // signed difference, so that a picture larger than the screen moves the other way.
    int32_t roomX = int32_t(mibInfo.XResolution) - width, roomY = int32_t(mibInfo.YResolution) - height;
    Pan(uint16_t(int16_t(v.wXPos) - roomX / 2), uint16_t(int16_t(v.wYPos) - roomY / 2));
}
