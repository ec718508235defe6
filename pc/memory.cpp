/*
 * Looks an address up in a table of 4 KiB pages and hands the access to the device window there,
 * or to the RAM block when the page has none. Words and dwords are built from bytes, low byte
 * first. Block copies ask for a host pointer and go byte by byte when it is refused.
 */
#include "pc/memory.h"

#include <cstring>

namespace pc {

Memory::Memory() = default;

void Memory::map(uint32_t linear, uint32_t size, MemWindow* window) {
    for (uint32_t a = linear; a < linear + size && a < kSize; a += kPage) pages_[a / kPage] = window;
}

void Memory::unmap(MemWindow* window) {
    for (auto& p : pages_)
        if (p == window) p = nullptr;
}

uint8_t Memory::read8(uint32_t linear) {
    // Addresses wrap at 110000h, which also keeps the page index inside the table.
    linear %= kSize;
    if (MemWindow* w = pages_[linear / kPage]) return w->read8(linear);
    return ram_[linear];
}

void Memory::write8(uint32_t linear, uint8_t value) {
    linear %= kSize;
    if (MemWindow* w = pages_[linear / kPage]) return w->write8(linear, value);
    // A write to ROM with no window over it is dropped silently; raw() bypasses this check.
    if (linear >= kRomStart && linear < kRomEnd) return;
    ram_[linear] = value;
}

// The two bytes are looked up separately: a word at 9FFFFh can take its high byte from a window at
// A0000h.
uint16_t Memory::read16(uint32_t linear) { return uint16_t(read8(linear) | read8(linear + 1) << 8); }

void Memory::write16(uint32_t linear, uint16_t value) {
    write8(linear, uint8_t(value));
    write8(linear + 1, uint8_t(value >> 8));
}

uint32_t Memory::read32(uint32_t linear) { return read16(linear) | uint32_t(read16(linear + 2)) << 16; }

void Memory::write32(uint32_t linear, uint32_t value) {
    write16(linear, uint16_t(value));
    write16(linear + 2, uint16_t(value >> 16));
}

void Memory::read(uint32_t linear, void* dst, size_t len) {
    auto* d = static_cast<uint8_t*>(dst);
    if (uint8_t* p = direct(linear, uint32_t(len), false)) {
        std::memcpy(d, p, len);
        return;
    }
    for (size_t i = 0; i < len; ++i) d[i] = read8(uint32_t(linear + i));
}

void Memory::write(uint32_t linear, const void* src, size_t len) {
    auto* s = static_cast<const uint8_t*>(src);
    if (uint8_t* p = direct(linear, uint32_t(len), true)) {
        std::memcpy(p, s, len);
        return;
    }
    for (size_t i = 0; i < len; ++i) write8(uint32_t(linear + i), s[i]);
}

uint8_t* Memory::directPages(uint32_t linear, uint32_t len, bool write) {
    // Counted as one byte, since linear + 0 - 1 would fall before the range.
    if (len == 0) len = 1;
    // Subtracting cannot wrap here, as linear + len could.
    if (linear >= kSize || len > kSize - linear) return nullptr;
    uint32_t first = linear / kPage, last = (linear + len - 1) / kPage;
    MemWindow* w = pages_[first];
    // The last page first: most accesses span one or two pages, so the loop below rarely runs.
    if (pages_[last] != w) return nullptr;
    for (uint32_t p = first + 1; p < last; ++p)
        if (pages_[p] != w) return nullptr;
    if (w) return w->direct(linear, len, write);
    // Two bytes at EFFFFh end at F0001h and are refused; one byte there is allowed.
    if (write && linear + len > kRomStart && linear < kRomEnd) return nullptr;
    return ram_.get() + linear;
}

} // namespace pc
