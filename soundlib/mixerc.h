// The mixer interface: levels of the mixer channels (0-100) and switches, passed on to the
// mixer driver ZVInitMixerCode attached (cmixers.h). Without one, or for what the driver does
// not take, a setting has no effect and a query answers 0.
#pragma once
#include <cstdint>

void cZVSetMixerFunction(uint16_t level, uint16_t channel);
void cZVSetVolumeFunction(uint16_t level, uint16_t channel);
uint16_t cZVGetVolumeFunction(uint16_t channel);
void cZVSetFilterFunction(uint16_t value, uint16_t channel);
void cZVSetCrossChannel(uint16_t value, uint16_t channel);
uint16_t cZVGetMixerFunction(uint16_t channel);
uint16_t cZVGetFilterFunction(uint16_t channel);
uint16_t cZVGetCrossChannel(uint16_t channel);
uint16_t cZVRealSoundSwitch(uint16_t on);
uint16_t cZVFMSplitSwitch(uint16_t on);
