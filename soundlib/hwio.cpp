// The QMX's ports: commands and data go to base+0Ch once its bit 7 reads 0; answers come from
// base+0Ah once bit 7 of base+0Eh reads 1. A chip that never gets ready does not stop either
// routine: after 65535 status reads the byte is written or read all the same.
#include "soundlib/hwio.h"

#include "pc/pc.h"

static constexpr uint16_t kQMXWait = 65535;

void QMX_out(uint16_t base, uint8_t value) {
    uint16_t port = uint16_t(base + 0x0C);
    for (uint16_t i = 0; i < kQMXWait; ++i)
        if (!(pc::inp(port) & 0x80)) break;
    pc::outp(port, value);
}

uint8_t QMX_in(uint16_t base) {
    uint16_t status = uint16_t(base + 0x0E);
    for (uint16_t i = 0; i < kQMXWait; ++i)
        if (pc::inp(status) & 0x80) break;
    return pc::inp(uint16_t(base + 0x0A));
}

void cQMX_out(uint16_t base, uint8_t value) { QMX_out(base, value); }

uint16_t cQMX_in(uint16_t base) { return QMX_in(base); }
