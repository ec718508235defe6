// Basic values of the real-mode machine: far pointers and register sets.
#pragma once
#include <cstdint>

namespace pc {

// A real-mode far pointer, laid out as in memory: offset in the low word, segment in the high.
struct FarPtr {
    uint16_t off = 0;
    uint16_t seg = 0;

    constexpr FarPtr() = default;
    constexpr FarPtr(uint16_t segment, uint16_t offset) : off(offset), seg(segment) {}
    static constexpr FarPtr fromDword(uint32_t v) { return FarPtr(uint16_t(v >> 16), uint16_t(v)); }
    constexpr uint32_t dword() const { return uint32_t(seg) << 16 | off; }
    constexpr uint32_t linear() const { return uint32_t(seg) * 16 + off; }
    constexpr bool isNull() const { return seg == 0 && off == 0; }
    constexpr bool operator==(const FarPtr&) const = default;
    constexpr FarPtr operator+(uint16_t n) const { return FarPtr(seg, uint16_t(off + n)); }
};

// The general registers of a software interrupt call, in and out.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0;
    uint16_t ds = 0, es = 0;
    bool carry = false;
    bool zero = false;

    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    void setAL(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void setAH(uint8_t v) { ax = uint16_t((ax & 0x00FF) | v << 8); }
    void setBL(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void setBH(uint8_t v) { bx = uint16_t((bx & 0x00FF) | v << 8); }
    void setCL(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void setCH(uint8_t v) { cx = uint16_t((cx & 0x00FF) | v << 8); }
    void setDL(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    void setDH(uint8_t v) { dx = uint16_t((dx & 0x00FF) | v << 8); }
};

} // namespace pc
