// The sound card library: everything its users call.
#pragma once
#include "soundlib/cmixers.h"
#include "soundlib/config.h"
#include "soundlib/gethw.h"
#include "soundlib/hwio.h"
#include "soundlib/inithw.h"
#include "soundlib/mixerc.h"
#include "soundlib/pcmioc.h"
#include "soundlib/zvsound.h"
