// The PCM transfer engine: the DMA controller cycles through one buffer for ever, the chip
// interrupts after every part of it, and the interrupt calls one user routine.
#pragma once
#include <cstdint>

#include "pc/types.h"

using PCMRoutine = void (*)();

// Format.
extern uint32_t TheSampleRate;     // Hz
extern uint16_t _samplerate;       // the chip's time constant, 256 - 1000000 / rate
extern uint16_t _chipsamplerate;   // the time constant the chip was given last
extern uint8_t StereoMono;         // FFh: mono
extern uint8_t CompressionType;    // 0 plain 8-bit, 1-3 the chip's compressed commands
extern uint8_t DMAAutoInit;        // FFh on; 0 for good on chips below 2.00

// The DMA buffer.
extern uint32_t LinearPtr;         // physical address: page in bits 16-23
extern pc::FarPtr SegmentedPtr;
extern uint16_t DMABuffLength;     // bytes - 1 (the 8237 count)
extern uint16_t QMXBuffLength;     // bytes per part - 1 (the chip's block length)
extern uint8_t DMABuffDivides;     // number of parts

// The DMA channel's ports and the current mode byte.
extern uint16_t OurDMAPageReg, OurDMAddress, OurDMACount;
extern uint8_t TheDMAMode;

// The interrupt.
extern uint8_t TheIRQMask;         // the line's bit in its controller's mask register
extern pc::FarPtr OldIRQRoutine;   // the vector replaced by the handler; null while not installed
extern PCMRoutine UserRoutine;     // called after every interrupt

// Transfer state: 0 idle, 1 playing, 2 recording; bit 7 while paused or stopped.
extern uint16_t StatusWord;
extern uint8_t TheQMXCommand;

// Transfer commands by (8 play, 0 record) + 2 * compression + (1 mono, 0 stereo); 0: not offered.
extern const uint8_t QMXModeTable[16];

enum PCMDirection : uint8_t { PCMRecordDirection = 0, PCMPlayDirection = 8 };

// Asks for the chip's version (auto-init off below 2.00), then probes for the card.
uint32_t InitZVSound();
// Selects the configured channel and line (installing the handler), stops any transfer, and
// starts from 11025 Hz mono with no buffer and no user routine. Always 1.
int16_t InitPCM();
// Records a sample format: 0 accepted, -1 refused (stereo, 16 bits, outside 4000-24000 Hz).
int16_t PCMInfo(uint32_t rate, uint16_t stereo, uint16_t compression, uint16_t bits);
// The stretch of size KiB inside a block of twice that size that does not cross a 64 KiB page,
// as page * 1000h : address in page; null for sizes outside 4-64 KiB.
pc::FarPtr FindDMABuffer(pc::FarPtr block, uint16_t size);
// Describes the buffer (size KiB, in parts). Non-zero when accepted.
int16_t DMABuffer(pc::FarPtr buffer, uint16_t size, uint16_t parts);
int16_t SelectDMA(uint16_t channel);   // 0, or -1 for a channel not offered (0, 1, 3 are)
int16_t SelectIRQ(uint16_t line);      // 0, or -1 for a line not offered (2, 3, 5, 7, 10-12, 15)
void UserFunc(PCMRoutine routine);     // null keeps the current routine
int16_t PCMPlay();                     // 0 started, -1 not started
int16_t PCMRecord();
int16_t PausePCM();                    // -1 paused (now or already), 0 nothing was running
int16_t ResumePCM();                   // -1 resumed (at a rate set while paused), 0 nothing was paused
void StopPCM();

// Inner steps.
uint8_t GetQMXCommand(PCMDirection direction);
void StartPlaying();
void StartRecording();
int16_t _calcsamplerate(uint32_t rate);   // 0, or -1 outside 4000-44100 Hz (nothing changed)
