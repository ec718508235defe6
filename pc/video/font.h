// The adapter's built-in character set: 256 characters of 8 dots a row, in an 8x16 cell (text
// mode) and an 8x8 cell (the graphics-mode table INT 43h points at). Bit 7 is the leftmost dot.
#pragma once
#include <cstdint>

namespace pc {

const uint8_t* glyph8x16(uint8_t ch);   // 16 rows
const uint8_t* glyph8x8(uint8_t ch);    // 8 rows

} // namespace pc
