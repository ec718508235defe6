// The decompression entry for the 4x4 block codec, in its 8-bit and 16-bit forms.
#pragma once
#include <cstdint>

struct MovieHandle;

// Operations of VideoDecompression.
constexpr uint16_t DECOMP_FRAMESIZE = 1; // decoded frame size in bytes into *sizeOut
constexpr uint16_t DECOMP_FRAME = 2;     // decode one frame from source into destination
constexpr uint16_t DECOMP_END = 4;      // accepted, does nothing

// Reads only the handle's bitmap header. Operation 1 writes biWidth x biHeight x bytes per
// pixel (32-bit, fields as they stand) to *sizeOut. Operation 2 decodes the frame of
// sourceSize bytes at source into the frame buffer of destinationSize bytes at destination,
// by biBitCount: 8 bottom row first, 15 and 16 top row first; other bit counts are left
// alone. The decoders stop where the source ends and write nothing outside the buffer: a
// header whose geometry does not fit the buffer decodes nothing.
void VideoDecompression(MovieHandle* handle, const uint8_t* source, uint8_t* destination,
                        uint16_t operation, uint32_t* sizeOut, uint32_t sourceSize,
                        uint32_t destinationSize);
