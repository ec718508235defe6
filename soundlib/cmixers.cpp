#include "soundlib/cmixers.h"

const ZVMixerDriver* pZVMixerDriver = nullptr;

int16_t ZVInitMixerCode() { return 1; }
