// The mixer interface, passed on to the mixer driver when one is attached.
#include "soundlib/mixerc.h"

#include "soundlib/cmixers.h"

// Setters and queries with a driver counterpart go through the attached driver's own entries, each
// tested together with the driver pointer, so a driver may leave any of them empty. The remaining
// calls are stubs that ignore their arguments.
void cZVSetMixerFunction(uint16_t level, uint16_t channel) {
    if (pZVMixerDriver && pZVMixerDriver->setMixer) pZVMixerDriver->setMixer(level, channel);
}

void cZVSetVolumeFunction(uint16_t level, uint16_t channel) {
    if (pZVMixerDriver && pZVMixerDriver->setVolume) pZVMixerDriver->setVolume(level, channel);
}

// A 0 may be the driver's own answer or mean that there was nothing to ask.
uint16_t cZVGetVolumeFunction(uint16_t channel) {
    return pZVMixerDriver && pZVMixerDriver->getVolume ? pZVMixerDriver->getVolume(channel) : 0;
}

void cZVSetFilterFunction(uint16_t value, uint16_t channel) {}
void cZVSetCrossChannel(uint16_t value, uint16_t channel) {}
uint16_t cZVGetMixerFunction(uint16_t channel) { return 0; }
uint16_t cZVGetFilterFunction(uint16_t channel) { return 0; }
uint16_t cZVGetCrossChannel(uint16_t channel) { return 0; }
uint16_t cZVRealSoundSwitch(uint16_t on) { return 0; }
uint16_t cZVFMSplitSwitch(uint16_t on) { return 0; }
