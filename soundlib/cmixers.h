// The mixer's start-up and the driver slot behind the mixer interface.
#pragma once
#include <cstdint>

// A mixer driver: the routines the interface passes its settings to. The card has no mixer
// driver, so none is attached and every setting is without effect.
struct ZVMixerDriver {
    void (*setMixer)(uint16_t level, uint16_t channel);
    void (*setVolume)(uint16_t level, uint16_t channel);
};
extern const ZVMixerDriver* pZVMixerDriver;   // null: none

// 1: the interface is available.
int16_t ZVInitMixerCode();
