// The 8259A interrupt controller pair: master at 20h/21h (vectors 08h-0Fh), slave at A0h/A1h
// (vectors 70h-77h) cascaded on the master's line 2. Fully nested priority, edge-triggered
// requests, non-specific and specific EOI, the mask register, IRR/ISR reads through OCW3.
#pragma once
#include <cstdint>

#include "pc/ports.h"

namespace pc {

class Pic8259 {
public:
    uint8_t irr = 0;         // interrupt request register
    uint8_t isr = 0;         // in-service register
    uint8_t imr = 0;         // interrupt mask register
    uint8_t vectorBase = 0;  // ICW2
    bool readIsr = false;    // OCW3: the command port reads ISR instead of IRR
    int initStep = 0;        // 0 = operating; 1..3 = next ICW expected
    bool expectIcw4 = false;
    bool autoEoi = false;

    // The highest-priority request that may be delivered now (fully nested), or -1.
    int pendingLine(uint8_t inputs) const;
    void eoi();                   // non-specific: clears the highest-priority in-service bit
    void eoiSpecific(int line) { isr = uint8_t(isr & ~(1u << line)); }
    uint8_t readCommand() const { return readIsr ? isr : irr; }
    void writeCommand(uint8_t v);
    void writeData(uint8_t v);
};

class PicPair : public PortDevice {
public:
    Pic8259 master, slave;

    PicPair();
    void raise(int line);   // a device's request on line 0-15
    void lower(int line);   // the device withdraws a request not yet acknowledged
    bool anyPending() const { return pendingVector() >= 0; }
    int pendingVector() const;   // vector the next acknowledge would give, or -1
    int acknowledge();           // INTA: moves the request into service, returns its vector or -1

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
};

} // namespace pc
