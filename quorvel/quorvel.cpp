// The movie engine's shared ground: its state, heap blocks and RIFF chunk headers. Opening,
// reading, playing and writing movies build on these in the files beside this one.
#include "quorvel/quorvel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Engine state --------------------------------------------------------------------------
uint16_t wMovieCount = 0;
uint16_t iAudioHWError = 0;
uint32_t dVFrameCount = 0;
uint32_t dLastVideoFrame = 0xFFFFFFFFu;
uint32_t dDropCount = 0;
uint32_t dAFrameCount = 0;
uint32_t dAudioStart = 0;
uint32_t dAudioBytesPerFrame;
uint32_t dAudioBytesQueued;
uint32_t dAudioSize;
uint16_t iAudioBuffFull = 0;
uint16_t iVideoBuffFull = 0;
uint8_t* pAudioBuff = nullptr;
uint8_t* pCBuffer = nullptr;
uint8_t* pBuffer = nullptr;
uint16_t CDROMPlayback = 0;
uint8_t* pCDBuff = nullptr;
uint8_t* pCDBuffAux = nullptr;
uint32_t dCDBuffOfs = 0xFFFFFFFFu;
uint32_t dCDBuffAuxOfs = 0xFFFFFFFFu;
uint8_t* pCDBuffPrev = nullptr;
uint32_t dCDBuffPrevOfs = 0xFFFFFFFFu;
uint32_t dCurrentFrame;
uint8_t ctColorTable[256][3];
uint32_t dBitmapCount;
volatile uint32_t dClockCount = 0;
pc::FarPtr pOldInt1C;

// ---- Sound bytes and frames ----------------------------------------------------------------
// A frame holds nAvgBytesPerSec x dwMicroSecPerFrame / 1 000 000 bytes of sound, a fraction in
// general (734.99 at 11 025 Hz and 15 frames a second, 367.86 at 29.97).
int64_t AudioFrameOfByte(const MovieHandle* h, int64_t byte) {
    __int128 perMillion = __int128(h->audioStream.wfFormat.nAvgBytesPerSec) * h->mainHeader.dwMicroSecPerFrame;
    if (perMillion == 0) return byte / int64_t(dAudioBytesPerFrame ? dAudioBytesPerFrame : 1);
    return int64_t(__int128(byte) * 1000000 / perMillion);
}

uint64_t AudioByteOfFrame(const MovieHandle* h, uint32_t frame) {
    __int128 perMillion = __int128(h->audioStream.wfFormat.nAvgBytesPerSec) * h->mainHeader.dwMicroSecPerFrame;
    if (perMillion == 0) return uint64_t(frame) * dAudioBytesPerFrame;
    return uint64_t((__int128(frame) * perMillion + 999999) / 1000000);   // the first byte of the frame
}

// ---- Heap blocks ---------------------------------------------------------------------------
// The host heap serves any size; a zero-byte request still gets a block of its own, so that a
// null result always means the heap is exhausted.
void* MemAlloc(uint32_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) {
        std::printf("Failed attempt to allocate %ld bytes.\n", long(size));
        std::fflush(stdout);
        std::exit(1);
    }
    return block;
}

void* MemRealloc(void* block, uint32_t size) {
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown) {
        std::printf("Failed attempt to reallocate %ld bytes.\n", long(size));
        std::fflush(stdout);
        std::exit(1);
    }
    return grown;
}

void MemFree(void* block) {
    std::free(block);
}

// ---- RIFF headers --------------------------------------------------------------------------
void ReadChunk(std::FILE* stream, uint32_t* id, uint32_t* size) {
    uint32_t header[2] = {*id, *size};
    std::fread(header, 1, sizeof header, stream);
    *id = header[0];
    *size = header[1];
}

void ReadList(std::FILE* stream, uint32_t* id, uint32_t* size, uint32_t* type) {
    uint32_t header[3] = {*id, *size, *type};
    std::fread(header, 1, sizeof header, stream);
    *id = header[0];
    *size = header[1];
    *type = header[2];
}

static void writeDword(std::FILE* stream, uint32_t value) {
    std::fwrite(&value, sizeof value, 1, stream);
}

void WriteChunk(std::FILE* stream, uint32_t id, uint32_t size) {
    writeDword(stream, id);
    writeDword(stream, size);
}

void WriteList(std::FILE* stream, uint32_t id, uint32_t size, uint32_t type) {
    writeDword(stream, id);
    writeDword(stream, size);
    writeDword(stream, type);
}

uint16_t GetStreamChunkID(uint16_t stream) {
    return uint16_t('0' | (('0' + stream) << 8));
}

FrameKind GetFrameKind(const VideoStream& v) {
    constexpr uint32_t ckCRAM = MakeFourCC("CRAM"), ckMSVC = MakeFourCC("MSVC");
    uint32_t handler = v.strh.fccHandler;
    if (handler == ckMSVC || handler == MakeFourCC("msvc")) return FrameKind::Block;
    if (handler == MakeFourCC("RLE ")) return FrameKind::Rle;
    if (handler == 0 || handler == MakeFourCC("DIB ")) return FrameKind::Plain;
    // Other handler codes: the compression code says what the frames are.
    uint32_t compression = v.pFormat ? v.pFormat->biCompression : 0;
    if (compression == ckCRAM || compression == ckMSVC) return FrameKind::Block;
    if (compression == 1) return FrameKind::Rle;
    return FrameKind::Plain;
}
