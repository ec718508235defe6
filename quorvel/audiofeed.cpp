// Tying the sound to the frames: the chunk that holds a frame's sound, and filling the queue
// when sound starts.
#include "audio/audio.h"
#include "quorvel/quorvel.h"

uint32_t ResyncAudio(MovieHandle* h, uint32_t frame) {
    uint32_t i = 0, total = 0;
    if (iAudioHWError == 0 && h->audioStream.wPresent == 1) {
        // The chunk during which the frame begins: skip the chunks that end at or before the
        // frame's first byte of sound. Past the end of the sound: every chunk.
        uint64_t begins = AudioByteOfFrame(h, frame);
        while (i < h->wAudioIndexCount && total + h->pwAudioSizes[i] <= begins) total += h->pwAudioSizes[i++];
    } else {
        i = frame;   // the whole frame number: movies may hold more than 65 535 frames
        total = uint32_t(AudioByteOfFrame(h, i));
    }
    dAudioStart = total;
    dClockCount = 0;
    return i;
}

uint32_t SoundBlockRoom(uint32_t largest) {
    // A block gathers chunks while it is shorter than a part, each shorter than a part.
    return largest > 2u * kAudioPlayPart ? largest : 2u * kAudioPlayPart;
}

void ReadSoundBlock(MovieHandle* h, bool readAhead) {
    dAudioSize = 0;
    do {
        uint16_t size = h->pwAudioSizes[dAFrameCount];
        std::fseek(h->pFile, long(h->pdAudioOffsets[dAFrameCount]), SEEK_SET);
        if (readAhead)
            MovieFileRead(pAudioBuff + dAudioSize, size, 1, h->pFile);
        else
            std::fread(pAudioBuff + dAudioSize, 1, size, h->pFile);
        dAudioSize += size;
        ++dAFrameCount;
    } while (dAudioSize < kAudioPlayPart && dAFrameCount < h->wAudioIndexCount &&
             h->pwAudioSizes[dAFrameCount] < kAudioPlayPart);
}

void StuffAudioQueue(MovieHandle* h) {
    if (iAudioHWError != 0) return;
    dAudioBytesQueued = 0;
    iAudioBuffFull = 0;
    int16_t refused = 0;
    while (dAFrameCount < h->wAudioIndexCount) {
        ReadSoundBlock(h, CDROMPlayback != 0);
        dAudioBytesQueued += dAudioSize;
        refused = int16_t(QueueAudioBlock(pAudioBuff, uint16_t(dAudioSize), -1));
        if (refused) break;
    }
    if (refused) {
        iAudioBuffFull = 1;
        dAudioBytesQueued -= dAudioSize;
    }
}
