// The playback service: which frame belongs on the screen now, reading and showing it, and
// feeding the sound card one chunk at a time.
#include <cstdio>

#include "audio/audio.h"
#include "decomp/dcmp.h"
#include "display/video.h"
#include "quorvel/quorvel.h"

namespace {

constexpr uint32_t kHugeFrame = 64512;     // larger plain frames are drawn straight from the file
constexpr uint32_t kSoundFirstFrames = 6;  // below this much sound queued, sound is read first
constexpr uint32_t kReadPiece = 32768;     // frames are read in pieces the block read can take
uint32_t dFrameBytes = 0;                  // bytes of the frame now in pCBuffer

// Frames of sound queued and not yet played; none when the card has played past the queue
// (the silent parts of an underrun count as played).
uint32_t FramesQueuedAhead() {
    uint32_t played = AudioBytesPlayed();
    return dAudioBytesQueued > played ? (dAudioBytesQueued - played) / dAudioBytesPerFrame : 0;
}

// Whether the audio front has a slot free for another block. From a CD-ROM the sound is read
// first while it has: the card takes each part of sound from the slots when the part before it
// ends, whatever its buffer holds already, so the slots are what must not run dry through a
// long read of the drive.
bool SlotFree() {
    uint16_t playedOut = wAudioQIntrIndex;   // moved by the card's interrupt
    return wAudioQBuffIndex != playedOut;
}

// Every chunk of sound has been read, queued and played.
bool AllSoundPlayed(const MovieHandle* h) {
    return dAFrameCount >= h->wAudioIndexCount && iAudioBuffFull == 0 && AudioBytesPlayed() >= dAudioBytesQueued;
}

// When the sound has ended before the picture, the timer times the rest of the movie from the
// point where the sound ended, so that the last frames keep their rate.
void TimerTakesOver(MovieHandle* h) {
    uint32_t origin = dAudioStart + AudioBytesPlayed();
    StopAudio();
    dAudioBytesQueued = 0;
    h->wAudioStopped = 1;
    dAudioStart = origin;
    dClockCount = 0;
}

// The frame the clock asks for.
int64_t TargetFrame(MovieHandle* h) {
    if (h->wSpeed == 0) return h->dPosition;
    // The sound clock, from a CD-ROM too: the read-ahead windows serve the picture and the
    // sound wherever the file stores them, so the picture keeps to the sound played.
    if (h->wAudioStopped == 0) return AudioFrameOfByte(h, int64_t(AudioBytesPlayed()) + dAudioStart);
    // Timer timing, widened to 64 bits so that long movies keep time.
    int64_t ticks = int64_t(h->wSpeed) * int64_t(dClockCount) * int64_t(h->audioStream.wfFormat.nAvgBytesPerSec) * 10 / 182;
    return AudioFrameOfByte(h, int64_t(dAudioStart) + ticks);
}

// Reads n bytes at the file's position into buffer, in pieces the block read takes.
void ReadFrame(MovieHandle* h, uint32_t offset, uint8_t* buffer, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
        uint32_t piece = n - done < kReadPiece ? n - done : kReadPiece;
        std::fseek(h->pFile, long(offset + done), SEEK_SET);
        MovieFileRead(buffer + done, uint16_t(piece), 1, h->pFile);
        done += piece;
    }
}

// Decodes the compressed frame now in pCBuffer into the frame buffer, by the stream's codec.
void DecodeFrame(MovieHandle* h, const VideoCodec* codec) {
    if (codec->decode) codec->decode(StreamFrameFormat(h->videoStream), pCBuffer, dFrameBytes, pBuffer, dFrameBufferSize);
}

// The first frame to decode on the way to a frame that a seek names: the frame after the one on
// the screen when that lies between the key frame before the target and the target, else that
// key frame. The frames after a key frame are changes to the frame before them, so the target is
// reached by decoding forward, as playing does; a plain frame is whole by itself.
uint32_t SeekStart(const VideoStream& v, const VideoCodec* codec, uint32_t target) {
    if (!codec->decode) return target;
    uint32_t key = target;
    while (key > 0 && !(v.pwFlags[key] & AVIIF_KEYFRAME)) --key;
    if (dLastVideoFrame != 0xFFFFFFFFu && dLastVideoFrame >= key && dLastVideoFrame < target) return dLastVideoFrame + 1;
    return key;
}

} // namespace

void zvUpdate(MovieHandle*) {}

int16_t zvService(MovieHandle* h, uint32_t* currentFrame) {
    VideoStream& v = h->videoStream;
    if (h->wSpeed != 0 && h->wAudioStopped == 0 && AllSoundPlayed(h)) TimerTakesOver(h);
    bool soundPlaying = h->wAudioStopped == 0;

    int64_t target = TargetFrame(h);
    h->dPosition = target < 0 ? 0 : target > INT32_MAX ? INT32_MAX : int32_t(target);
    *currentFrame = uint32_t(h->dPosition);

    uint32_t pos = uint32_t(h->dPosition);
    // The sound is read first while little of it is queued, as long as there is sound left to
    // read. A block still waiting for room in the card's ring (seven short blocks may hold less
    // than six frames' worth) says that reading sound first cannot help: the frame is read.
    bool soundFirst = pos != 0 && soundPlaying && dAFrameCount < h->wAudioIndexCount && iAudioBuffFull == 0 &&
                      (FramesQueuedAhead() < kSoundFirstFrames || (CDROMPlayback && SlotFree()));
    // Forward play never steps back: when the sound restarts at the beginning of its chunk
    // (up to one chunk early), the frame on the screen stays until the clock reaches it.
    bool behind = h->wSpeed > 0 && dLastVideoFrame != 0xFFFFFFFFu && pos < dLastVideoFrame;
    // Forward past the end, the last frame is still shown when the clock stepped over it.
    uint32_t last = v.wIndexCount - 1;
    if (h->wSpeed > 0 && v.wIndexCount > 0 && pos > last && (dLastVideoFrame == 0xFFFFFFFFu || dLastVideoFrame < last))
        pos = last;
    bool read = !(pos == dLastVideoFrame || behind || soundFirst || pos >= v.wIndexCount);
    if (read) {
        uint32_t j = pos;
        if (h->wSpeed < 0) {
            // Backward: key frames only, since the frames after a key frame are changes to it.
            while (j > 0 && !(v.pwFlags[j] & AVIIF_KEYFRAME)) --j;
            read = j != dLastVideoFrame;
            pos = j;
        } else if (h->wSpeed == 0) {
            // A seek shows the frame it names: the frames from the key frame before it (or from
            // the picture on the screen) are decoded without being drawn.
            const VideoCodec* codec = StreamCodec(v);
            for (uint32_t f = SeekStart(v, codec, pos); f < pos; ++f) {
                dFrameBytes = v.pdSizes[f];
                ReadFrame(h, v.pdOffsets[f], pCBuffer, dFrameBytes);
                DecodeFrame(h, codec);
            }
        } else {
            // Catch up through key frames: the newest key frame not after the target, or one
            // frame past the picture on the screen when no key frame lies between.
            uint32_t floor = dLastVideoFrame < pos ? dLastVideoFrame : 0;
            while (j > floor && !(v.pwFlags[j] & AVIIF_KEYFRAME)) --j;
            pos = j == dLastVideoFrame ? dLastVideoFrame + 1 : j;
        }
        h->dPosition = int32_t(pos);
        *currentFrame = pos;
    }
    // Plain frames too large for the read buffer are drawn straight from the file; every
    // compressed frame is read and decoded, whatever its size. The codec is looked up only when
    // there is a frame to read or show.
    const VideoCodec* codec = read || iVideoBuffFull == 1 ? StreamCodec(v) : nullptr;
    if (read) {
        dDropCount += pos - (dLastVideoFrame + 1);
        dLastVideoFrame = pos;
        dVFrameCount += 1;
        iVideoBuffFull = 1;
        if (codec->decode || v.pdSizes[pos] <= kHugeFrame) {
            dFrameBytes = v.pdSizes[pos];
            ReadFrame(h, v.pdOffsets[pos], pCBuffer, dFrameBytes);
        }
    }

    if (dAFrameCount < h->wAudioIndexCount && soundPlaying && iAudioBuffFull == 0) {
        ReadSoundBlock(h, true);
        iAudioBuffFull = 1;
    }

    // The queue is kept full from a CD-ROM as from a hard disk: the card plays a silent part
    // whenever its queue runs dry at a part's end. Only sound that plays is queued.
    if (iAudioBuffFull == 1 && soundPlaying) {
        iAudioStartPending = 0;
        if (QueueAudioBlock(pAudioBuff, uint16_t(dAudioSize), 0) == 0) {
            dAudioBytesQueued += dAudioSize;
            iAudioBuffFull = 0;
        }
    } else if (iAudioStartPending && soundPlaying) {
        // The start-up fill took every chunk of the movie: nothing is left to hand over, so
        // an empty block sets the queued sound playing.
        iAudioStartPending = 0;
        QueueAudioBlock(pAudioBuff, 0, 0);
    }

    if (iVideoBuffFull == 1) {
        uint32_t shown = uint32_t(h->dPosition);
        if (!codec->decode && v.pdSizes[shown] > kHugeFrame) {
            std::fseek(h->pFile, long(v.pdOffsets[shown]), SEEK_SET);
            DisplayHugeBitmap(&v, h->pFile);
        } else {
            DecodeFrame(h, codec);
            DisplayBitmap(&v, pBuffer);
        }
        iVideoBuffFull = 0;
    }

    // The end comes when the picture has passed its last frame and no sound is left to play
    // (sound that outlasts the picture is heard to its end).
    if (v.wIndexCount > 0) return *currentFrame >= v.wIndexCount && h->wAudioStopped != 0 ? 1 : 0;
    return AudioBytesPlayed() >= dAudioBytesQueued && dAFrameCount >= h->wAudioIndexCount ? 1 : 0;
}
