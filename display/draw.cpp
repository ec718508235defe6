// Putting a movie on the screen: the choice of screen for a movie with the drawing fields of
// its stream record, and the drawing of frames from memory or straight from the movie file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "display/raster.h"
#include "display/vgaregs.h"
#include "display/video.h"
#include "pc/pc.h"

namespace {

// Screen depths tried on a VESA adapter for a movie's depth, in order.
struct DepthOrder {
    uint16_t movie;
    uint8_t tries[4];
    int count;
};
constexpr DepthOrder kDepths[] = {
    {15, {15, 16, 24, 8}, 4},
    {16, {16, 15, 24, 8}, 4},
    {24, {24, 16, 15, 8}, 4},
};

// The screen the movie's placement was made for (the zoom later writes smaller resolutions
// into the mode information, while the picture stays where it was drawn).
int32_t dScreenWidth = 0, dScreenHeight = 0;

// Where the picture's rows go: only the part of each row that lies on the screen. A picture
// larger than the screen shows its middle, and nothing lands outside the screen or wraps into
// other lines. The row's own pixels are drawn, not the padding that rounds it up.
struct Placement {
    int32_t top;          // the screen line of picture row 0
    int32_t lines;        // screen lines
    uint32_t pitch;       // bytes per screen line
    uint32_t column;      // offset in its line of the first byte drawn
    size_t skip;          // source bytes of the columns left of the screen
    int32_t count;        // pixels drawn of each row; none when not positive
};

Placement place(const VideoStream& v) {
    Placement p;
    int32_t width = dScreenWidth ? dScreenWidth : mibInfo.XResolution;
    p.lines = dScreenHeight ? dScreenHeight : mibInfo.YResolution;
    int32_t x = int16_t(v.wXPos);
    p.top = int16_t(v.wYPos);
    int32_t first = x < 0 ? -x : 0;   // picture columns left of the screen
    p.count = int32_t(v.dPictureWidth) - first;
    if (x + first + p.count > width) p.count = width - (x + first);
    p.pitch = mibInfo.BytesPerScanLine;
    p.column = uint32_t(x + first) * v.bScreenBytes;
    p.skip = size_t(first) * ((uint32_t(v.pFormat->biBitCount) + 7) / 8);
    return p;
}

// The window address of picture row r, when the row is on the screen.
bool rowAddress(const Placement& p, uint32_t r, uint32_t& address) {
    int32_t y = p.top + int32_t(r);
    if (p.count <= 0 || y < 0 || y >= p.lines) return false;
    address = uint32_t(y) * p.pitch + p.column;
    return true;
}

// Draws a row from source at its window address, mapping its bank.
void drawRow(const VideoStream& v, const Placement& p, uint32_t address, const uint8_t* source) {
    uint16_t bank = uint16_t(address >> 16);
    if (bank != wVideoPage) Set64KPage(bank);
    v.pRasterFunc(source + p.skip, pc::FarPtr(0xA000, uint16_t(address)), uint16_t(p.count), nullptr);
}

// Half of a signed difference, rounded toward minus infinity, with the two low bits cleared.
int32_t halfAligned(int32_t difference) { return (difference >> 1) & ~3; }

} // namespace

uint32_t FrameRowBytes(const VideoStream& v) {
    const BITMAPINFOHEADER& bi = *v.pFormat;
    uint64_t width = v.dFrameWidth ? v.dFrameWidth : v.dPictureWidth;
    uint64_t bits = uint64_t((bi.biBitCount + 7) / 8) * 8;   // 15-bit pixels take 16 bits
    return uint32_t((width * bits + 31) / 32 * 4);
}

int16_t SetVideoEnvironment(uint16_t width, uint16_t height, uint16_t bits, VideoStream* stream) {
    int32_t mode = -1;
    if (wVgaType == -1 && QuerySupport(-1) == -1) return 0;

    if (wVgaType == 2) {
        // The controller's own mode for the movie's depth, when its memory holds it.
        uint16_t fixed = bits == 8 ? 0x101 : bits == 24 ? 0x112 : 0x111;
        Set64KPageFunc = CLSet64KPage;
        if (QueryMode(fixed) == 1 && (mibInfo.ModeAttributes & 1) != 0 && SetMode(fixed) == 1) {
            mode = fixed;
            if (bits == 15) {
                mibInfo.BitsPerPixel = 15;
                // Four reads of the pixel mask open the hidden DAC register: E0h selects 5-5-5.
                for (int i = 0; i < 4; ++i) pc::inp(0x3C6);
                pc::outp(0x3C6, 0xE0);
            }
        }
    }
    if (wVgaType >= 1 && mode == -1) {
        // A VESA BIOS, or a Cirrus Logic controller with too little memory for its own mode: the
        // best listed mode of the first depth that has one.
        const uint8_t eightOnly[1] = {8};
        const uint8_t* tries = eightOnly;
        int count = 1;
        for (const DepthOrder& d : kDepths)
            if (d.movie == bits) {
                tries = d.tries;
                count = d.count;
            }
        for (int i = 0; i < count && mode == -1; ++i) mode = FindBestMode(width, height, tries[i]);
        if (mode != -1 && SetMode(uint16_t(mode)) == 0) mode = -1;
    }

    if (mode == -1) {
        SetMode(0x13);
        mibInfo.XResolution = 320;
        mibInfo.YResolution = 200;
        mibInfo.BytesPerScanLine = 320;
        mibInfo.BitsPerPixel = 8;
    }

    if (mibInfo.BitsPerPixel <= 8) {
        // The 4 x 8 x 4 colour cube that the direct-colour converters index.
        uint8_t cube[128][3];
        for (int i = 0; i < 128; ++i) {
            cube[i][0] = uint8_t((i & 0x60) >> 1);
            cube[i][1] = uint8_t((i & 0x1C) << 1);
            cube[i][2] = uint8_t((i & 0x03) << 4);
        }
        LoadColorTable(0, 128, cube);
    }

    dScreenWidth = mibInfo.XResolution;
    dScreenHeight = mibInfo.YResolution;
    const BITMAPINFOHEADER& bi = *stream->pFormat;
    int32_t w = bi.biWidth, h = bi.biHeight;
    stream->bScreenBytes = uint8_t((mibInfo.BitsPerPixel + 7) / 8);
    stream->pRasterFunc = GetRasterFunc(bi.biBitCount, mibInfo.BitsPerPixel);
    if (mibInfo.XResolution >= 640 && mibInfo.YResolution >= 480) {
        // Centred on (320, 220): the top 640 x 440 of the screen.
        stream->wXPos = uint16_t((320 - (w >> 1)) & ~3);
        stream->wYPos = uint16_t(220 - (h >> 1));
    } else {
        stream->wXPos = uint16_t(halfAligned(int32_t(mibInfo.XResolution) - w));
        stream->wYPos = uint16_t((int32_t(mibInfo.YResolution) - h) >> 1);
    }
    stream->wRowBytes = uint16_t(FrameRowBytes(*stream));
    return 1;
}

void DisplayBitmap(const VideoStream* stream, const uint8_t* frame) {
    const VideoStream& v = *stream;
    const Placement p = place(v);
    const uint32_t height = uint32_t(v.pFormat->biHeight);
    if (p.count <= 0) return;
    // The picture rows on screen lines: [begin, end).
    const uint32_t begin = uint32_t(std::max(0, -p.top));
    const uint32_t end = uint32_t(std::clamp<int64_t>(int64_t(p.lines) - p.top, 0, height));
    const RasterFunc raster = v.pRasterFunc;
    const uint16_t count = uint16_t(p.count);
    const uint32_t rowBytes = uint32_t(count) * v.bScreenBytes;
    // Row i of the picture is source row height - 1 - i when the rows are stored bottom-up.
    const ptrdiff_t step = v.dRowDirection == -1 ? -ptrdiff_t(v.wRowBytes) : ptrdiff_t(v.wRowBytes);
    ptrdiff_t at = ptrdiff_t(size_t(v.dRowDirection == -1 ? height - 1 - begin : begin) * v.wRowBytes + p.skip);
    // The rows go down the screen, so those in one bank follow each other: the window is asked
    // for them once, from the first row drawn in the bank to the last that ends in it.
    uint32_t spanBank = 0x10000;   // the bank the span was opened in (or tried)
    uint32_t address = uint32_t(p.top + int32_t(begin)) * p.pitch + p.column;
    for (uint32_t i = begin; i < end; ++i, address += p.pitch, at += step) {
        const uint32_t bank = address >> 16;
        if (bank != spanBank) {
            spanBank = bank;
            if (uint16_t(bank) != wVideoPage) Set64KPage(uint16_t(bank));
            const uint64_t bankEnd = uint64_t(bank + 1) << 16;
            if (address + uint64_t(rowBytes) <= bankEnd) {
                // The rows after this one that end in the bank.
                uint64_t more = end - 1 - i;
                if (p.pitch != 0) more = std::min<uint64_t>(more, (bankEnd - address - rowBytes) / p.pitch);
                const uint32_t first = address & 0xFFFF;
                OpenRasterSpan(first, uint32_t(first + more * p.pitch + rowBytes));
            }
        } else if (uint16_t(bank) != wVideoPage) {
            Set64KPage(uint16_t(bank));
        }
        raster(frame + at, pc::FarPtr(0xA000, uint16_t(address)), count, nullptr);
    }
    CloseRasterSpan();
}

void DisplayHugeBitmap(const VideoStream* stream, std::FILE* file) {
    const VideoStream& v = *stream;
    // Zero-filled, so that a short read shows black rather than stale heap.
    uint8_t* row = static_cast<uint8_t*>(std::calloc(v.wRowBytes ? v.wRowBytes : 1, 1));
    if (row == nullptr) return;
    const Placement p = place(v);
    uint32_t height = uint32_t(v.pFormat->biHeight);
    for (uint32_t i = 0; i < height; ++i) {
        std::fread(row, 1, v.wRowBytes, file);
        uint32_t address;
        if (rowAddress(p, v.dRowDirection == -1 ? height - 1 - i : i, address)) drawRow(v, p, address, row);
    }
    std::free(row);
}
