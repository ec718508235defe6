// The movie engine's state, and the reckoning between sound bytes and frames. Opening, reading,
// playing and writing movies build on these in the files beside this one.
#include "quorvel/quorvel.h"

#include "display/video.h"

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
uint8_t* pCDBuffBehind[kMaxCDBuffBehind] = {};
uint32_t dCDBuffBehindOfs[kMaxCDBuffBehind] = {};
uint16_t wCDBuffBehind = 0;
uint32_t dCurrentFrame;
uint32_t dBitmapCount;
volatile uint32_t dClockCount = 0;
pc::FarPtr pOldInt1C;

// ---- Sound bytes and frames ----------------------------------------------------------------
// A frame holds nAvgBytesPerSec x dwMicroSecPerFrame / 1 000 000 bytes of sound, a fraction in
// general (734.99 at 11 025 Hz and 15 frames a second, 367.86 at 29.97).
int64_t AudioFrameOfByte(const MovieHandle* h, int64_t byte) {
    uint64_t perMillion = uint64_t(h->audioStream.wfFormat.nAvgBytesPerSec) * h->mainHeader.dwMicroSecPerFrame;
    if (perMillion == 0) return byte / int64_t(dAudioBytesPerFrame ? dAudioBytesPerFrame : 1);
    // The service loop asks at every turn, mostly for the byte it asked for the turn before:
    // that answer is kept. 64 bits do, with the same quotient, wherever they hold the product.
    static uint64_t lastPerMillion = 0;
    static int64_t lastByte = 0, lastFrame = 0;
    if (perMillion == lastPerMillion && byte == lastByte) return lastFrame;
    constexpr int64_t kByteLimit = INT64_MAX / 1000000;
    int64_t frame;
    if (perMillion <= uint64_t(INT64_MAX) && byte <= kByteLimit && byte >= -kByteLimit)
        frame = byte * 1000000 / int64_t(perMillion);
    else
        frame = int64_t(__int128(byte) * 1000000 / __int128(perMillion));
    lastPerMillion = perMillion;
    lastByte = byte;
    lastFrame = frame;
    return frame;
}

uint64_t AudioByteOfFrame(const MovieHandle* h, uint32_t frame) {
    __int128 perMillion = __int128(h->audioStream.wfFormat.nAvgBytesPerSec) * h->mainHeader.dwMicroSecPerFrame;
    if (perMillion == 0) return uint64_t(frame) * dAudioBytesPerFrame;
    return uint64_t((__int128(frame) * perMillion + 999999) / 1000000);   // the first byte of the frame
}

// ---- The stream's codec ----------------------------------------------------------------------
const VideoCodec* StreamCodec(const VideoStream& v) {
    return FindVideoCodec(v.strh.fccHandler, v.pFormat ? v.pFormat->biCompression : 0);
}

FrameFormat StreamFrameFormat(const VideoStream& v) {
    const BITMAPINFOHEADER& bi = *v.pFormat;
    return FrameFormat{bi.biWidth, bi.biHeight, bi.biBitCount, FrameRowBytes(v)};
}
