#include "pc/dma.h"

#include <cstring>

namespace pc {

void DmaPair::Controller::masterClear() {
    for (Channel& ch : channel) ch.masked = true;
    flipFlop = false;
    command = 0;
    status = 0;
    temporary = 0;
}

DmaPair::DmaPair(Machine& m) : m_(m) {
    m.ports.claim(0x00, 0x10, this);
    m.ports.claim(0xC0, 0x20, this);
    m.ports.claim(0x81, 0x0F, this);
    // Channel 4 cascades the first controller into the second: the BIOS leaves it unmasked.
    second.channel[0].mode = kModeCascade;
    second.channel[0].masked = false;
}

void DmaPair::advance(int n) {
    Controller& c = n < 4 ? first : second;
    Channel& ch = c.channel[n & 3];
    ch.address = uint16_t(ch.mode & kModeDecrement ? ch.address - 1 : ch.address + 1);
    if (ch.count-- != 0) return;
    // Terminal count.
    c.status = uint8_t(c.status | 1u << (n & 3));
    if (ch.mode & kModeAutoInit) {
        ch.address = ch.baseAddress;
        ch.count = ch.baseCount;
    } else {
        ch.masked = true;
    }
}

bool DmaPair::transfer(int n, uint8_t& byte) { return transferBlock(n, &byte, 1) == 1; }

// The requests go in runs that end at terminal count or where the address wraps within its
// page, so that each run is one stretch of memory; a run is copied whole where the memory is
// plain RAM, byte by byte through the memory's accessors where a device window or the end of
// the address space lies in it.
uint32_t DmaPair::transferBlock(int n, uint8_t* bytes, uint32_t length) {
    if (n < 0 || n >= 4) return 0;
    Channel& ch = first.channel[n];
    uint32_t moved = 0;
    while (moved < length && ready(n)) {
        bool down = ch.mode & kModeDecrement;
        uint32_t run = length - moved;
        uint32_t toTerminal = uint32_t(ch.count) + 1;
        uint32_t toWrap = down ? uint32_t(ch.address) + 1 : 0x10000u - ch.address;
        if (run > toTerminal) run = toTerminal;
        if (run > toWrap) run = toWrap;
        uint32_t at = nextAddress(n);
        uint8_t* b = bytes + moved;
        switch (ch.mode & kModeTypeMask) {
        case kModeRead:
            if (uint8_t* p = down ? nullptr : m_.mem.direct(at, run, false)) {
                std::memcpy(b, p, run);
            } else {
                for (uint32_t i = 0; i < run; ++i) {
                    uint32_t a = down ? at - i : at + i;
                    b[i] = a < Memory::kSize ? m_.mem.read8(a) : 0xFF;
                }
            }
            break;
        case kModeWrite:
            if (uint8_t* p = down ? nullptr : m_.mem.direct(at, run, true)) {
                std::memcpy(p, b, run);
            } else {
                for (uint32_t i = 0; i < run; ++i) {
                    uint32_t a = down ? at - i : at + i;
                    if (a < Memory::kSize) m_.mem.write8(a, b[i]);
                }
            }
            break;
        default: break;   // verify (and the undefined type 3): the bus cycles touch no memory
        }
        moved += run;
        ch.address = uint16_t(down ? ch.address - run : ch.address + run);
        ch.count = uint16_t(ch.count - run);
        if (run == toTerminal) {   // terminal count
            first.status = uint8_t(first.status | 1u << n);
            if (ch.mode & kModeAutoInit) {
                ch.address = ch.baseAddress;
                ch.count = ch.baseCount;
            } else {
                ch.masked = true;
            }
        }
    }
    return moved;
}

bool DmaPair::transfer16(int n, uint16_t& word) {
    if (n < 5 || !ready(n)) return false;
    uint32_t at = nextAddress(n);
    switch (channel(n).mode & kModeTypeMask) {
    case kModeRead: word = at + 1 < Memory::kSize ? m_.mem.read16(at) : 0xFFFF; break;
    case kModeWrite:
        if (at + 1 < Memory::kSize) m_.mem.write16(at, word);
        break;
    default: break;
    }
    advance(n);
    return true;
}

// The registers beyond the counters.
uint8_t DmaPair::readRegister(Controller& c, int reg) {
    switch (reg) {
    case 0x8: {   // status; reading clears the terminal-count bits
        uint8_t s = c.status;
        c.status = uint8_t(c.status & 0xF0);
        return s;
    }
    case 0xD: return c.temporary;
    case 0xF: {   // the mask bits, as later versions of the part allow them to be read
        uint8_t mask = 0xF0;
        for (int i = 0; i < 4; ++i)
            if (c.channel[i].masked) mask = uint8_t(mask | 1u << i);
        return mask;
    }
    default: return 0xFF;   // write-only registers
    }
}

void DmaPair::writeController(Controller& c, int reg, uint8_t value) {
    if (reg < 8) {
        Channel& ch = c.channel[reg >> 1];
        uint16_t& base = reg & 1 ? ch.baseCount : ch.baseAddress;
        uint16_t& current = reg & 1 ? ch.count : ch.address;
        base = c.flipFlop ? uint16_t((base & 0x00FF) | value << 8) : uint16_t((base & 0xFF00) | value);
        current = base;
        c.flipFlop = !c.flipFlop;
        return;
    }
    switch (reg) {
    case 0x8: c.command = value; break;
    case 0x9:   // software request
        if (value & 0x04) c.status = uint8_t(c.status | 0x10u << (value & 3));
        else c.status = uint8_t(c.status & ~(0x10u << (value & 3)));
        break;
    case 0xA: c.channel[value & 3].masked = value & 0x04; break;
    case 0xB: c.channel[value & 3].mode = uint8_t(value & 0xFC); break;
    case 0xC: c.flipFlop = false; break;
    case 0xD: c.masterClear(); break;
    case 0xE:
        for (Channel& ch : c.channel) ch.masked = false;
        break;
    case 0xF:
        for (int i = 0; i < 4; ++i) c.channel[i].masked = value & (1u << i);
        break;
    default: break;
    }
}

uint8_t DmaPair::in8(uint16_t port) {
    catchUp();
    if (port < 0x10) return readController(first, port);
    if (port >= 0xC0 && port < 0xE0) return readController(second, (port - 0xC0) >> 1);
    if (port >= 0x80 && port < 0x90) return pageRegister[port - 0x80];
    return 0xFF;
}

void DmaPair::out8(uint16_t port, uint8_t value) {
    catchUp();
    if (port < 0x10) return writeController(first, port, value);
    if (port >= 0xC0 && port < 0xE0) return writeController(second, (port - 0xC0) >> 1, value);
    if (port >= 0x80 && port < 0x90) pageRegister[port - 0x80] = value;
}

} // namespace pc
