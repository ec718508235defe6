// A build of the driver whose file carries no version information: the same dialogs and no
// version block.
#include "driver/config.h"
#include "win16/resource.h"

extern "C" WIN16_EXPORT const MODULERESOURCES Win16Resources = {
    "VIDCAPQ", "MSVIDEO: Zenvale Kinovex Driver", nullptr, 0, DriverDialogs, 3, nullptr,
};
