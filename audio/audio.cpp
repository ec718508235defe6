// The audio front.
//
// Playback ring: the library holds the blocks of the slots after wAudioQIntrIndex up to, not
// including, wAudioQBuffIndex; the ring is full when the two are equal, so at most seven blocks
// are outstanding. Recording: every slot is an 8192-byte block that the library fills in order;
// wAudioRecReady counts the filled ones the caller has not taken, so that eight filled slots
// read as full rather than empty.
#include "audio/audio.h"

#include <cstdio>
#include <cstring>

#include "pc/pc.h"
#include "quorvel/base/memory.h"
#include "quorvel/base/profile.h"
#include "soundlib/soundlib.h"

uint8_t* bqAudioQueue[kAudioSlots];
uint32_t dAudioSlotSize[kAudioSlots];
uint16_t wAudioQBuffIndex = 0;
uint16_t wAudioQIntrIndex = 7;
uint16_t wAudioRecQIntrIndex = 0;
uint16_t wAudioRecReady = 0;
uint32_t dAudioIntr = 0;

static uint16_t nextSlot(uint16_t i) { return uint16_t((i + 1) % kAudioSlots); }

int16_t GetAudioSettings(const char* programPath, uint16_t* rate, uint16_t* channels, uint16_t* bits) {
    *rate = 22050;
    *channels = 1;
    *bits = 8;
    std::FILE* ini = OpenINIFile(programPath);
    if (!ini) return 1;
    GetINIProfileString(ini, "[audio]", "SampleRate", "%d", rate);
    GetINIProfileString(ini, "[audio]", "NumChannels", "%d", channels);
    GetINIProfileString(ini, "[audio]", "BitsPerSample", "%d", bits);
    CloseINIFile(ini);
    return 1;
}

// The card is there when its chip answers the version query at the configured port, or when
// the port probe finds it at a port that the configuration does not then override (the library
// reads the configuration again when it opens).
static bool AudioHardwarePresent() {
    uint32_t version = ZVGetHWVersion();
    if (version != 0 && (version & 0xFFFF) != 0xFFFF) return true;
    if (InitZVHardware() == 0xFFFFFFFFu) return false;
    uint16_t found = ZVHWBaseIOAddr;
    FindConfig(".");
    return ZVHWBaseIOAddr == found;
}

static void allocateSlots(uint32_t size) {
    for (uint16_t s = 0; s < kAudioSlots; ++s) {
        bqAudioQueue[s] = static_cast<uint8_t*>(MemAlloc(size));
        dAudioSlotSize[s] = size;
    }
}

int16_t InitAudioPlay(uint16_t slotSize) {
    if (!AudioHardwarePresent()) {
        std::printf("\aUnable to detect audio hardware.\n");
        return -1;
    }
    // 32 KiB in 32 parts of 1024 bytes: a fine clock for the movie.
    if (OpenPCMBuffering(-1, -1, 32, 32) != 0) {
        ClosePCMBuffering();
        std::printf("\aCannot setup the PCM software!\n");
        return -1;
    }
    SyncCallBack(AudioGranCallBack);
    ZVInitMixerCode();
    wAudioQIntrIndex = 7;
    wAudioQBuffIndex = 0;
    allocateSlots(slotSize);
    return 0;
}

int16_t ConfigAudioHardware(uint16_t rate, uint16_t stereo, uint16_t compression, uint16_t bits) {
    PausePCM();
    int16_t r = PCMState(rate, stereo, compression, bits);
    ResumePCM();
    return r;
}

int16_t QueueAudioBlock(const uint8_t* data, uint32_t length, int16_t queueOnly) {
    if (wAudioQBuffIndex == wAudioQIntrIndex) {
        // Full: a play call starts output from the blocks already queued.
        if (QueryPCMStream() == -1 && queueOnly == 0) PlayThisBlock(nullptr, 0, nullptr);
        return 1;
    }
    if (length == 0) {
        // No sound to pass on, and no slot taken; a play call still starts what is queued.
        if (QueryPCMStream() == -1 && queueOnly == 0) PlayThisBlock(nullptr, 0, nullptr);
        return 0;
    }
    uint16_t s = wAudioQBuffIndex;
    if (length > dAudioSlotSize[s]) {
        bqAudioQueue[s] = static_cast<uint8_t*>(MemRealloc(bqAudioQueue[s], length));
        dAudioSlotSize[s] = length;
    }
    std::memcpy(bqAudioQueue[s], data, length);
    int16_t r = queueOnly ? QueueThisBlock(bqAudioQueue[s], length, AudioCallBack)
                          : PlayThisBlock(bqAudioQueue[s], length, AudioCallBack);
    if (r != 0) return 1;
    wAudioQBuffIndex = nextSlot(s);
    return 0;
}

void AudioCallBack(uint8_t* block, uint32_t length) {
    wAudioRecQIntrIndex = nextSlot(wAudioRecQIntrIndex);
    if (length == 0)
        wAudioQIntrIndex = nextSlot(wAudioQIntrIndex);   // a played block
    else
        wAudioRecReady = uint16_t(wAudioRecReady + 1);   // a recorded one
}

void AudioGranCallBack() { dAudioIntr = dAudioIntr + 1; }

// The last reading of the clock: the part count and the bytes taken from the part after it.
static uint32_t lastParts = 0, lastInPart = 0;

// Bytes the card has taken from the part it is playing: the 8237's current count runs down
// from the buffer length - 1, and parts begin at the buffer's start. 0 when no output runs.
static uint32_t bytesIntoPart() {
    if (StatusWord != 1) return 0;   // idle, recording, paused or stopped
    pc::outp(0x0C, 0);   // clear the flip-flop: low byte first
    uint16_t count = pc::inp(OurDMACount);
    count = uint16_t(count | pc::inp(OurDMACount) << 8);
    uint32_t part = uint32_t(QMXBuffLength) + 1;
    uint32_t taken = count <= DMABuffLength ? uint32_t(DMABuffLength - count) : 0;
    return taken % part < 1024 ? taken % part : 1023;
}

// Whole parts from the interrupt count, plus the card's progress inside the next one, so that
// the movie's clock moves with every byte played. When the count has already crossed into the
// next part but the part's interrupt is not yet delivered, the part looks just begun: the
// clock holds its last value until the interrupt counts the part. Paused or stopped output
// holds it likewise.
uint32_t AudioBytesPlayed() {
    bool enabled = pc::interruptsEnabled();
    pc::disable();
    uint32_t parts = dAudioIntr;
    uint32_t inPart = bytesIntoPart();
    if (parts == lastParts && inPart < lastInPart) inPart = lastInPart;
    lastParts = parts;
    lastInPart = inPart;
    if (enabled) pc::enable();
    return (parts << 10) + inPart;
}

void StopAudio() {
    StopDMAIO();
    wAudioQIntrIndex = 7;
    wAudioQBuffIndex = 0;
    bool enabled = pc::interruptsEnabled();
    pc::disable();
    dAudioIntr = 0;
    lastParts = lastInPart = 0;
    if (enabled) pc::enable();
}

void AudioClose() {
    uint32_t lost = AudioRecordLost();
    ClosePCMBuffering();
    for (uint16_t s = 0; s < kAudioSlots; ++s) {
        MemFree(bqAudioQueue[s]);
        bqAudioQueue[s] = nullptr;
        dAudioSlotSize[s] = 0;
    }
    if (lost) std::printf("WARNING: %lu audio blocks lost while recording.\n", static_cast<unsigned long>(lost));
}

int16_t InitAudioRecord(uint16_t rate, uint16_t channels, uint16_t bits) {
    int16_t result = 1;
    if (AudioHardwarePresent()) {
        // 32 KiB in four parts: one part is one recorded block.
        if (OpenPCMBuffering(-1, -1, 32, 4) != 0 || PCMState(rate, uint16_t(channels - 1), 0, bits) != 0) {
            ClosePCMBuffering();   // the caller closes nothing that did not open
        } else {
            SyncCallBack(AudioGranCallBack);
            ZVInitMixerCode();
            cZVSetMixerFunction(50, 5);
            cZVSetMixerFunction(50, 12);
            cZVSetMixerFunction(50, 6);
            cZVSetMixerFunction(50, 13);
            allocateSlots(kAudioRecordBlock);
            result = 0;
        }
    }
    wAudioQBuffIndex = 0;
    wAudioRecQIntrIndex = 0;
    wAudioRecReady = 0;
    return result;
}

// dAudioIntr when recording started: the blocks finished since are counted from it.
static uint32_t dRecordStartIntr = 0;

void StartAudioRecord() {
    dRecordStartIntr = dAudioIntr;
    for (uint16_t s = 0; s < kAudioSlots; ++s) RecordThisBlock(bqAudioQueue[s], kAudioRecordBlock, AudioCallBack);
}

int16_t Get8KAudioBlock(uint8_t* dest) {
    if (wAudioRecReady == 0) return 0;
    uint16_t s = wAudioQBuffIndex;
    std::memcpy(dest, bqAudioQueue[s], kAudioRecordBlock);
    wAudioRecReady = uint16_t(wAudioRecReady - 1);
    RecordThisBlock(bqAudioQueue[s], kAudioRecordBlock, AudioCallBack);
    wAudioQBuffIndex = nextSlot(s);
    return 1;
}

uint32_t AudioRecordLost() { return _inputlostbytes / kAudioRecordBlock; }

// The recording's parts finished and the card's bytes in the part it is filling, read with the
// card's interrupt held off. The part the 8237 is in tells whether the interrupt of the part
// before is still to come: then that part counts as finished already.
static void recordPosition(uint32_t* parts, uint32_t* inPart, uint32_t* partIndex) {
    *parts = dAudioIntr - dRecordStartIntr;
    *inPart = 0;
    *partIndex = BufferSize ? *parts % MaxBuffCount : 0;
    if (StatusWord != 2 || BufferSize == 0 || MaxBuffCount == 0) return;
    pc::outp(0x0C, 0);   // clear the flip-flop: low byte first
    uint16_t count = pc::inp(OurDMACount);
    count = uint16_t(count | pc::inp(OurDMACount) << 8);
    uint32_t taken = count <= DMABuffLength ? uint32_t(DMABuffLength - count) : 0;
    uint32_t index = taken / BufferSize;
    if (index == (*parts + 1) % MaxBuffCount) *parts += 1;
    else if (index != *partIndex) return;   // out of step (an overrun restarted the buffer)
    *partIndex = index;
    *inPart = taken % BufferSize;
}

uint32_t AudioBytesRecorded() {
    bool enabled = pc::interruptsEnabled();
    pc::disable();
    uint32_t parts, inPart, index;
    recordPosition(&parts, &inPart, &index);
    if (enabled) pc::enable();
    return parts * BufferSize + inPart;
}

int16_t GetAudioRecordTail(uint8_t* dest, uint32_t count) {
    bool enabled = pc::interruptsEnabled();
    pc::disable();
    uint32_t parts, inPart, index;
    recordPosition(&parts, &inPart, &index);
    // Every finished part has been drained into a block and handed out: the part being filled
    // is the next block's sound.
    bool ready = wAudioRecReady == 0 && parts == dAudioIntr - dRecordStartIntr && inPart >= count &&
                 count <= BufferSize;
    if (ready) pc::readFar(StartOfDMABuffer + uint16_t(index * BufferSize), dest, count);
    if (enabled) pc::enable();
    return ready ? 1 : 0;
}

void SetAudioVolume(uint16_t volume) {
    uint16_t level = uint16_t(uint16_t(volume * 100) / 255);
    cZVSetVolumeFunction(level, 4);
    cZVSetVolumeFunction(level, 5);
}

int16_t GetAudioVolume() { return int16_t(int16_t(cZVGetVolumeFunction(4)) * 255 / 100); }
