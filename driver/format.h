// The data path to the application: the capture format, the staging buffer, the 8-bit palette
// and its translation table, the pixel converters, single frames and streaming.
#pragma once
#include <cstdint>

#include "win16/gdi.h"
#include "win16/kernel.h"
#include "win16/vfw.h"

// The current format and what follows from it (the format code wVideoFormat, the size value
// wSizeGran, the capture size and the staging buffer are in driver/state.h).
extern BITMAPINFOHEADER bmiCaptureFormat;
extern uint32_t dBytesPerRow, dImageSize;

// The 8-bit palette and the table from RGB 5-5-5 to its indices.
extern uint16_t wPaletteVersion, wPaletteEntries;
extern PALETTEENTRY PaletteStore[256];
extern uint8_t* pTransTable;

// Fills a header for a width (height three quarters of it) in format 0, 1 or 2.
void BuildFormatHeader(BITMAPINFOHEADER* header, uint16_t format, uint16_t width);
// True for the sizes the card captures: 80 x 60, 160 x 120, 320 x 240 and 640 x 480.
bool IsCaptureSize(int32_t width, int32_t height);
// Makes a header the capture format: 0 or an error number.
DWORD SetCaptureFormat(const BITMAPINFOHEADER* header, DWORD size);
// Fills the translation table with the default mapping: each RGB 5-5-5 value to the grey of its
// luminance on the 64-entry default palette.
void BuildDefaultTable();
// The translation table, the staging buffer, the default palette and table: 0, or 1.
int AllocCaptureBuffers();
void FreeCaptureBuffers();

// Converts the staging buffer into an application buffer in the current format.
// The vector units the converters use: what the processor reports, unless narrowed (the tests
// narrow them to check each path against the plain one).
extern bool iConvertAvx2, iConvertSsse3, iConvertFma;
void ConvertTo8Bit(uint8_t* dst);
void ConvertTo16Bit(uint8_t* dst);
void ConvertTo24Bit(uint8_t* dst);

// Handlers of the VIDEO_IN channel's messages.
DWORD ConfigureMessage(UINT msg, LPARAM lParam1, LPARAM lParam2);
DWORD CaptureFrame(VIDEOHDR* header);
DWORD StreamMessage(UINT msg, LPARAM lParam1, LPARAM lParam2);

// The stream step of the interrupt handler.
void StreamStep();
// Streaming ends with the last channel: the buffers it locked are let go.
void EndStreaming();
// True between DVM_STREAM_INIT and DVM_STREAM_FINI.
bool StreamInitialised();
// Ends the stream of a channel that closes while it streams: the stream stops, the queued
// headers go back done, as DVM_STREAM_RESET returns them, and the stream is closed as
// DVM_STREAM_FINI closes it.
void CloseStream();
