// The port probe: a reset pulse at base+6, a settling delay, then the chip's AAh at base+0Ah.
#include "soundlib/inithw.h"

#include "pc/pc.h"
#include "soundlib/gethw.h"

uint32_t _probecache = 0;

int16_t find_zph(uint16_t port) {
    uint16_t reset = uint16_t(port + 0x06), status = uint16_t(port + 0x0E);
    pc::outp(reset, 1);
    // These reads only hold the reset line high for a moment; their values are dropped.
    for (int i = 0; i < 4; ++i) pc::inp(reset);
    pc::outp(reset, 0);
    for (int i = 0; i < 256; ++i) pc::inp(status);
    bool ready = false;
    for (int i = 0; i < 256 && !ready; ++i) ready = (pc::inp(status) & 0x80) != 0;
    if (!ready) return 0;
    if (pc::inp(uint16_t(port + 0x0A)) != 0xAA) return 0;
    // Set before the version query, which talks to the chip at this address; a failed probe leaves
    // the old base in place.
    ZVHWBaseIOAddr = port;
    ZVGetQMXVersion();
    return 1;
}

uint32_t InitZVHardware() {
    if (_probecache != 0) return _probecache;
    static constexpr uint16_t kCandidates[] = {0x220, 0x210, 0x230, 0x240, 0x250, 0x260};
    uint16_t configured = ZVHWBaseIOAddr;
    bool found = find_zph(configured) != 0;
    for (uint16_t port : kCandidates) {
        if (found) break;
        // The configured port has already been tried, so it is not reset again.
        if (port == configured) continue;
        found = find_zph(port) != 0;
    }
    // A failed search is cached as well, because FFFFFFFFh is not 0.
    _probecache = found ? ZVGetQMXVersion() : 0xFFFFFFFFu;
    return _probecache;
}
