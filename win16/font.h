// The dialog manager's built-in font: the 8-point sans serif of the dialog templates at 96 dots
// an inch, 13 rows high with its baseline below row 10, drawn regular or bold.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace win16 {

constexpr int kHeight = 13;      // the cell: leading, ascent and descent
constexpr int kAscent = 11;      // rows above the baseline

int charAdvance(char c, bool bold);
int textWidth(const std::string& text, bool bold);
int averageCharWidth();          // rounded average advance of the letters
// The width of a text as drawn: with prefixes, '&' marks the next character ("&&" is one '&').
int visibleWidth(const std::string& text, bool prefix = true, bool bold = true);
// Breaks a text into lines no wider than width (bold) at spaces, and at line feeds.
std::vector<std::string> wrapText(const std::string& text, int width, bool prefix = true);

// Draws one character with its cell's top left at (x, y), inside the clip rectangle.
void drawChar(uint32_t* pixels, int stride, int width, int height, int x, int y, char c, uint32_t color,
              bool bold, int clipLeft, int clipTop, int clipRight, int clipBottom);

} // namespace win16
