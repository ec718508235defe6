// Indexed VGA registers: index port, data port = index port + 1.
#include "display/vgaregs.h"

#include "pc/pc.h"

uint16_t ReadReg(uint16_t port, uint16_t index) {
    pc::outp(port, uint8_t(index));
    return pc::inp(uint16_t(port + 1));
}

void SetReg(uint16_t port, uint16_t index, uint16_t value) {
    pc::outp(port, uint8_t(index));
    pc::outp(uint16_t(port + 1), uint8_t(value));
}

void CLSet64KPage(uint16_t bank, uint16_t) {
    SetReg(0x3CE, 9, uint16_t(bank * 16));   // GR9, offset register 0
}
