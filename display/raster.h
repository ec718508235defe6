// Scan-line converters: one routine per pair of source and screen pixel format. Each writes
// count pixels from source to the screen through the A000h window, starting in the bank that the
// caller has mapped, and maps the next bank with Next64KPage whenever the line runs into the
// window's end.
#pragma once
#include <cstdint>

#include "pc/types.h"
#include "quorvel/base/stream.h"   // RasterFunc, the converter signature the stream record holds

// Straight copies: the boundary is tested once per line.
void Raster8to8(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB15toRGB15(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB16toRGB16(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB24toRGB24(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);

// Converting routines: the next bank is mapped after the unit that reaches the window's end, so
// a 24-bit pixel may be split across two banks.
void RasterRGB15toRGB16(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB15toRGB24(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB15toRGB8(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB16toRGB15(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB16toRGB24(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB16toRGB8(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB24toRGB16(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB24toRGB15(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
void RasterRGB24toRGB8(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table = nullptr);
// 8-bit sources: table holds 256 words (wColorTable: RGB15 or RGB16 screen values) ...
void RasterPal8toRGB15(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table);
// ... or 256 entries of red, green, blue bytes (ctColorTable), written blue, green, red.
void RasterPal8toRGB24(const uint8_t* source, pc::FarPtr destination, uint16_t count, const void* table);

// The converter from a source of sourceBits to a screen of screenBits (low 8 bits of each).
RasterFunc GetRasterFunc(uint16_t sourceBits, uint16_t screenBits);

// The lines of a picture that lie in one bank, asked of the window once: while a span is open,
// a converter whose line lies wholly in bytes [first, end) of the A000h window, with the bank
// that was mapped at the opening still mapped, writes it through the host pointer the opening
// got, for which the window marked all those bytes written. Any other line goes the usual way
// and closes the span: past it an interrupt point may have come (a bank mapped, a staged
// write), after which the window's marks no longer cover writes through the pointer. So the
// opener draws only lines of the span, or lines after which it opens a new one, and closes the
// span before anything else runs.
// Opens the span over [first, end) (end <= 10000h) of the bank mapped now: 1, or 0 (and no
// span open) when the window gives no host pointer for it all.
int16_t OpenRasterSpan(uint32_t first, uint32_t end);
void CloseRasterSpan();
