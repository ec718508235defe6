// The shared ground of the movie files: four-character codes, RIFF chunk and list headers, and
// the AVI records as they lie in the file.
#pragma once
#include <cstdint>
#include <cstdio>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "AVI records are read as they lie in the file");

// Four-character codes: the first character is the lowest byte, as in the file.
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// ---- RIFF headers --------------------------------------------------------------------------
// One read of 8 (chunk) or 12 (list) bytes; short reads are not reported and leave the fields
// that were not read as they were. Writes go one 32-bit value at a time, in order.
void ReadChunk(std::FILE* stream, uint32_t* id, uint32_t* size);
void ReadList(std::FILE* stream, uint32_t* id, uint32_t* size, uint32_t* type);
void WriteChunk(std::FILE* stream, uint32_t id, uint32_t size);
void WriteList(std::FILE* stream, uint32_t id, uint32_t size, uint32_t type);
// The two characters "0n" that begin the chunk codes of stream n (0-9), first in the low byte.
uint16_t GetStreamChunkID(uint16_t stream);

// ---- AVI records, in file layout -----------------------------------------------------------
constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIF_WASCAPTUREFILE = 0x10000;
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

struct MainAVIHeader {               // 'avih', 56 bytes
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrames;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwScale;                // written as 1 000 000 / frame rate, never read
    uint32_t dwRate;                 // written as 1 000 000, never read
    uint32_t dwStart;                // written as 0, never read
    uint32_t dwLength;               // written as the number of video samples, never read
};

struct AVIRect {
    int16_t left, top, right, bottom;
};

struct AVIStreamHeader {             // 'strh', 56 bytes
    uint32_t fccType;                // 'vids' or 'auds'
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwPriority;
    uint32_t dwInitialFrames;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    AVIRect rcFrame;
};

struct BITMAPINFOHEADER {            // video 'strf', 40 bytes, then the colour table
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct PCMWAVEFORMAT {               // first 16 bytes of the audio 'strf'
    uint16_t wFormatTag;             // 1 = PCM
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
};

struct AVIINDEXENTRY {               // one 'idx1' entry, 16 bytes
    uint32_t ckid;
    uint32_t dwFlags;
    uint32_t dwChunkOffset;
    uint32_t dwChunkLength;
};

static_assert(sizeof(MainAVIHeader) == 56);
static_assert(sizeof(AVIStreamHeader) == 56);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(PCMWAVEFORMAT) == 16);
static_assert(sizeof(AVIINDEXENTRY) == 16);
