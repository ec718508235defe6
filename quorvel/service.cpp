// The playback service: which frame belongs on the screen now, reading and showing it, and
// feeding the sound card one chunk at a time.
#include <cstdio>

#include "audio/audio.h"
#include "decomp/dcmp.h"
#include "decomp/decomp8.h"
#include "display/video.h"
#include "quorvel/quorvel.h"

namespace {

constexpr uint32_t kHugeFrame = 64512;
uint32_t dFrameBytes = 0;   // bytes of the frame now in pCBuffer

// The frame the clock asks for.
int64_t TargetFrame(MovieHandle* h) {
    const VideoStream& v = h->videoStream;
    if (h->wSpeed == 0) return h->dPosition;
    if (h->wAudioStopped == 0) {
        int64_t target;
        if (CDROMPlayback) {
            uint32_t i = dLastVideoFrame == 0xFFFFFFFFu ? 0 : dLastVideoFrame;
            uint32_t lastRead = dAFrameCount ? h->pdAudioOffsets[dAFrameCount - 1] : 0;
            while (i < v.wIndexCount && v.pdOffsets[i] < lastRead) ++i;
            target = i;
        } else {
            target = AudioFrameOfByte(h, int64_t(AudioBytesPlayed()) + dAudioStart);
        }
        // Once all the sound has been read and played, neither clock moves any more: the frames
        // that remain follow one a call, so that the movie reaches its end.
        if (dAFrameCount >= h->wAudioIndexCount && AudioBytesPlayed() >= dAudioBytesQueued) {
            int64_t next = dLastVideoFrame == 0xFFFFFFFFu ? 0 : int64_t(dLastVideoFrame) + 1;
            if (next > target) target = next;
        }
        return target;
    }
    // Timer timing, widened to 64 bits so that long movies keep time.
    int64_t ticks = int64_t(h->wSpeed) * int64_t(dClockCount) * int64_t(h->audioStream.wfFormat.nAvgBytesPerSec) * 10 / 182;
    return AudioFrameOfByte(h, int64_t(dAudioStart) + ticks);
}

uint32_t FramesQueuedAhead() { return (dAudioBytesQueued - AudioBytesPlayed()) / dAudioBytesPerFrame; }

} // namespace

void zvUpdate(MovieHandle*) {}

int16_t zvService(MovieHandle* h, uint32_t* currentFrame) {
    VideoStream& v = h->videoStream;
    bool soundPlaying = h->wAudioStopped == 0;

    int64_t target = TargetFrame(h);
    h->dPosition = target < 0 ? 0 : target > INT32_MAX ? INT32_MAX : int32_t(target);
    *currentFrame = uint32_t(h->dPosition);

    uint32_t pos = uint32_t(h->dPosition);
    // A clock that steps past the last frame (the sound's last part ends after the frame begins)
    // still shows it before the movie ends.
    if (v.wIndexCount > 0 && pos >= v.wIndexCount && h->wSpeed > 0 && dLastVideoFrame != v.wIndexCount - 1) {
        pos = v.wIndexCount - 1;
        h->dPosition = int32_t(pos);
        *currentFrame = pos;
    }
    // The sound is read first while less than 6 frames of it are queued, as long as there is
    // sound left to read: once all of it is queued, the last frames are shown as their time comes.
    bool soundFirst = pos != 0 && soundPlaying && dAFrameCount < h->wAudioIndexCount && FramesQueuedAhead() < 6;
    bool skip = pos == dLastVideoFrame || soundFirst || pos >= v.wIndexCount;
    if (!skip) {
        if (!CDROMPlayback) {
            // Catch up through key frames: the newest key frame not after the target, or one
            // frame past the picture on the screen when no key frame lies between.
            uint32_t floor = dLastVideoFrame < pos ? dLastVideoFrame : 0;
            uint32_t j = pos;
            while (j > floor && !(v.pwFlags[j] & AVIIF_KEYFRAME)) --j;
            pos = j == dLastVideoFrame ? dLastVideoFrame + 1 : j;
            h->dPosition = int32_t(pos);
        }
        *currentFrame = pos;
        dDropCount += pos - (dLastVideoFrame + 1);
        dLastVideoFrame = pos;
        dVFrameCount += 1;
        iVideoBuffFull = 1;
        if (v.pdSizes[pos] <= kHugeFrame) {
            std::fseek(h->pFile, long(v.pdOffsets[pos]), SEEK_SET);
            dFrameBytes = v.pdSizes[pos];
            MovieFileRead(pCBuffer, uint16_t(dFrameBytes), 1, h->pFile);
        }
    }

    if (dAFrameCount < h->wAudioIndexCount && soundPlaying && iAudioBuffFull == 0) {
        std::fseek(h->pFile, long(h->pdAudioOffsets[dAFrameCount]), SEEK_SET);
        dAudioSize = h->pwAudioSizes[dAFrameCount];
        ++dAFrameCount;
        MovieFileRead(pAudioBuff, uint16_t(dAudioSize), 1, h->pFile);
        iAudioBuffFull = 1;
    }

    // From a CD-ROM the queue is kept short; but the first block after the sound starts always
    // goes, since it is the call that sets the queued sound playing.
    if (iAudioBuffFull == 1 &&
        (!CDROMPlayback || iAudioStartPending || FramesQueuedAhead() <= h->mainHeader.dwInitialFrames + 2)) {
        iAudioStartPending = 0;
        if (QueueAudioBlock(pAudioBuff, uint16_t(dAudioSize), 0) == 0) {
            dAudioBytesQueued += dAudioSize;
            iAudioBuffFull = 0;
        }
    }

    if (iVideoBuffFull == 1) {
        uint32_t shown = uint32_t(h->dPosition);
        if (v.pdSizes[shown] > kHugeFrame) {
            std::fseek(h->pFile, long(v.pdOffsets[shown]), SEEK_SET);
            DisplayHugeBitmap(h);
        } else {
            switch (GetFrameKind(h)) {
            case FrameKind::Plain: break;
            case FrameKind::Block:
                VideoDecompression(h, pCBuffer, pBuffer, 2, nullptr, dFrameBytes, dFrameBufferSize);
                break;
            case FrameKind::Rle: {
                uint16_t r = VideoRLEDecompression(pCBuffer, pBuffer, v.wRowBytes, dFrameBufferSize, dFrameBytes);
                if (r != 0) std::printf("WARNING: Early termination of BMP RLE decompression. [%X]\n", r);
                break;
            }
            }
            DisplayBitmap(h, pBuffer);
        }
        iVideoBuffFull = 0;
    }

    if (v.wIndexCount > 0) return *currentFrame >= v.wIndexCount ? 1 : 0;
    return AudioBytesPlayed() >= dAudioBytesQueued && dAFrameCount >= h->wAudioIndexCount ? 1 : 0;
}
