// Video decompression: the table of codecs, a row per codec, and the decompression entry of the
// 4x4 block codec in its 8-bit and 16-bit forms. The decoders know nothing of movies: they take
// the frame's width, height, depth and row stride.
#pragma once
#include <cstdint>

// A frame as a decoder writes it: width x height pixels of bits each (the bitmap header's
// fields as they stand), rows stride bytes apart in the frame buffer.
struct FrameFormat {
    int32_t width;
    int32_t height;
    uint16_t bits;
    uint32_t stride;
};

// ---- The codecs ----------------------------------------------------------------------------
// Up to four codes: four-character codes, or bit counts.
struct CodeSet {
    uint32_t code[4];
    uint8_t count;
    constexpr bool has(uint32_t c) const {
        for (uint8_t i = 0; i < count; ++i)
            if (code[i] == c) return true;
        return false;
    }
};

// One codec: how its frames are named in a movie, which depths it plays, how large its frame
// buffer is and how a frame is decoded. A movie's codec is the row whose handler codes hold the
// stream's handler code; failing that, the row whose compression codes hold the bitmap's
// compression; failing that, plain frames.
struct VideoCodec {
    const char* name;
    CodeSet handlers;        // stream handler codes (fccHandler) that name the codec
    CodeSet compressions;    // bitmap compression codes (biCompression) that name it
    bool sixteenIs555;       // a 16-bit count of this compression means 5-5-5 pixels (taken as 15)
    CodeSet depths;          // bit counts played
    CodeSet topDownDepths;   // bit counts whose decoded rows come top row first
    // Bytes of the frame buffer the decoder writes; null for frames shown as the file stores
    // them, straight from the read buffer.
    uint32_t (*frameBytes)(const FrameFormat& format);
    // Decodes sourceSize bytes at source into the frame buffer of frameSize bytes; null for
    // frames shown as read.
    void (*decode)(const FrameFormat& format, const uint8_t* source, uint32_t sourceSize, uint8_t* frame,
                   uint32_t frameSize);
};

extern const VideoCodec kVideoCodecs[];
extern const uint32_t kVideoCodecCount;
// The codec of a stream (see VideoCodec); never null.
const VideoCodec* FindVideoCodec(uint32_t handler, uint32_t compression);
// The codec whose compression codes hold compression; null when no codec takes it.
const VideoCodec* FindCompression(uint32_t compression);

// ---- The 4x4 block codec -------------------------------------------------------------------
// Operations of VideoDecompression.
constexpr uint16_t DECOMP_FRAMESIZE = 1; // decoded frame size in bytes into *sizeOut
constexpr uint16_t DECOMP_FRAME = 2;     // decode one frame from source into destination
constexpr uint16_t DECOMP_END = 4;      // accepted, does nothing

// Operation 1 writes width x height x bytes per pixel (32-bit, fields as they stand) to
// *sizeOut. Operation 2 decodes the frame of sourceSize bytes at source into the frame buffer of
// destinationSize bytes at destination, by bits: 8 bottom row first, 15 and 16 top row first,
// rows stride bytes apart; other bit counts are left alone. The decoders stop where the source
// ends and write nothing outside the buffer: a geometry that does not fit the buffer decodes
// nothing.
void VideoDecompression(const FrameFormat& format, const uint8_t* source, uint8_t* destination,
                        uint16_t operation, uint32_t* sizeOut, uint32_t sourceSize,
                        uint32_t destinationSize);
