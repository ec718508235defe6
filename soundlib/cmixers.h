// The mixer's start-up and the driver slot behind the mixer interface.
#pragma once
#include <cstdint>

// A mixer driver: the routines the interface passes its settings and queries to (a null routine:
// no effect, or 0).
struct ZVMixerDriver {
    void (*setMixer)(uint16_t level, uint16_t channel);
    void (*setVolume)(uint16_t level, uint16_t channel);
    uint16_t (*getVolume)(uint16_t channel);
};
extern const ZVMixerDriver* pZVMixerDriver;   // null: none

// The driver of the mixer of a card of version 3.00 or later, at ZVHWBaseIOAddr + 4 (register
// index) and + 5 (data). The output volume's channels 4 and 5 are the left and the right level
// of the master volume (register 22h, bits 7-5 and 3-1): the scale 0-100 falls into the eight
// levels in equal stretches of 12.5 (100 is level 7), and a level reads back as the top of its
// stretch (level 4, the card's reset level, as 61), so that the player's next step up, 16 of
// 255, reaches the next level. The other channels, and the recording sources, have no register
// on this card: no effect, and 0.
extern const ZVMixerDriver ZVMasterMixerDriver;

// Attaches ZVMasterMixerDriver when the card answered a version of 3.00 or later, else no
// driver (every setting without effect, every query 0). 1: the interface is available.
int16_t ZVInitMixerCode();
