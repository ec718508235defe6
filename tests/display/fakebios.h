// A scripted video BIOS and banked window for the display tests: it answers the INT 10h calls
// the display code makes from tables the test sets, records every call, and shows a 64 KiB bank
// of its own video memory at A000h.
#pragma once
#include <cstring>
#include <vector>

#include "display/video.h"
#include "tests/display/display_state.h"
#include "pc/machine.h"
#include "pc/pc.h"

struct FakeBios : pc::MemWindow, pc::PortDevice {
    struct Call {
        uint16_t ax, bx, cx, dx;
    };
    std::vector<Call> calls;                   // every INT 10h, registers as passed
    bool vbe = true;                           // answers 4F00h
    uint16_t cirrusAnswer = 0x12FF;            // AX returned by 12FFh (unchanged: no Cirrus BIOS)
    uint8_t dccAnswer = 0x1A;                  // AL returned by 1A00h
    std::vector<uint16_t> modes;               // the BIOS mode list
    std::vector<std::pair<uint16_t, ModeInfoBlock>> info;   // 4F01h answers
    bool acceptSet = true;                     // 4F02h
    uint16_t vesaMode = 3, biosMode = 3;
    std::vector<uint8_t> dac = std::vector<uint8_t>(768, 0);
    // Banked video memory behind A000h; bank moves with window A's position.
    std::vector<uint8_t> vram = std::vector<uint8_t>(4 << 20, 0);
    uint32_t granuleBytes = 0x10000;
    uint32_t windowA = 0;
    bool directAccess = true;
    std::vector<std::pair<uint16_t, uint8_t>> portWrites;

    pc::Machine& m;
    explicit FakeBios(pc::Machine& machine) : m(machine) {
        m.installBiosService(0x10, [this](pc::Regs& r) { service(r); });
        m.mem.map(0xA0000, 0x10000, this);
        m.ports.claim(0x3C0, 0x20, this);
    }
    ~FakeBios() override {
        m.mem.unmap(this);
        m.ports.release(this);
    }

    uint8_t* at(uint32_t linear) { return &vram[(windowA * granuleBytes + (linear - 0xA0000)) % vram.size()]; }
    uint8_t read8(uint32_t linear) override { return *at(linear); }
    void write8(uint32_t linear, uint8_t v) override { *at(linear) = v; }
    uint8_t* direct(uint32_t linear, uint32_t len, bool) override {
        if (!directAccess || linear - 0xA0000 + len > 0x10000) return nullptr;
        return at(linear);
    }
    uint8_t in8(uint16_t port) override { return uint8_t(port); }
    void out8(uint16_t port, uint8_t v) override { portWrites.push_back({port, v}); }

    void service(pc::Regs& r) {
        calls.push_back({r.ax, r.bx, r.cx, r.dx});
        uint8_t* mem = m.mem.raw();
        switch (r.ax) {
        case 0x4F00:
            if (!vbe) return;
            {
                // The mode list in the block's reserved area, as later BIOSes put it.
                uint32_t base = uint32_t(r.es) * 16 + r.di;
                std::memset(mem + base, 0, 256);
                std::memcpy(mem + base, "VESA", 4);
                mem[base + 4] = 2;
                mem[base + 5] = 1;
                uint32_t list = base + 0x22;
                for (size_t i = 0; i < modes.size() && i < 100; ++i) std::memcpy(mem + list + 2 * i, &modes[i], 2);
                uint16_t end = 0xFFFF;
                std::memcpy(mem + list + 2 * std::min<size_t>(modes.size(), 100), &end, 2);
                uint32_t ptr = uint32_t(r.es) << 16 | uint16_t(r.di + 0x22);
                std::memcpy(mem + base + 0x0E, &ptr, 4);
                r.ax = 0x004F;
            }
            return;
        case 0x4F01:
            if (!vbe) return;
            for (auto& [mode, block] : info)
                if (mode == r.cx) {
                    std::memcpy(mem + uint32_t(r.es) * 16 + r.di, &block, 256);
                    r.ax = 0x004F;
                    return;
                }
            r.ax = 0x014F;
            return;
        case 0x4F02:
            if (!vbe) return;
            if (acceptSet) {
                vesaMode = r.bx & 0x7FFF;
                clobberBiosState(uint8_t(r.bx));
            }
            r.ax = acceptSet ? 0x004F : 0x014F;
            return;
        case 0x4F03:
            if (!vbe) return;
            r.bx = vesaMode;
            r.ax = 0x004F;
            return;
        case 0x4F05:
            if (!vbe) return;
            if (r.bl() == 0) windowA = r.dx;
            r.ax = 0x004F;
            return;
        case 0x12FF:
            r.ax = cirrusAnswer;
            return;
        case 0x1A00:
            r.setAL(dccAnswer);
            return;
        case 0x1012:
            for (uint32_t i = 0; i < uint32_t(r.cx) * 3 && r.bx * 3 + i < dac.size(); ++i)
                dac[r.bx * 3 + i] = mem[uint32_t(r.es) * 16 + r.dx + i];
            return;
        }
        if (r.ah() == 0x00) {
            biosMode = r.al() & 0x7F;
            clobberBiosState(r.al());
        }
        else if (r.ah() == 0x0F) r.setAL(uint8_t(biosMode));
    }

    // What a mode set does to the BIOS's video state.
    void clobberBiosState(uint8_t mode) {
        uint8_t* mem = m.mem.raw();
        mem[0x449] = mode;
        std::memset(mem + 0x44A, 0x77, 29);
        std::memset(mem + 0x484, 0x66, 7);
        m.setVector(0x1F, pc::FarPtr(0xC000, 0x1F1F));
        m.setVector(0x43, pc::FarPtr(0xC000, 0x4343));
    }

    // The 4F05h calls made since the last look, as (window, position) pairs.
    std::vector<std::pair<int, int>> windowCalls() {
        std::vector<std::pair<int, int>> out;
        for (auto& c : calls)
            if (c.ax == 0x4F05) out.push_back({c.bx, c.dx});
        calls.clear();
        return out;
    }
};

// A mode information block with the fields the display code reads.
inline ModeInfoBlock modeInfo(uint16_t x, uint16_t y, uint8_t bits, uint8_t model = 4, uint8_t r = 0,
                              uint8_t g = 0, uint8_t b = 0) {
    ModeInfoBlock mi{};
    mi.ModeAttributes = 0x1B;
    mi.WinAAttributes = 7;
    mi.WinGranularity = 64;
    mi.WinSize = 64;
    mi.WinASegment = 0xA000;
    mi.BytesPerScanLine = uint16_t(x * ((bits + 7) / 8));
    mi.XResolution = x;
    mi.YResolution = y;
    mi.BitsPerPixel = bits;
    mi.MemoryModel = model;
    mi.RedMaskSize = r;
    mi.GreenMaskSize = g;
    mi.BlueMaskSize = b;
    return mi;
}
