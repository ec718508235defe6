// The background picture: a Windows bitmap beside the program, named like it with ".bmp", drawn
// once at the top-left of the screen before the movie is drawn over it.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "display/raster.h"
#include "display/video.h"
#include "pc/pc.h"
#include "quorvel/base/memory.h"
#include "quorvel/base/riff.h"

#pragma pack(push, 1)
struct BITMAPFILEHEADER {   // 14 bytes
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;     // the pixel data, from the start of the file
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

char cBMPFile[260];
uint16_t wColorTable[256];

static std::FILE* fVCRBMP;
static BITMAPFILEHEADER bmfhVCR;
static BITMAPINFOHEADER bmihVCR;
static RGBQUAD rgbBitMapColorTable[256];

static void closePicture() {
    std::fclose(fVCRBMP);
    fVCRBMP = nullptr;
}

// The colour tables for the screen in force from the picture's palette. On 8-bit screens only
// entries 240-255 reach the DAC: the movie keeps registers 0-239.
static const void* buildColorTable() {
    switch (mibInfo.BitsPerPixel) {
    case 15:
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD& q = rgbBitMapColorTable[i];
            wColorTable[i] = uint16_t((q.rgbBlue >> 3) | ((q.rgbGreen << 2) & 0x3E0) | ((q.rgbRed << 7) & 0x7C00));
        }
        return wColorTable;
    case 16:
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD& q = rgbBitMapColorTable[i];
            wColorTable[i] = uint16_t((q.rgbBlue >> 3) | ((q.rgbGreen << 3) & 0x7E0) | ((q.rgbRed << 8) & 0xF800));
        }
        return wColorTable;
    case 24:
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD& q = rgbBitMapColorTable[i];
            ctColorTable[i][0] = q.rgbRed;
            ctColorTable[i][1] = q.rgbGreen;
            ctColorTable[i][2] = q.rgbBlue;
        }
        return ctColorTable;
    default:
        for (int i = 240; i < 256; ++i) {
            const RGBQUAD& q = rgbBitMapColorTable[i];
            ctColorTable[i][0] = uint8_t(q.rgbRed >> 2);
            ctColorTable[i][1] = uint8_t(q.rgbGreen >> 2);
            ctColorTable[i][2] = uint8_t(q.rgbBlue >> 2);
        }
        LoadColorTable(240, 16, &ctColorTable[240][0]);
        return nullptr;
    }
}

void LoadBMPDesktop(const char* programPath) {
    if (mibInfo.XResolution < 640 || mibInfo.YResolution < 480) return;

    char full[pc::kMaxPath], drive[pc::kMaxDrive], dir[pc::kMaxDir], name[pc::kMaxFname];
    if (!pc::fullPath(full, programPath, sizeof full)) return;
    pc::splitPath(full, drive, dir, name, nullptr);
    pc::makePath(cBMPFile, drive, dir, name, ".bmp");

    fVCRBMP = pc::dosFopen(cBMPFile, "rb");
    if (!fVCRBMP) return;
    if (std::fread(&bmfhVCR, sizeof bmfhVCR, 1, fVCRBMP) != 1 || std::fread(&bmihVCR, sizeof bmihVCR, 1, fVCRBMP) != 1) {
        closePicture();
        return;
    }

    // 8-, 16- and 24-bit pictures; a 16-bit one holds 5-5-5 pixels, as the bitmap format defines
    // for uncompressed 16-bit pictures. Other depths are left undrawn.
    uint16_t bits = bmihVCR.biBitCount;
    if ((bits != 8 && bits != 16 && bits != 24) || bmihVCR.biWidth <= 0 || bmihVCR.biHeight == 0) {
        closePicture();
        return;
    }
    uint32_t b = (bits + 7u) / 8u;
    RasterFunc convert = GetRasterFunc(bits == 16 ? 15 : bits, mibInfo.BitsPerPixel);

    std::memset(rgbBitMapColorTable, 0, sizeof rgbBitMapColorTable);
    std::fread(rgbBitMapColorTable, 1, sizeof rgbBitMapColorTable, fVCRBMP);   // pixels, when there is no palette
    const void* table = buildColorTable();

    // What fits on the screen: the picture's top-left part, at most the screen's width and
    // height; the rest of each row is skipped in the file, and so are rows that fall below it.
    uint32_t width = uint32_t(bmihVCR.biWidth);
    bool topDown = bmihVCR.biHeight < 0;
    uint32_t height = topDown ? uint32_t(-int64_t(bmihVCR.biHeight)) : uint32_t(bmihVCR.biHeight);
    uint32_t drawn = std::min<uint32_t>(width, mibInfo.XResolution);
    uint64_t rowBytes = (uint64_t(width) * b + 3) & ~uint64_t(3);
    uint32_t readBytes = drawn * b;
    auto* row = static_cast<uint8_t*>(MemAlloc(readBytes));

    // The file stores the bottom row first (unless the height is negative): rows below the
    // screen's last line are skipped.
    uint32_t lines = std::min<uint32_t>(height, mibInfo.YResolution);
    uint64_t first = topDown ? 0 : height - lines;
    uint64_t at = bmfhVCR.bfOffBits + first * rowBytes;
    if (at <= uint64_t(LONG_MAX) && std::fseek(fVCRBMP, long(at), SEEK_SET) == 0) {
        for (uint32_t i = 0; i < lines; ++i) {
            uint32_t line = topDown ? i : lines - 1 - i;
            size_t got = std::fread(row, 1, readBytes, fVCRBMP);
            uint32_t pixels = uint32_t(got / b);   // a row cut short by the file's end: what it holds
            if (pixels > 0) {
                uint32_t address = line * uint32_t(mibInfo.BytesPerScanLine);
                Set64KPage(uint16_t(address >> 16));
                convert(row, pc::FarPtr(0xA000, uint16_t(address)), uint16_t(pixels), table);
            }
            if (got < readBytes) break;
            if (rowBytes > readBytes && std::fseek(fVCRBMP, long(rowBytes - readBytes), SEEK_CUR) != 0) break;
        }
    }
    MemFree(row);
    closePicture();
}
