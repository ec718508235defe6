// The I/O port bus: devices claim port ranges; an unclaimed port reads FFh.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/memory.h"

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t in8(uint16_t port) = 0;
    virtual void out8(uint16_t port, uint8_t value) = 0;
    // A 16-bit access is two byte accesses, low port first, unless the device decodes it whole.
    virtual uint16_t in16(uint16_t port) { return uint16_t(in8(port) | in8(uint16_t(port + 1)) << 8); }
    virtual void out16(uint16_t port, uint16_t value) {
        out8(port, uint8_t(value));
        out8(uint16_t(port + 1), uint8_t(value >> 8));
    }
};

class PortBus {
public:
    PortBus();
    // Claims [first, first + count) for the device; a later claim of the same port wins.
    void claim(uint16_t first, uint16_t count, PortDevice* device);
    void release(PortDevice* device);
    PortDevice* owner(uint16_t port) const { return owners_[port]; }

    uint8_t in8(uint16_t port) {
        PortDevice* d = owners_[port];
        return d ? d->in8(port) : 0xFF;
    }
    void out8(uint16_t port, uint8_t value) {
        if (PortDevice* d = owners_[port]) d->out8(port, value);
    }
    uint16_t in16(uint16_t port);
    void out16(uint16_t port, uint16_t value);

private:
    std::unique_ptr<PortDevice*[], FreeDeleter> owners_ = zeroedArray<PortDevice*>(0x10000);   // zero bits: null, no device
};

} // namespace pc
