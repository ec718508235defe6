// The movie engine: heap blocks, RIFF chunk headers, the movie handle with its stream records,
// and the engine's state for the one movie played at a time.
#pragma once
#include <cstdint>
#include <cstdio>

#include "pc/types.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "AVI records are read as they lie in the file");

// Four-character codes: the first character is the lowest byte, as in the file.
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// ---- Heap blocks ---------------------------------------------------------------------------
// A failed request prints its message and ends the program with status 1: never null.
// Blocks of any size are served, 64 KiB and more included.
void* MemAlloc(uint32_t size);
void* MemRealloc(void* block, uint32_t size);
void MemFree(void* block);   // null is accepted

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

// ---- The movie handle ----------------------------------------------------------------------
// A scan-line converter from the frame's pixels to the screen's; the palette converters take
// their colour table as the last argument, the others ignore it.
using RasterFunc = void (*)(const uint8_t* source, pc::FarPtr destination, uint16_t count,
                            const void* table);

struct VideoStream {
    uint16_t wChunkID;
    AVIStreamHeader strh;
    BITMAPINFOHEADER* pFormat;       // header and colour table, owned by the handle
    uint32_t wIndexCount;            // 32-bit: a stream may hold more than 65 535 frames
    uint32_t* pdOffsets;
    uint32_t* pdSizes;
    uint16_t* pwFlags;
    uint16_t wXPos, wYPos;           // filled by the display
    RasterFunc pRasterFunc;
    uint8_t bScreenBytes;
    int32_t dRowDirection;           // -1 rows bottom-up, 1 top-down
    uint16_t wRowBytes;
    uint32_t dPictureWidth;          // pixels of a row as the file gives them: biWidth is rounded
                                     // up to a multiple of 4 for the decoders and the placement
};

struct AudioStream {
    uint16_t wChunkID;
    uint16_t wPresent;
    AVIStreamHeader strh;
    PCMWAVEFORMAT wfFormat;
};

struct MovieHandle {
    std::FILE* pFile;
    MainAVIHeader mainHeader;
    VideoStream videoStream;
    AudioStream audioStream;
    uint16_t wAudioStopped;
    int32_t dPosition;
    int16_t wSpeed;
    uint16_t wVolume;
    uint32_t wAudioIndexCount;       // 32-bit, as wIndexCount
    uint32_t* pdAudioOffsets;
    uint16_t* pwAudioSizes;
};

// ---- Engine state (one movie at a time) ----------------------------------------------------
extern uint16_t wMovieCount;
extern uint16_t iAudioHWError;
extern uint32_t dVFrameCount;
extern uint32_t dLastVideoFrame;
extern uint32_t dDropCount;
extern uint32_t dAFrameCount;
extern uint32_t dAudioStart;
extern uint32_t dAudioBytesPerFrame;
extern uint32_t dAudioBytesQueued;
extern uint32_t dAudioSize;
extern uint16_t iAudioBuffFull;
extern uint16_t iVideoBuffFull;
extern uint8_t* pAudioBuff;
extern uint8_t* pCBuffer;
extern uint8_t* pBuffer;
extern uint16_t CDROMPlayback;
extern uint8_t* pCDBuff;
extern uint8_t* pCDBuffAux;
extern uint32_t dCDBuffOfs;
extern uint32_t dCDBuffAuxOfs;
extern uint8_t* pCDBuffPrev;     // the window before the primary one, when given
extern uint32_t dCDBuffPrevOfs;
extern uint32_t dCurrentFrame;
extern uint8_t ctColorTable[256][3];
extern uint32_t dBitmapCount;
extern volatile uint32_t dClockCount;   // counted by the timer tick
extern pc::FarPtr pOldInt1C;

// ---- Playback --------------------------------------------------------------------------------
// Most index entries a stream may have (the arrays are plain host memory, not 64 KiB blocks).
constexpr uint32_t kMaxIndexEntries = 1u << 24;

// How a stream's frames reach the frame buffer: read as they are, decoded by the block codec,
// or decoded from RLE8. Chosen by the stream's handler code; a handler code the player does not
// know is taken by the compression code.
enum class FrameKind { Plain, Block, Rle };
FrameKind GetFrameKind(const VideoStream& stream);
extern uint32_t dFrameBufferSize;   // bytes of pBuffer
extern uint16_t iAudioStartPending; // 1 from the start of sound until the call that sets it playing

// Opens a movie for playback: null when the file cannot be opened, is not an AVI file, or holds
// video the player cannot show. frameCount receives the number of frames.
MovieHandle* zvOpen(const char* path, uint32_t* frameCount);
// The playback loop's block read, through the read-ahead windows for files on a CD-ROM.
void MovieFileRead(void* buffer, uint16_t size, uint16_t count, std::FILE* stream);
// One pass of playback; 1 at the end of the movie. currentFrame receives the frame position.
int16_t zvService(MovieHandle* handle, uint32_t* currentFrame);
void zvUpdate(MovieHandle* handle);
void zvShuttle(MovieHandle* handle, int16_t speed);
void zvPause(MovieHandle* handle);
void zvPlay(MovieHandle* handle);
void zvSeek(MovieHandle* handle, int32_t frame);
void zvStep(MovieHandle* handle, int16_t delta);
void zvRewind(MovieHandle* handle);
void zvSetVolume(MovieHandle* handle, uint16_t volume);
void zvClose(MovieHandle* handle);
// The audio chunk during which a frame begins; sets the timing origin there.
uint32_t ResyncAudio(MovieHandle* handle, uint32_t frame);
// The frame in which byte 'byte' of the sound falls (of the timer's count too, which counts in
// the same units), truncated toward zero, and the first byte of a frame's sound: exact to the
// movie's byte rate and frame period, so that the rounding of dAudioBytesPerFrame does not build
// up over a long movie.
int64_t AudioFrameOfByte(const MovieHandle* handle, int64_t byte);
uint64_t AudioByteOfFrame(const MovieHandle* handle, uint32_t frame);
// Fills the audio queue from dAFrameCount on, without starting the sound.
void StuffAudioQueue(MovieHandle* handle);
// Reads the sound block that begins with chunk dAFrameCount into pAudioBuff (dAudioSize bytes)
// and moves dAFrameCount past it: one chunk, or as many chunks shorter than a part of the card's
// buffer as it takes to fill one, so that the card's seven outstanding blocks always hold
// enough sound to keep its parts filled. readAhead: through MovieFileRead.
void ReadSoundBlock(MovieHandle* handle, bool readAhead);
// Room pAudioBuff needs for the sound blocks of a movie whose largest chunk is 'largest' bytes.
uint32_t SoundBlockRoom(uint32_t largest);

// ---- Recording -------------------------------------------------------------------------------
// Creates a movie of 16-bit uncompressed frames of the rectangle's size at frameRate frames a
// second (0: 15), with a PCM audio stream when sampleRate and channels are non-zero; indexHint
// is the expected number of samples per stream (0: grow as needed). A null path makes a handle
// without a file (live preview). Null when the file cannot be created.
MovieHandle* zvCreateMovieFile(const char* path, uint32_t sampleRate, uint32_t channels, uint16_t bitsPerSample,
                               uint32_t indexHint, uint32_t frameRate, const AVIRect* rect);
int16_t zvBeginAddSamples(MovieHandle* handle);
// Why the writer stopped appending: a write came back short (a full disk, a file that may grow
// no further), or the movie reached dMovieSizeLimit, the largest file its 32-bit sizes and
// offsets describe (with room kept for the index).
constexpr uint16_t kWriteShort = 1, kWriteLimit = 2;
extern uint16_t wWriteError;        // 0 while every chunk was written
extern uint32_t dMovieSizeLimit;    // 4 GiB - 1
// Appends an audio chunk (audioBytes > 0 and audioData) and a video chunk (videoData; videoBytes
// 0 is an empty chunk for a frame the card skipped). 0, or -1 when a chunk could not be added
// (wWriteError says why): from then on nothing more is appended and every call returns -1.
int16_t zvAddSamples(MovieHandle* handle, uint32_t audioBytes, const uint8_t* audioData, uint32_t videoBytes,
                     const uint8_t* videoData);
// Writes the index and the final headers, closes the file and frees the handle. 0, or -1 when
// any write of the movie failed (what was written before the failure stays a movie with its
// index, its last chunks given up when the index needed their room).
int16_t zvEndAddSamples(MovieHandle* handle);
// The picture rate the card delivers, as the exact ratio rate / scale frames a second (30000 /
// 1001 for 29.97), in place of the whole frames a second the movie was created with. Before the
// first sample.
void zvSetVideoRate(MovieHandle* handle, uint32_t rate, uint32_t scale);
