// Block buffering over the PCM engine. The engine's interrupt calls OutputBackgroundTask or
// InputBackgroundTask after every part; they count the part and run the refill or drain routine,
// which also runs in the foreground to start a transfer when none is running.
#include "soundlib/zvsound.h"

#include "pc/pc.h"
#include "soundlib/fmemcpy.h"
#include "soundlib/gethw.h"
#include "soundlib/memory.h"
#include "soundlib/pcmioa.h"
#include "soundlib/pcmioc.h"

pc::FarPtr DMABuffPtr;
pc::FarPtr StartOfDMABuffer;
uint16_t MaxBuffCount = 0;
uint16_t BufferSize = 0;
uint16_t DMAUnitSize = 0;
pc::FarPtr HeadOfBuffers;
pc::FarPtr __NextPtr;
int16_t BufferDataCount = 0;
uint16_t DMARunning = 0;

uint8_t* __queuebuff[kPCMQueueEntries];
uint32_t __queuelen[kPCMQueueEntries];
PCMBlockRoutine __queuecb[kPCMQueueEntries];
uint16_t __queuein = 0, __queueout = 0;
uint16_t __queueincnt = 0;
uint32_t __queuedata = 0;
uint32_t _file_data_length = 0;
uint8_t* __singleblockpointer = nullptr;

uint32_t (*__callersroutine)() = nullptr;
void (*__synccallback)() = nullptr;
uint8_t __pcmdatasize = 8;

uint32_t _inputlostbytes = 0;

// The layer's own DMA pointer: where the transfer begins.
static pc::FarPtr _dmaptr;
// Input: the part being drained when a pass ended inside it, and its bytes still to drain.
static pc::FarPtr _inputpartptr;
static uint16_t _inputpartleft = 0;

// ---- Part descriptors: two far pointers in a DOS block of their own ------------------------
static constexpr uint16_t kDescPart = 0, kDescNext = 4, kDescSize = 8;

static pc::FarPtr descPart(pc::FarPtr d) { return pc::FarPtr::fromDword(pc::peek32(d + kDescPart)); }
static pc::FarPtr descNext(pc::FarPtr d) { return pc::FarPtr::fromDword(pc::peek32(d + kDescNext)); }

// ---- The queue ------------------------------------------------------------------------------
// Appends with the card's interrupt held off, so that the interrupt never sees a half-made
// entry or a half-updated total. 2 when the queue is full.
static int16_t __queueblock(uint8_t* block, uint32_t length, PCMBlockRoutine routine) {
    bool enabled = pc::interruptsEnabled();
    pc::disable();
    int16_t result = 2;
    if (__queueincnt < kPCMQueueEntries) {
        __queuebuff[__queuein] = block;
        __queuelen[__queuein] = length;
        __queuecb[__queuein] = routine;
        __queuein = uint16_t((__queuein + 1) % kPCMQueueEntries);
        __queueincnt = uint16_t(__queueincnt + 1);
        __queuedata += length;
        result = 0;
    }
    if (enabled) pc::enable();
    return result;
}

static void takeOldestEntry() {
    _file_data_length = __queuelen[__queueout];
    __singleblockpointer = __queuebuff[__queueout];
}

// Finishes the oldest entry: its routine, then the next entry becomes the oldest.
static void finishOldestEntry(uint32_t length) {
    uint16_t out = __queueout;
    if (__queuecb[out]) __queuecb[out](__queuebuff[out], length);
    __queueincnt = uint16_t(__queueincnt - 1);
    __queueout = uint16_t((out + 1) % kPCMQueueEntries);
}

// ---- Opening and closing --------------------------------------------------------------------
void BackgroundInit(uint16_t unitSize, uint16_t parts) {
    DMAUnitSize = unitSize;
    InitPCM();
    DMARunning = 0;
}

int16_t OpenPCMBuffering(int16_t channel, int16_t line, uint16_t kib, uint16_t parts) {
    MaxBuffCount = parts;
    BufferSize = parts ? uint16_t((kib / parts) * 1024) : 0;
    InitZVSound();
    BackgroundInit(BufferSize, MaxBuffCount);

    DMABuffPtr = _memmalloc(uint32_t(kib) * 2048);
    if (DMABuffPtr.isNull()) return 5;
    StartOfDMABuffer = FindDMABuffer(DMABuffPtr, kib);
    if (StartOfDMABuffer.isNull()) return 4;
    if (!DMABuffer(StartOfDMABuffer, kib, parts)) return 4;

    pc::FarPtr previous;
    for (uint16_t i = 0; i < parts; ++i) {
        pc::FarPtr d = _memmalloc(kDescSize);
        if (d.isNull()) return 5;
        pc::poke32(d + kDescPart, (StartOfDMABuffer + uint16_t(i * BufferSize)).dword());
        pc::poke32(d + kDescNext, 0);
        if (previous.isNull())
            HeadOfBuffers = d;
        else
            pc::poke32(previous + kDescNext, d.dword());
        previous = d;
    }
    if (!previous.isNull()) pc::poke32(previous + kDescNext, HeadOfBuffers.dword());

    // A channel or line the engine does not offer would start transfers that the card never
    // reports: refuse it here, the configured ones included.
    if (SelectDMA(channel != -1 ? uint16_t(channel) : TheDMAChannel) != 0) return 6;
    if (line != -1) {
        if (SelectIRQ(uint16_t(line)) != 0) return 7;
    } else if (OldIRQRoutine.isNull()) {
        return 7;   // the configured line was refused when the engine started
    }

    __queuedata = 0;
    _file_data_length = 0;
    __queueout = __queuein = __queueincnt = 0;
    BufferDataCount = 0;
    _inputpartleft = 0;
    _inputlostbytes = 0;
    return 0;
}

void ClosePCMBuffering() {
    StopDMAIO();
    _unloadirqvector();
    for (pc::FarPtr d = HeadOfBuffers; !d.isNull();) {
        pc::FarPtr next = descNext(d);
        _memfree(d);
        if (next == HeadOfBuffers) break;
        d = next;
    }
    _memfree(DMABuffPtr);
    DMABuffPtr = {};
    HeadOfBuffers = {};
    StartOfDMABuffer = {};
    BufferSize = 0;
    DMARunning = 0;
    BufferDataCount = 0;
}

int16_t PCMState(uint32_t rate, uint16_t stereo, uint16_t compression, uint16_t bits) {
    __pcmdatasize = uint8_t(bits);
    return PCMInfo(rate, stereo, compression, bits) != 0 ? 2 : 0;
}

void SyncCallBack(void (*routine)()) { __synccallback = routine; }

// ---- Handing blocks over --------------------------------------------------------------------
int16_t PlayThisBlock(uint8_t* block, uint32_t length, PCMBlockRoutine routine) {
    if (block && __queueblock(block, length, routine) != 0) return 2;
    if (!DMARunning && __queueincnt != 0) return ContinueThisBlockOutput() == 0 ? 1 : 0;
    return 0;
}

int16_t QueueThisBlock(uint8_t* block, uint32_t length, PCMBlockRoutine routine) {
    return __queueblock(block, length, routine);
}

int16_t RecordThisBlock(uint8_t* block, uint32_t length, PCMBlockRoutine routine) {
    if (block && __queueblock(block, length, routine) != 0) return 2;
    if (!DMARunning && __queueincnt != 0) {
        _resetbuffers();
        return ContinueThisBlockInput() != 0 ? 1 : 0;
    }
    return 0;
}

int16_t QueryPCMStream() {
    if (!DMARunning) return -1;
    return int16_t(BufferDataCount + __queueincnt);
}

void StopDMAIO() {
    if (HeadOfBuffers.isNull()) return;
    StopPCM();
    DMARunning = 0;
    __queueout = __queueincnt = __queuein = 0;
    _file_data_length = 0;
    __queuedata = 0;
    _inputpartleft = 0;
    _resetbuffers();
}

void _resetbuffers() {
    __NextPtr = HeadOfBuffers;
    BufferDataCount = 0;
}

void _resetdmaptrs() { _dmaptr = StartOfDMABuffer; }

// ---- Starting transfers ---------------------------------------------------------------------
int16_t StartTheDMAOutput(uint32_t (*routine)()) {
    _resetdmaptrs();
    if (DMAUnitSize == 0 || _dmaptr.isNull()) return -1;
    __callersroutine = routine;
    UserFunc(OutputBackgroundTask);
    PCMPlay();
    DMARunning = 1;
    return 0;
}

int16_t StartTheDMAInput(uint32_t (*routine)()) {
    _resetdmaptrs();
    if (DMAUnitSize == 0 || _dmaptr.isNull()) return -1;
    __callersroutine = routine;
    UserFunc(InputBackgroundTask);
    PCMRecord();
    DMARunning = 1;
    return 0;
}

// ---- After every part -----------------------------------------------------------------------
void OutputBackgroundTask() {
    if (BufferDataCount > 0) BufferDataCount = int16_t(BufferDataCount - 1);
    if (BufferDataCount == 0) {
        // Every filled part has been played.
        StopPCM();
        DMARunning = 0;
    }
    if (__callersroutine) __callersroutine();
    if (__synccallback) __synccallback();
}

void InputBackgroundTask() {
    BufferDataCount = int16_t(BufferDataCount + 1);
    if (BufferDataCount >= int16_t(MaxBuffCount)) {
        // No part is free: the drain routine restarts from the first part, and the parts not
        // drained are lost.
        StopPCM();
        DMARunning = 0;
        _inputlostbytes += uint32_t(BufferDataCount) * BufferSize + _inputpartleft;
    }
    if (__callersroutine) __callersroutine();
    if (__synccallback) __synccallback();
}

pc::FarPtr FlushBuffer(pc::FarPtr dest, uint32_t count) {
    return _rfmemset(dest, __pcmdatasize < 9 ? 0x80 : 0x00, count);
}

// Fills the part at __NextPtr from the queue; the bytes copied.
static uint32_t fillPart() {
    uint32_t copied = 0;
    bool counted = false;
    uint16_t room = BufferSize;
    pc::FarPtr write = descPart(__NextPtr);
    while (room > 0) {
        uint32_t n = _file_data_length < room ? _file_data_length : room;
        _file_data_length -= n;
        if (n > 0) {
            write = _rfmemcpy(write, __singleblockpointer, n);
            __singleblockpointer += n;
            __queuedata -= n;
            copied += n;
            if (!counted) {
                BufferDataCount = int16_t(BufferDataCount + 1);
                counted = true;
            }
        }
        room = uint16_t(room - n);
        if (_file_data_length == 0) {
            // The entry is used up (an empty one at once): the part goes on with the next.
            if (__queueincnt != 0) finishOldestEntry(0);
            if (__queueout == __queuein) {
                FlushBuffer(write, room);
                break;
            }
            takeOldestEntry();
        }
    }
    __NextPtr = descNext(__NextPtr);
    return copied;
}

uint32_t ContinueThisBlockOutput() {
    if (__queueincnt == 0) {
        FlushBuffer(descPart(__NextPtr), BufferSize);
        __NextPtr = descNext(__NextPtr);
        return 0;
    }
    // Rather than pad a part with silence, wait for more data while enough is still to play.
    if (int32_t(__queuedata) < int32_t(BufferSize) && BufferDataCount > 2) return 0;
    if (!DMARunning) _resetbuffers();
    if (_file_data_length == 0) takeOldestEntry();
    uint32_t copied = fillPart();
    while (BufferDataCount < int16_t(MaxBuffCount) && __queueincnt != 0 &&
           int32_t(__queuedata) >= int32_t(BufferSize))
        copied += fillPart();
    if (!DMARunning) {
        // The card runs on into the part after the filled ones before its first interrupt
        // can stop it: let that part be silence, not whatever the buffer held.
        if (BufferDataCount < int16_t(MaxBuffCount)) FlushBuffer(descPart(__NextPtr), BufferSize);
        StartTheDMAOutput(ContinueThisBlockOutput);
    }
    return copied;
}

// Drains the part at __NextPtr (or the rest of one a pass left) into the queue's blocks; the
// bytes copied. The part counts once, when its first bytes go out, and __NextPtr moves on
// once the part is empty.
static uint32_t drainPart() {
    uint32_t copied = 0;
    if (_inputpartleft == 0) {
        _inputpartptr = descPart(__NextPtr);
        _inputpartleft = BufferSize;
        BufferDataCount = int16_t(BufferDataCount - 1);
    }
    while (_inputpartleft > 0) {
        uint32_t n = _file_data_length < _inputpartleft ? _file_data_length : _inputpartleft;
        _file_data_length -= n;
        if (n > 0) {
            __singleblockpointer = _rfmemcpy(__singleblockpointer, _inputpartptr, n);
            _inputpartptr = _inputpartptr + uint16_t(n);
            __queuedata -= n;
            copied += n;
        }
        _inputpartleft = uint16_t(_inputpartleft - n);
        if (_file_data_length == 0) {
            finishOldestEntry(__queuelen[__queueout]);
            if (__queueout == __queuein) break;
            takeOldestEntry();
        }
    }
    if (_inputpartleft == 0) __NextPtr = descNext(__NextPtr);
    return copied;
}

uint32_t ContinueThisBlockInput() {
    if (!DMARunning) {
        _inputpartleft = 0;
        _resetbuffers();
        StartTheDMAInput(ContinueThisBlockInput);
        return DMARunning;
    }
    if (_file_data_length == 0) {
        if (__queueincnt == 0) return 1;
        takeOldestEntry();
    }
    uint32_t copied = drainPart();
    while (BufferDataCount > 0 && __queueincnt != 0) {
        if (_file_data_length == 0) takeOldestEntry();
        copied += drainPart();
    }
    return copied;
}
