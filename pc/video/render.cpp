// The picture as a monitor shows it. The monitor locked to the timing of the mode set last and
// keeps the picture's size; what it shows follows the registers: the displayed characters of
// a line against its total (a line of half the characters at half the clock fills the same
// width with pixels twice as wide), the scan lines each row is repeated (maximum scan line,
// double scan, interlace), the start address, the offset (line pitch) and the pixel panning,
// the attribute palette and the DAC, the hidden DAC's pixel format. The picture is black while
// the palette is disconnected (attribute index bit 5 clear), the screen is switched off, or
// the line rate is out of the monitor's range.
#include <algorithm>

#include "pc/video/adapter.h"
#include "pc/video/font.h"

namespace pc {
namespace {

inline uint32_t expand6(uint8_t v) { return uint32_t(v << 2 | v >> 4); }
inline uint32_t expand5(uint32_t v) { return v << 3 | v >> 2; }

void prepare(Picture& out, int w, int h) {
    if (out.width != w || out.height != h || out.pixels.size() != size_t(w) * size_t(h)) out.resize(w, h);
}

// Maps output columns and rows to video memory columns and rows.
struct Mapping {
    std::vector<int32_t> column;   // memory pixel (or dot) of each output column, -1 for none
    bool identity = true;
    int rowNum = 1, rowDen = 1;    // memory row = output row * rowNum / rowDen
};

} // namespace

uint32_t VideoAdapter::dacColour(uint8_t index) const {
    const uint8_t* c = &dac[size_t(index & pixelMask) * 3];
    return expand6(c[0]) << 16 | expand6(c[1]) << 8 | expand6(c[2]);
}

uint32_t VideoAdapter::startAddress() const {
    uint32_t start = uint32_t(crtc[0x0C]) << 8 | crtc[0x0D];
    start |= uint32_t(crtc[0x1B] & 0x01) << 16 | uint32_t(crtc[0x1B] & 0x04) << 15 |
             uint32_t(crtc[0x1B] & 0x08) << 15 | uint32_t(crtc[0x1D] & 0x80) << 12;
    uint32_t unit = (crtc[0x14] & 0x40) ? 4 : (crtc[0x17] & 0x40) ? 1 : 2;
    return start * unit;
}

uint32_t VideoAdapter::pitch() const {
    uint32_t offset = crtc[0x13] | uint32_t(crtc[0x1B] & 0x10) << 4;
    uint32_t unit = (crtc[0x14] & 0x40) ? 4 : (crtc[0x17] & 0x40) ? 1 : 2;
    return offset * 2 * unit;
}

void VideoAdapter::render(Picture& out) const {
    prepare(out, nominalWidth_, nominalHeight_);
    bool blank = !(attrIndex & 0x20) || (seq[1] & 0x20) || !inSync();
    if (blank) {
        std::fill(out.pixels.begin(), out.pixels.end(), 0);
        return;
    }
    if (mode_ == Mode::Text)
        renderText(out);
    else
        renderGraphics(out);
}

namespace {

Mapping mapping(const VideoAdapter& a, int outWidth, int pixelsPerChar, int nominalActive, int nominalTotal,
                int nominalRowFactor, bool text, bool cirrus) {
    Mapping mp;
    int active = a.crtc[1] + 1, total = a.crtc[0] + 5;
    int shown = active * pixelsPerChar;
    uint64_t num = uint64_t(shown) * uint64_t(nominalActive) * uint64_t(total);
    uint64_t den = uint64_t(outWidth) * uint64_t(nominalTotal) * uint64_t(active);
    mp.column.resize(size_t(outWidth));
    for (int x = 0; x < outWidth; ++x) {
        uint64_t mx = uint64_t(x) * num / den;
        mp.column[size_t(x)] = mx < uint64_t(shown) ? int32_t(mx) : -1;
        if (mp.column[size_t(x)] != x) mp.identity = false;
    }
    uint8_t ms = a.crtc[9];
    int repeat = (text ? 1 : (ms & 0x1F) + 1) * ((ms & 0x80) ? 2 : 1);
    bool interlaced = cirrus && (a.crtc[0x1A] & 1);
    mp.rowNum = nominalRowFactor;
    mp.rowDen = repeat * (interlaced ? 1 : 2);
    if (mp.rowNum != mp.rowDen) mp.identity = false;
    return mp;
}

} // namespace

void VideoAdapter::renderGraphics(Picture& out) const {
    bool cirrus = kind_ == AdapterKind::Cirrus;
    int bits = mode_ == Mode::Vga256 ? 8 : vesa_->bits;
    if (cirrus && (bits == 15 || bits == 16)) bits = (hiddenDac & 0x0F) == 0 ? 15 : 16;
    uint32_t bpp = (bits + 7) / 8;
    int perChar = mode_ == Mode::Vga256 ? 4 : 8;
    Mapping mp = mapping(*this, out.width, perChar, nominalActive_, nominalTotal_, nominalRowFactor_, false, cirrus);

    uint32_t pan = mode_ == Mode::Vga256 ? (attr[0x13] & 7) >> 1 : attr[0x13] & 3;
    uint32_t start = startAddress() + pan, rowBytes = pitch();
    const size_t size = vram.size();
    const uint8_t* mem = vram.data();
    uint32_t lut[256], lo[256], hi[256];
    if (bits == 8)
        for (int i = 0; i < 256; ++i) lut[i] = dacColour(uint8_t(i));

    auto pixel = [&](const uint8_t* p) -> uint32_t {
        switch (bits) {
        case 8: return lut[p[0]];
        case 15: {
            uint32_t v = uint32_t(p[0] | p[1] << 8);
            return expand5(v >> 10 & 31) << 16 | expand5(v >> 5 & 31) << 8 | expand5(v & 31);
        }
        case 16: {
            uint32_t v = uint32_t(p[0] | p[1] << 8), g = v >> 5 & 63;
            return expand5(v >> 11) << 16 | (g << 2 | g >> 4) << 8 | expand5(v & 31);
        }
        default: return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    };

    // Each colour channel widens by copying its top bits into the low ones, bit by bit, so a
    // 16-bit pixel's colour is the OR of what its low byte and its high byte give alone.
    if (bits == 15 || bits == 16)
        for (int i = 0; i < 256; ++i) {
            uint8_t l[2] = {uint8_t(i), 0}, h[2] = {0, uint8_t(i)};
            lo[i] = pixel(l);
            hi[i] = pixel(h);
        }

    for (int y = 0; y < out.height; ++y) {
        uint32_t* dst = &out.pixels[size_t(y) * size_t(out.width)];
        uint64_t row = uint64_t(y) * uint64_t(mp.rowNum) / uint64_t(mp.rowDen);
        uint64_t base = (start + row * rowBytes) % size;
        if (mp.identity && base + uint64_t(out.width) * bpp <= size) {
            const uint8_t* src = mem + base;
            switch (bits) {   // the straight case, one loop per depth
            case 8:
                for (int x = 0; x < out.width; ++x) dst[x] = lut[src[x]];
                break;
            case 24:
                for (int x = 0; x < out.width; ++x, src += 3)
                    dst[x] = uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
                break;
            default:
                for (int x = 0; x < out.width; ++x, src += 2) dst[x] = lo[src[0]] | hi[src[1]];
                break;
            }
            continue;
        }
        for (int x = 0; x < out.width; ++x) {
            int32_t mx = mp.column[size_t(x)];
            if (mx < 0) {
                dst[x] = 0;
                continue;
            }
            uint64_t at = base + uint64_t(mx) * bpp;
            uint8_t p[3];
            for (uint32_t k = 0; k < bpp; ++k) p[k] = mem[(at + k) % size];
            dst[x] = pixel(p);
        }
    }
}

void VideoAdapter::renderText(Picture& out) const {
    bool cirrus = kind_ == AdapterKind::Cirrus;
    int cellWidth = (seq[1] & 1) ? 8 : 9;
    Mapping mp = mapping(*this, out.width, cellWidth, nominalActive_, nominalTotal_, nominalRowFactor_, true, cirrus);
    int charHeight = (crtc[9] & 0x1F) + 1;
    uint32_t start = startAddress(), rowBytes = pitch();
    uint8_t panValue = attr[0x13] & 0x0F;
    int pan = cellWidth == 9 ? (panValue < 8 ? panValue + 1 : 0) : panValue & 7;
    bool blinkBit = (attr[0x10] & 0x08) != 0;   // attribute bit 7 blinks instead of brightening
    bool lineGraphics = (attr[0x10] & 0x04) != 0;
    bool cursorOn = !(crtc[0x0A] & 0x20);
    uint32_t cursor = (uint32_t(crtc[0x0E]) << 8 | crtc[0x0F]) * 2;
    int cursorFrom = crtc[0x0A] & 0x1F, cursorTo = crtc[0x0B] & 0x1F;
    uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = dacColour(uint8_t((attr[i] & 0x3F) | (attr[0x14] & 0x0C) << 4));
    const size_t size = vram.size();

    for (int y = 0; y < out.height; ++y) {
        uint32_t* dst = &out.pixels[size_t(y) * size_t(out.width)];
        uint64_t scan = uint64_t(y) * uint64_t(mp.rowNum) / uint64_t(mp.rowDen);
        uint64_t textRow = scan / uint64_t(charHeight);
        int line = int(scan % uint64_t(charHeight));
        for (int x = 0; x < out.width; ++x) {
            int32_t mx = mp.column[size_t(x)];
            if (mx < 0) {
                dst[x] = 0;
                continue;
            }
            int dot = mx + pan, col = dot / cellWidth, dx = dot % cellWidth;
            uint64_t at = (start + textRow * rowBytes + uint64_t(col) * 2) % size;
            uint8_t ch = vram[at], a = vram[(at + 1) % size];
            uint8_t rowBits = glyph8x16(ch)[line & 15];
            bool on = dx < 8 ? (rowBits >> (7 - dx)) & 1
                             : lineGraphics && ch >= 0xC0 && ch <= 0xDF && (rowBits & 1);
            if (cursorOn && at == cursor % size && line >= cursorFrom && line <= cursorTo) on = true;
            int bg = blinkBit ? (a >> 4) & 7 : a >> 4;
            dst[x] = colours[on ? a & 0x0F : bg];
        }
    }
}

} // namespace pc
