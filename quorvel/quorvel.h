// The movie engine: the movie handle, the engine's state for the one movie played at a time, and
// its calls. Heap blocks, RIFF headers, AVI records and the stream records are its shared ground
// with the decoders, the display, the audio front and the capture code (quorvel/base).
#pragma once
#include <cstdint>
#include <cstdio>

#include "decomp/dcmp.h"
#include "pc/types.h"
#include "quorvel/base/memory.h"
#include "quorvel/base/riff.h"
#include "quorvel/base/stream.h"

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
// The windows kept behind the primary one, newest first: the reader that trails (the picture
// behind the sound read ahead for the card's queue, or the sound behind a picture stored later)
// is served from them while the one that leads moves the read-ahead on, so that the drive reads
// the file once, in order. As many as the distance between the two needs (CDWindowsBehind).
constexpr uint16_t kMaxCDBuffBehind = 64;
extern uint8_t* pCDBuffBehind[kMaxCDBuffBehind];
extern uint32_t dCDBuffBehindOfs[kMaxCDBuffBehind];
extern uint16_t wCDBuffBehind;   // how many are given
extern uint32_t dCurrentFrame;
extern uint32_t dBitmapCount;
extern volatile uint32_t dClockCount;   // counted by the timer tick
extern pc::FarPtr pOldInt1C;

// ---- Playback --------------------------------------------------------------------------------
// Most index entries a stream may have (the arrays are plain host memory, not 64 KiB blocks).
constexpr uint32_t kMaxIndexEntries = 1u << 24;

// The codec of the stream's frames (the table in decomp/dcmp.cpp), by its handler code and then
// its compression code; and the frame its decoder writes: the rows the drawing reads.
const VideoCodec* StreamCodec(const VideoStream& stream);
FrameFormat StreamFrameFormat(const VideoStream& stream);
extern uint32_t dFrameBufferSize;   // bytes of pBuffer
extern uint16_t iAudioStartPending; // 1 from the start of sound until the call that sets it playing

// Opens a movie for playback: null when the file cannot be opened, is not an AVI file, or holds
// video the player cannot show. frameCount receives the number of frames.
MovieHandle* zvOpen(const char* path, uint32_t* frameCount);
// The playback loop's block read, through the read-ahead windows for files on a CD-ROM.
void MovieFileRead(void* buffer, uint16_t size, uint16_t count, std::FILE* stream);
// The windows to keep behind the primary one for a movie: enough for the file bytes between a
// frame and the sound read ahead of it (or behind it) when the card's buffer and queue are full.
uint16_t CDWindowsBehind(const MovieHandle* handle);
// Gives the read-ahead at least 'behind' windows behind the primary one (at most
// kMaxCDBuffBehind), and frees them all with 0.
void SetCDWindowsBehind(uint16_t behind);
// Fills every window with the file from the 32 KiB that hold offset on, in order: the windows
// kept behind first, then the primary and the secondary one. Sound starting from a CD-ROM thus
// has what the card's buffer and queue take already in memory, and the reads that follow, one
// window at a time, find them full.
void PrimeCDWindows(std::FILE* stream, uint32_t offset);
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
