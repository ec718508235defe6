// The screen: adapter detection and mode choice through the video BIOS and its VESA extensions,
// the 64 KiB bank window at A000h, frame drawing and the DAC palette.
#pragma once
#include <cstdint>
#include <cstdio>

#include "pc/types.h"
#include "quorvel/base/stream.h"

#pragma pack(push, 1)
// VBE controller information block (function 00h), 256 bytes.
struct VbeInfoBlock {
    char VESASignature[4];
    uint16_t VESAVersion;
    uint32_t OEMStringPtr;
    uint32_t Capabilities;
    uint32_t VideoModePtr;           // far pointer to the mode list, ended by FFFFh
    uint16_t TotalMemory;            // 64 KiB blocks
    uint8_t Reserved[236];
};

// VBE mode information block (function 01h), 256 bytes. Also the description of the screen in
// force: BitsPerPixel is normalised to 15 for 5-5-5 and 16 for 5-6-5 pixels.
struct ModeInfoBlock {
    uint16_t ModeAttributes;         // bit 0: supported by the hardware
    uint8_t WinAAttributes;          // bit 0 exists, bit 1 readable, bit 2 writable
    uint8_t WinBAttributes;
    uint16_t WinGranularity;         // KiB
    uint16_t WinSize;                // KiB
    uint16_t WinASegment;
    uint16_t WinBSegment;
    uint32_t WinFuncPtr;
    uint16_t BytesPerScanLine;
    uint16_t XResolution;
    uint16_t YResolution;
    uint8_t XCharSize;
    uint8_t YCharSize;
    uint8_t NumberOfPlanes;
    uint8_t BitsPerPixel;
    uint8_t NumberOfBanks;
    uint8_t MemoryModel;             // 4 packed pixel, 6 direct colour
    uint8_t BankSize;
    uint8_t NumberOfImagePages;
    uint8_t Reserved1;
    uint8_t RedMaskSize;
    uint8_t RedFieldPosition;
    uint8_t GreenMaskSize;
    uint8_t GreenFieldPosition;
    uint8_t BlueMaskSize;
    uint8_t BlueFieldPosition;
    uint8_t RsvdMaskSize;
    uint8_t RsvdFieldPosition;
    uint8_t DirectColorModeInfo;
    uint8_t Reserved2[216];
};
#pragma pack(pop)
static_assert(sizeof(VbeInfoBlock) == 256);
static_assert(sizeof(ModeInfoBlock) == 256);

// ---- Adapter and modes ---------------------------------------------------------------------
// -1 none (or not yet looked for), 0 VGA, 1 VESA BIOS, 2 VESA BIOS on a Cirrus Logic controller.
extern int16_t wVgaType;
extern VbeInfoBlock vibInfo;
extern ModeInfoBlock mibInfo;

// Looks for the adapter; flag 1 skips the Cirrus Logic inquiry. Returns the new wVgaType.
int16_t QuerySupport(int16_t flag);
// Reads the mode's information into mibInfo and picks its bank routine: 1 when the mode exists
// and its windows fit a bank method, else 0.
int16_t QueryMode(uint16_t mode);
// Sets a VESA mode or a BIOS mode up to 13h (bit 15 keeps video memory): 1 or 0.
int16_t SetMode(uint16_t mode);
// The current VESA mode, or the BIOS mode when the VESA call fails.
uint16_t GetMode();
// The listed VESA mode of bits (low 8 used) that best fits width x height, or -1.
int16_t FindBestMode(uint16_t width, uint16_t height, uint16_t bits);
// Chooses and sets the screen for a movie of bits per pixel and fills the stream record's
// drawing fields. 0 when no VGA was found, else 1.
int16_t SetVideoEnvironment(uint16_t width, uint16_t height, uint16_t bits, VideoStream* stream);
// The bytes of one row of a frame as the drawing reads it from the frame buffer: rows of
// dFrameWidth pixels (the picture's own width when it is 0), each rounded up to a multiple of 4
// bytes as in every bitmap.
uint32_t FrameRowBytes(const VideoStream& stream);

// ---- Banks ---------------------------------------------------------------------------------
// A bank routine: maps 64 KiB bank number bank, given the window granules per 64 KiB.
using BankFunc = void (*)(uint16_t bank, uint16_t granules);

extern uint16_t wVideoPage;          // the bank mapped now; FFFFh = none
extern BankFunc Set64KPageFunc;
extern uint16_t wAddForNext64KPage;  // window granules per 64 KiB

void Set64KPage(uint16_t bank);
void Next64KPage();

void VesaPageNOP(uint16_t bank, uint16_t granules);
void VesaPage64KRW(uint16_t bank, uint16_t granules);
void VesaPage64KR64KW(uint16_t bank, uint16_t granules);
void VesaPage32KRW32KRW(uint16_t bank, uint16_t granules);

// ---- Drawing -------------------------------------------------------------------------------
// Draws a frame held in memory at the place the stream record gives.
void DisplayBitmap(const VideoStream* stream, const uint8_t* frame);
// Draws a frame read row by row from the movie file, which the caller has positioned at the
// frame's first byte.
void DisplayHugeBitmap(const VideoStream* stream, std::FILE* file);
// Loads count DAC registers from first with entries of red, green, blue (6-bit each).
void LoadColorTable(uint16_t first, uint16_t count, const void* table);

// ---- Zoom and pan (Cirrus Logic controllers) ------------------------------------------------
// Bytes of the save area that one zoom step needs: 12.
uint16_t ZoomSaveSize();
// Saves the registers a zoom step changes into area, then doubles the size of every pixel
// shown. 0 when the step was applied; 1 when it is not possible (nothing changed).
int16_t ZoomIn(uint8_t* area);
// Puts the registers saved in area back: undoes the step that filled it.
void ZoomOut(const uint8_t* area);
// Makes video memory pixel (x, y) the top-left corner of the display, at the vertical retrace.
void Pan(uint16_t x, uint16_t y);

// ---- Background picture ---------------------------------------------------------------------
extern char cBMPFile[260];             // the picture's path: the program's, with ".bmp"
extern uint16_t wColorTable[256];      // screen words of an 8-bit picture's colours (15, 16 bits)
// Draws the picture beside the program (programPath with the extension ".bmp") at the top-left
// of a screen of at least 640 x 480; on 8-bit screens its colours 240-255 go to the DAC.
void LoadBMPDesktop(const char* programPath);
