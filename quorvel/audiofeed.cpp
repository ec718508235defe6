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

void StuffAudioQueue(MovieHandle* h) {
    if (iAudioHWError != 0) return;
    dAudioBytesQueued = 0;
    int16_t refused = 0;
    while (dAFrameCount < h->wAudioIndexCount) {
        std::fseek(h->pFile, long(h->pdAudioOffsets[dAFrameCount]), SEEK_SET);
        dAudioSize = h->pwAudioSizes[dAFrameCount];
        std::fread(pAudioBuff, 1, dAudioSize, h->pFile);
        ++dAFrameCount;
        dAudioBytesQueued += dAudioSize;
        refused = int16_t(QueueAudioBlock(pAudioBuff, uint16_t(dAudioSize), -1));
        if (refused) break;
    }
    if (refused) {
        iAudioBuffFull = 1;
        dAudioBytesQueued -= dAudioSize;
    }
}
