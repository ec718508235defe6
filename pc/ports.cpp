/*
 * Records which device owns each port and passes a 16-bit access whole to a single owner,
 * otherwise as two bytes.
 */
#include "pc/ports.h"

namespace pc {

PortBus::PortBus() = default;

void PortBus::claim(uint16_t first, uint16_t count, PortDevice* device) {
    // The 32-bit counter cannot wrap, so a range running past FFFFh ends there.
    for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) owners_[p] = device;
}

void PortBus::release(PortDevice* device) {
    for (uint32_t p = 0; p < 0x10000; ++p)
        if (owners_[p] == device) owners_[p] = nullptr;
}

uint16_t PortBus::in16(uint16_t port) {
    PortDevice* d = owners_[port];
    if (d && owners_[uint16_t(port + 1)] == d) return d->in16(port);
    // An unclaimed high port leaves FFh in bits 15-8; port FFFFh pairs with 0.
    return uint16_t(in8(port) | in8(uint16_t(port + 1)) << 8);
}

void PortBus::out16(uint16_t port, uint16_t value) {
    PortDevice* d = owners_[port];
    if (d && owners_[uint16_t(port + 1)] == d) return d->out16(port, value);
    out8(port, uint8_t(value));
    out8(uint16_t(port + 1), uint8_t(value >> 8));
}

} // namespace pc
