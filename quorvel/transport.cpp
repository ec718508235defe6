// The transport: shuttle speeds with their sound, pause, play, seek, step, rewind, volume, and
// closing a movie.
#include <cstdio>

#include "audio/audio.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"
#include "soundlib/pcmioc.h"
#include "soundlib/zvsound.h"

namespace {
bool SameDirection(int16_t a, int16_t b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

// A movie whose sound the card refuses at its own rate plays silent; the user is told why, once.
void SayWhyNoSound(const PCMWAVEFORMAT& wf) {
    static bool told = false;
    if (told) return;
    told = true;
    char channels[16];
    if (wf.nChannels == 1) std::snprintf(channels, sizeof channels, "mono");
    else if (wf.nChannels == 2) std::snprintf(channels, sizeof channels, "stereo");
    else std::snprintf(channels, sizeof channels, "%u channels", unsigned(wf.nChannels));
    std::printf("WARNING: The sound card can not play sound of %lu Hz, %s, %u-bit.  Playing without sound.\n",
                static_cast<unsigned long>(wf.nSamplesPerSec), channels, unsigned(wf.wBitsPerSample));
}

// The timer's origin at a frame: it counts on from that frame's own time.
void TimerFromFrame(MovieHandle* h, uint32_t frame) {
    dAudioStart = uint32_t(AudioByteOfFrame(h, frame));
    dClockCount = 0;
}
// Silences the card. A block read but not yet queued belongs to the sound stopped: it is
// dropped, so that nothing from later in the movie plays when the sound starts again.
void StopSound(MovieHandle* h) {
    StopAudio();
    dAudioBytesQueued = 0;
    iAudioBuffFull = 0;
    h->wAudioStopped = 1;
}
} // namespace

void zvShuttle(MovieHandle* h, int16_t speed) {
    if (iAudioHWError != 0 || h->audioStream.wPresent == 0) {
        dAFrameCount = ResyncAudio(h, uint32_t(h->dPosition));
        h->wSpeed = speed;
        return;
    }
    int16_t before = h->wSpeed;
    if (!SameDirection(speed, before)) dAFrameCount = ResyncAudio(h, uint32_t(h->dPosition));
    if (speed == 1 || speed == 2) {
        if (h->wAudioStopped == 0) PausePCM();
        const PCMWAVEFORMAT& wf = h->audioStream.wfFormat;
        int16_t r = int16_t(PCMState(uint32_t(wf.nSamplesPerSec) * uint32_t(speed), int16_t(wf.nChannels - 1), 0,
                                     int16_t(wf.wBitsPerSample)));
        if (r == 0 && h->wAudioStopped == 1) {
            dAFrameCount = ResyncAudio(h, uint32_t(h->dPosition));
            // Past the end of the sound there is nothing to play: the timer times the picture.
            if (dAFrameCount >= h->wAudioIndexCount) r = -1;
        }
        if (r == 0) {
            if (h->wAudioStopped == 1) {
                // From a CD-ROM the windows start where the first of the frame on the screen and
                // the sound to be queued lies, and keep behind them what lies between the
                // two; the queue's first fill then reads on through them.
                if (CDROMPlayback && pCDBuff && dAFrameCount < h->wAudioIndexCount) {
                    SetCDWindowsBehind(CDWindowsBehind(h));
                    uint32_t at = h->pdAudioOffsets[dAFrameCount];
                    const VideoStream& v = h->videoStream;
                    uint32_t shown = uint32_t(h->dPosition);
                    if (shown < v.wIndexCount && v.pdOffsets[shown] < at) at = v.pdOffsets[shown];
                    PrimeCDWindows(h->pFile, at);
                }
                StuffAudioQueue(h);
                iAudioStartPending = 1;
            } else {
                ResumePCM();   // at the new rate: the library gives it to the card on resuming
            }
            h->wAudioStopped = 0;
        } else {
            StopSound(h);
            if (speed == 1) SayWhyNoSound(wf);
        }
    } else {
        StopSound(h);
    }
    // Whenever the timer times a new speed, it starts from the frame reached, so that the
    // picture goes on from there instead of jumping by the time the previous speed ran.
    if (h->wAudioStopped == 1 && speed != before) TimerFromFrame(h, uint32_t(h->dPosition));
    h->wSpeed = speed;
}

void zvPause(MovieHandle* h) {
    // Paused, the movie stands at the frame on the screen, which the clock may have passed.
    if (dLastVideoFrame < h->videoStream.wIndexCount) h->dPosition = int32_t(dLastVideoFrame);
    zvShuttle(h, 0);
    iAudioBuffFull = 0;
}

void zvPlay(MovieHandle* h) {
    zvShuttle(h, 0);
    zvSeek(h, h->dPosition);
    zvShuttle(h, 1);
    dDropCount = 0;
}

void zvSeek(MovieHandle* h, int32_t frame) {
    zvPause(h);
    uint32_t frames = h->videoStream.wIndexCount;
    // Without video the bound is that of an empty 16-bit count, 65535.
    int64_t last = frames ? int64_t(frames) - 1 : 65535;
    if (frame > last) frame = int32_t(last);
    if (frame < 0) frame = 0;
    h->dPosition = frame;
    uint32_t shown = 0;
    zvService(h, &shown);
}

void zvStep(MovieHandle* h, int16_t delta) { zvSeek(h, h->dPosition + delta); }

void zvRewind(MovieHandle* h) {
    zvSeek(h, 0);
    zvUpdate(h);
}

void zvSetVolume(MovieHandle* h, uint16_t volume) {
    h->wVolume = volume;
    if (iAudioHWError == 0) SetAudioVolume(volume);
}

void zvClose(MovieHandle* h) {
    zvPause(h);
    if (iAudioHWError == 0) AudioClose();
    MemFree(pAudioBuff);
    pAudioBuff = nullptr;
    std::fclose(h->pFile);
    if (wMovieCount == 1) {
        pc::setvect(0x1C, pOldInt1C);
        if (CDROMPlayback) {
            MemFree(pCDBuff);
            MemFree(pCDBuffAux);
            SetCDWindowsBehind(0);
            pCDBuff = pCDBuffAux = nullptr;
            dCDBuffOfs = dCDBuffAuxOfs = 0xFFFFFFFFu;
        }
    }
    VideoStream& v = h->videoStream;
    bool shared = pBuffer == pCBuffer;
    MemFree(v.pFormat);
    MemFree(v.pdOffsets);
    MemFree(v.pdSizes);
    MemFree(v.pwFlags);
    MemFree(h->pdAudioOffsets);
    MemFree(h->pwAudioSizes);
    MemFree(pCBuffer);
    if (!shared) MemFree(pBuffer);
    pCBuffer = pBuffer = nullptr;
    --wMovieCount;
    MemFree(h);
}
