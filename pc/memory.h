// Real-mode memory: 1 MiB + 64 KiB of RAM and ROM, with device windows laid over parts of it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "pc/types.h"

namespace pc {

// n zeroed elements from calloc: a large block comes from the system as zero pages, which are
// never written (nor faulted in) unless the machine uses them, where a vector of n zeros writes
// them all at start-up.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> std::unique_ptr<T[], FreeDeleter> zeroedArray(size_t n) {
    static_assert(std::is_trivial_v<T>);
    T* p = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (!p) throw std::bad_alloc();
    return std::unique_ptr<T[], FreeDeleter>(p);
}

// A device's view into the address space (the video window at A000h, the capture card's window).
class MemWindow {
public:
    virtual ~MemWindow() = default;
    virtual uint8_t read8(uint32_t linear) = 0;
    virtual void write8(uint32_t linear, uint8_t value) = 0;
    // A host pointer through which len bytes from linear may be accessed directly, or null when
    // the access has side effects or is not contiguous behind the window.
    virtual uint8_t* direct(uint32_t linear, uint32_t len, bool write) { return nullptr; }
};

class Memory {
public:
    static constexpr uint32_t kSize = 0x110000;   // 1 MiB + 64 KiB (the high memory area)
    static constexpr uint32_t kPage = 4096;       // granularity of device windows

    Memory();

    // Plain storage, for the machine's own use (BIOS, DOS, DMA): bypasses windows.
    uint8_t* raw() { return ram_.get(); }

    // Lays a device window over [linear, linear + size); both multiples of 4 KiB.
    void map(uint32_t linear, uint32_t size, MemWindow* window);
    void unmap(MemWindow* window);
    MemWindow* windowAt(uint32_t linear) const { return pages_[(linear % kSize) / kPage]; }

    uint8_t read8(uint32_t linear);
    void write8(uint32_t linear, uint8_t value);
    uint16_t read16(uint32_t linear);
    void write16(uint32_t linear, uint16_t value);
    uint32_t read32(uint32_t linear);
    void write32(uint32_t linear, uint32_t value);
    void read(uint32_t linear, void* dst, size_t len);
    void write(uint32_t linear, const void* src, size_t len);

    // A host pointer for len bytes at linear: RAM directly, a window when it allows it; null
    // otherwise (then use the accessor calls).
    uint8_t* direct(uint32_t linear, uint32_t len, bool write) {
        if (linear < kSize && len != 0 && len <= kPage - linear % kPage) [[likely]] {   // one page
            if (MemWindow* w = pages_[linear / kPage]) return w->direct(linear, len, write);
            if (write && linear + len > kRomStart && linear < kRomEnd) return nullptr;
            return ram_.get() + linear;
        }
        return directPages(linear, len, write);
    }

    // The part of the address space the program may not write (the BIOS ROM from F0000h).
    static constexpr uint32_t kRomStart = 0xF0000;
    static constexpr uint32_t kRomEnd = 0x100000;

private:
    uint8_t* directPages(uint32_t linear, uint32_t len, bool write);   // any range

    std::unique_ptr<uint8_t[], FreeDeleter> ram_ = zeroedArray<uint8_t>(kSize);
    std::array<MemWindow*, kSize / kPage> pages_{};
};

} // namespace pc
