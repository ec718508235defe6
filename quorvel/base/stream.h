// The stream records of a movie: what the engine reads from the file about its video and its
// sound, and the drawing fields the display fills in for the video. The display draws from the
// video record alone; the engine's handle holds one of each.
#pragma once
#include <cstdint>

#include "pc/types.h"
#include "quorvel/base/riff.h"

// A scan-line converter from the frame's pixels to the screen's; the palette converters take
// their colour table as the last argument, the others ignore it.
using RasterFunc = void (*)(const uint8_t* source, pc::FarPtr destination, uint16_t count,
                            const void* table);

struct VideoStream {
    uint16_t wChunkID;
    AVIStreamHeader strh;
    BITMAPINFOHEADER* pFormat;       // header and colour table, owned by the handle
    uint32_t wIndexCount;            // 32-bit: a stream may hold more than 65 535 frames
    uint32_t* pdOffsets;
    uint32_t* pdSizes;
    uint16_t* pwFlags;
    uint16_t wXPos, wYPos;           // filled by the display
    RasterFunc pRasterFunc;
    uint8_t bScreenBytes;
    int32_t dRowDirection;           // -1 rows bottom-up, 1 top-down
    uint16_t wRowBytes;
    uint32_t dPictureWidth;          // pixels of a row as the file gives them: biWidth is rounded
                                     // up to a multiple of 4 for the decoders and the placement
    uint32_t dFrameWidth;            // pixels of a row in the frame buffer, set by the engine from
                                     // the codec: biWidth for decoded frames; 0 for the picture's
                                     // own width (frames shown as the file stores them)
};

struct AudioStream {
    uint16_t wChunkID;
    uint16_t wPresent;
    AVIStreamHeader strh;
    PCMWAVEFORMAT wfFormat;
};

// The palette work table: 256 entries of red, green, blue. The engine loads a movie's palette
// through it, the background picture its colours.
extern uint8_t ctColorTable[256][3];
