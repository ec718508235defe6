// The state the stream records share.
#include "quorvel/base/stream.h"

uint8_t ctColorTable[256][3];
