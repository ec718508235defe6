#include "pc/pic.h"

namespace pc {

int Pic8259::pendingLine(uint8_t inputs) const {
    uint8_t req = uint8_t(inputs & ~imr);
    for (int line = 0; line < 8; ++line) {
        uint8_t bit = uint8_t(1u << line);
        if (isr & bit) return -1;   // a line of equal or higher priority is in service
        if (req & bit) return line;
    }
    return -1;
}

void Pic8259::eoi() {
    for (int line = 0; line < 8; ++line)
        if (isr & (1u << line)) {
            isr = uint8_t(isr & ~(1u << line));
            return;
        }
}

void Pic8259::writeCommand(uint8_t v) {
    if (v & 0x10) {   // ICW1: start initialisation
        initStep = 2;
        expectIcw4 = v & 0x01;
        imr = 0;
        isr = 0;
        irr = 0;
        readIsr = false;
        return;
    }
    if ((v & 0x18) == 0x08) {   // OCW3
        if (v & 0x02) readIsr = v & 0x01;
        return;
    }
    // OCW2
    switch (v & 0xE0) {
    case 0x20: eoi(); break;                     // non-specific EOI
    case 0x60: eoiSpecific(v & 7); break;        // specific EOI
    default: break;                              // rotations are not used by the programs
    }
}

void Pic8259::writeData(uint8_t v) {
    switch (initStep) {
    case 2:
        vectorBase = uint8_t(v & 0xF8);
        initStep = 3;
        return;
    case 3:   // ICW3: cascade wiring is fixed in this machine
        initStep = expectIcw4 ? 4 : 0;
        return;
    case 4:
        autoEoi = v & 0x02;
        initStep = 0;
        return;
    default:
        imr = v;   // OCW1
    }
}

PicPair::PicPair() {
    master.vectorBase = 0x08;
    slave.vectorBase = 0x70;
    // As the BIOS leaves them: timer, keyboard, cascade and floppy open on the master, the
    // clock and the disk open on the slave; a program unmasks the lines of its own cards.
    master.imr = 0xB8;
    slave.imr = 0xBE;
}

void PicPair::raise(int line) {
    if (line < 8) master.irr = uint8_t(master.irr | 1u << line);
    else slave.irr = uint8_t(slave.irr | 1u << (line - 8));
}

void PicPair::lower(int line) {
    if (line < 8) master.irr = uint8_t(master.irr & ~(1u << line));
    else slave.irr = uint8_t(slave.irr & ~(1u << (line - 8)));
}

int PicPair::pendingVector() const {
    uint8_t inputs = master.irr;
    int sl = slave.pendingLine(slave.irr);
    if (sl >= 0) inputs = uint8_t(inputs | 0x04);
    int ml = master.pendingLine(inputs);
    if (ml < 0) return -1;
    if (ml == 2 && sl >= 0) return slave.vectorBase + sl;
    if (ml == 2 && !(master.irr & 0x04)) return -1;
    return master.vectorBase + ml;
}

int PicPair::acknowledge() {
    uint8_t inputs = master.irr;
    int sl = slave.pendingLine(slave.irr);
    if (sl >= 0) inputs = uint8_t(inputs | 0x04);
    int ml = master.pendingLine(inputs);
    if (ml < 0) return -1;
    if (ml == 2 && sl >= 0) {
        if (!master.autoEoi) master.isr = uint8_t(master.isr | 0x04);
        slave.irr = uint8_t(slave.irr & ~(1u << sl));
        if (!slave.autoEoi) slave.isr = uint8_t(slave.isr | 1u << sl);
        return slave.vectorBase + sl;
    }
    master.irr = uint8_t(master.irr & ~(1u << ml));
    if (!master.autoEoi) master.isr = uint8_t(master.isr | 1u << ml);
    return master.vectorBase + ml;
}

uint8_t PicPair::in8(uint16_t port) {
    switch (port) {
    case 0x20: return master.readCommand();
    case 0x21: return master.imr;
    case 0xA0: return slave.readCommand();
    case 0xA1: return slave.imr;
    default: return 0xFF;
    }
}

void PicPair::out8(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x20: master.writeCommand(value); break;
    case 0x21: master.writeData(value); break;
    case 0xA0: slave.writeCommand(value); break;
    case 0xA1: slave.writeData(value); break;
    default: break;
    }
}

} // namespace pc
