// Block buffering: the DMA buffer divided into parts, a ring of part descriptors and a queue of
// up to 32 caller blocks. Called after every part, the layer copies queued blocks into the parts
// the card plays next, or the part just recorded into queued blocks.
#pragma once
#include <cstdint>

#include "pc/types.h"

// A block's completion routine: called with the block and 0 when an output block has been
// copied out, or with the block's length when an input block has been filled.
using PCMBlockRoutine = void (*)(uint8_t* block, uint32_t length);

constexpr uint16_t kPCMQueueEntries = 32;

// The DMA buffer and its parts.
extern pc::FarPtr DMABuffPtr;          // the DOS block, twice the buffer's size
extern pc::FarPtr StartOfDMABuffer;    // the buffer inside it
extern uint16_t MaxBuffCount;          // parts
extern uint16_t BufferSize;            // bytes per part
extern uint16_t DMAUnitSize;           // the part size at start-up; nothing starts while 0
extern pc::FarPtr HeadOfBuffers;       // first part descriptor (DOS memory: part, next)
extern pc::FarPtr __NextPtr;           // descriptor of the next part to fill or drain
extern int16_t BufferDataCount;   // output: parts filled, not played; input: recorded, not drained
extern uint16_t DMARunning;

// The block queue.
extern uint8_t* __queuebuff[kPCMQueueEntries];
extern uint32_t __queuelen[kPCMQueueEntries];
extern PCMBlockRoutine __queuecb[kPCMQueueEntries];
extern uint16_t __queuein, __queueout;
extern uint16_t __queueincnt;
extern uint32_t __queuedata;           // bytes of the held entries not yet copied
extern uint32_t _file_data_length;     // bytes of the entry in progress not yet copied
extern uint8_t* __singleblockpointer;  // where the entry in progress continues

extern uint32_t (*__callersroutine)();   // refill or drain, after every part
extern void (*__synccallback)();         // after the refill or drain
extern uint8_t __pcmdatasize;            // bits per sample; chooses the silence value

// Bytes recorded by the card that were discarded because no block was there to take them.
extern uint32_t _inputlostbytes;

// 0; 4 no place for the buffer; 5 out of DOS memory; 6 channel refused; 7 line refused. A
// channel or line of -1 keeps the configured one, which must be one the engine offers.
int16_t OpenPCMBuffering(int16_t channel, int16_t line, uint16_t kib, uint16_t parts);
void ClosePCMBuffering();
int16_t PCMState(uint32_t rate, uint16_t stereo, uint16_t compression, uint16_t bits);   // 0, or 2 refused
void SyncCallBack(void (*routine)());
// 0; 1 output was started but nothing was copied; 2 queue full. A null block only starts.
int16_t PlayThisBlock(uint8_t* block, uint32_t length, PCMBlockRoutine routine);
// 0; 2 queue full. Nothing is started.
int16_t QueueThisBlock(uint8_t* block, uint32_t length, PCMBlockRoutine routine);
// 1 input was started; 0 otherwise; 2 queue full. A null block only starts.
int16_t RecordThisBlock(uint8_t* block, uint32_t length, PCMBlockRoutine routine);
// -1 while no transfer is started, else parts held plus blocks queued.
int16_t QueryPCMStream();
// Stops the transfer and empties the queue; the discarded blocks' routines are not called.
void StopDMAIO();

// Inner routines.
uint32_t ContinueThisBlockOutput();
uint32_t ContinueThisBlockInput();
int16_t StartTheDMAOutput(uint32_t (*routine)());
int16_t StartTheDMAInput(uint32_t (*routine)());
void OutputBackgroundTask();
void InputBackgroundTask();
void BackgroundInit(uint16_t unitSize, uint16_t parts);
void _resetbuffers();
void _resetdmaptrs();
pc::FarPtr FlushBuffer(pc::FarPtr dest, uint32_t count);
