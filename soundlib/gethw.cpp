// The version query (command E1h, answered by major and minor number).
#include "soundlib/gethw.h"

#include "soundlib/config.h"
#include "soundlib/hwio.h"

uint16_t _qmxversion[2] = {0xFFFF, 0xFFFF};

static uint16_t askVersion() {
    QMX_out(ZVHWBaseIOAddr, 0xE1);
    uint16_t major = QMX_in(ZVHWBaseIOAddr);
    uint16_t minor = QMX_in(ZVHWBaseIOAddr);
    return uint16_t(major << 8 | minor);
}

uint32_t ZVGetQMXVersion() {
    if (_qmxversion[0] == 0xFFFF) {
        // Asked twice: the first answer after a reset may be stale on some chips.
        uint16_t first = askVersion();
        uint16_t second = askVersion();
        _qmxversion[0] = first;
        _qmxversion[1] = second;
    }
    // An empty bus reads FFh: nothing answered, and the next call asks again.
    if (_qmxversion[0] == 0xFFFF && _qmxversion[1] == 0xFFFF) return 0;
    return 0x10000u | _qmxversion[1];
}

uint32_t ZVGetHWVersion() {
    FindConfig(".");
    return ZVGetQMXVersion();
}
