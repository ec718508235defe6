/*
 * Picks a mixer driver by card version and keeps 0-100 levels as three-bit fields of one register.
 * Until ZVInitMixerCode runs, pZVMixerDriver is null. Setting and reading share levelShift, and
 * each access selects the register index before touching the data port.
 */
#include "soundlib/cmixers.h"

#include "pc/pc.h"
#include "soundlib/config.h"
#include "soundlib/gethw.h"

const ZVMixerDriver* pZVMixerDriver = nullptr;

namespace {

constexpr uint8_t kMasterVolume = 0x22;

uint8_t readMixer(uint8_t index) {
    pc::outp(uint16_t(ZVHWBaseIOAddr + 4), index);
    return pc::inp(uint16_t(ZVHWBaseIOAddr + 5));
}

void writeMixer(uint8_t index, uint8_t value) {
    pc::outp(uint16_t(ZVHWBaseIOAddr + 4), index);
    pc::outp(uint16_t(ZVHWBaseIOAddr + 5), value);
}

// Where channel 4 (left) and channel 5 (right) keep their level in the master volume register;
// -1 for the other channels.
int levelShift(uint16_t channel) { return channel == 4 ? 5 : channel == 5 ? 1 : -1; }

void setMasterVolume(uint16_t level, uint16_t channel) {
    int shift = levelShift(channel);
    if (shift < 0) return;
    uint8_t step = level >= 100 ? 7 : uint8_t(level * 8 / 100);
    uint8_t reg = readMixer(kMasterVolume);
    // The other side shares this register, so only three bits change: level 50 on channel 4 turns
    // EEh into 8Eh.
    writeMixer(kMasterVolume, uint8_t((reg & ~(7 << shift)) | step << shift));
}

uint16_t getMasterVolume(uint16_t channel) {
    int shift = levelShift(channel);
    if (shift < 0) return 0;
    int step = readMixer(kMasterVolume) >> shift & 7;
    return uint16_t((step + 1) * 25 / 2 - 1);
}

} // namespace

const ZVMixerDriver ZVMasterMixerDriver = {nullptr, setMasterVolume, getMasterVolume};

int16_t ZVInitMixerCode() {
    uint32_t version = ZVGetQMXVersion();
    uint16_t answer = uint16_t(version);
    // FFFFh is a missing second answer and would otherwise pass as a high version.
    pZVMixerDriver = version != 0 && answer != 0xFFFF && answer >= 0x0300 ? &ZVMasterMixerDriver : nullptr;
    return 1;
}
