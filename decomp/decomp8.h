// Decoders of palettised frames into a bottom-up 8-bit buffer (rows padded to 4 bytes).
#pragma once
#include <cstdint>

// The 8-bit form of the 4x4 block codec: sourceSize bytes of codes into the frame buffer of
// destinationSize bytes, rows stride bytes apart. A grid that does not fit the buffer decodes
// nothing; decoding ends on a 0000h code, when the grid is exhausted, or before a code the source
// does not hold whole.
void DecompressFrame8a(const uint8_t* source, uint8_t* destination, uint16_t width,
                       uint16_t height, uint32_t stride, uint32_t sourceSize, uint32_t destinationSize);

// BMP RLE8: sourceSize bytes of codes into the buffer of bufferSize bytes, rows rowStride
// bytes apart. 0 after an end-of-bitmap code or when the codes end exactly at the buffer's
// end; otherwise (end - write position) modulo 65536, which is also what a stream that ends
// before its end-of-bitmap code gives.
uint16_t VideoRLEDecompression(const uint8_t* source, uint8_t* destination, uint16_t rowStride,
                               uint32_t bufferSize, uint32_t sourceSize);
