// The audio front: the [audio] settings, the eight block slots between the program and the
// sound card library, the played-bytes clock and the volume scale. One direction at a time.
#pragma once
#include <cstdint>

constexpr uint16_t kAudioSlots = 8;
constexpr uint16_t kAudioRecordBlock = 8192;
constexpr uint16_t kAudioPlayPart = 1024;   // bytes of one part of the card's buffer in playback

extern uint8_t* bqAudioQueue[kAudioSlots];
extern uint32_t dAudioSlotSize[kAudioSlots];   // each slot's size in bytes
extern uint16_t wAudioQBuffIndex;      // playback: slot to fill next; recording: slot to hand out next
extern uint16_t wAudioQIntrIndex;      // playback: slot the library finished with last
extern uint16_t wAudioRecQIntrIndex;   // blocks the library has finished, modulo 8
extern uint16_t wAudioRecReady;        // recording: filled blocks not yet handed out
extern uint32_t dAudioIntr;            // parts the card has finished since the last StopAudio

// Defaults 22050, 1, 8, then keys SampleRate, NumChannels, BitsPerSample of section [audio] of
// the INI file beside programPath. Always 1.
int16_t GetAudioSettings(const char* programPath, uint16_t* rate, uint16_t* channels, uint16_t* bits);

// Playback.
int16_t InitAudioPlay(uint16_t slotSize);   // 0 ready, -1 failed (message printed)
int16_t ConfigAudioHardware(uint16_t rate, uint16_t stereo, uint16_t compression, uint16_t bits);   // 0, or 2 refused
// Copies the block into the next slot and hands it to the library (queueOnly: without starting
// output). 0 accepted; 1 not accepted (ring full or refused): try the same block again later.
int16_t QueueAudioBlock(const uint8_t* data, uint32_t length, int16_t queueOnly);
uint32_t AudioBytesPlayed();
void StopAudio();
void AudioClose();

// Recording.
int16_t InitAudioRecord(uint16_t rate, uint16_t channels, uint16_t bits);   // 0 ready, 1 failed
void StartAudioRecord();
// Copies the oldest recorded 8192-byte block to dest: 1, or 0 when none is ready.
int16_t Get8KAudioBlock(uint8_t* dest);
// Recorded blocks lost because all eight slots were full when the card delivered more.
uint32_t AudioRecordLost();
// Bytes the card has recorded since StartAudioRecord, to the byte: the blocks finished and the
// card's progress in the block it is filling.
uint32_t AudioBytesRecorded();
// Copies the first 'count' bytes of the block the card is filling into dest, once it holds that
// many and every finished block has been handed out: 1, else 0 (try again later).
int16_t GetAudioRecordTail(uint8_t* dest, uint32_t count);

void SetAudioVolume(uint16_t volume);   // 0-255
int16_t GetAudioVolume();

// The library's calls back.
void AudioCallBack(uint8_t* block, uint32_t length);
void AudioGranCallBack();
