// Adapter detection, mode discovery and choice, the bank window and the DAC palette, through
// the video BIOS (INT 10h) and its VESA extensions.
#include "display/video.h"

#include <cstring>

#include "display/vgaregs.h"
#include "pc/pc.h"

int16_t wVgaType = -1;
VbeInfoBlock vibInfo;
ModeInfoBlock mibInfo;

uint16_t wVideoPage = 0xFFFF;
BankFunc Set64KPageFunc = VesaPageNOP;
uint16_t wAddForNext64KPage = 0;

namespace {

constexpr uint16_t kVbeOk = 0x004F;

// The BIOS's mode list, copied when the controller information is read: the list may lie in
// the information block itself, which is only lent to the BIOS for the call.
constexpr int kMaxModes = 512;
uint16_t wModeList[kMaxModes + 1] = {0xFFFF};

// A DOS memory block for the BIOS to fill or read during one call; segment 0 when DOS has none.
uint16_t borrowBuffer(uint32_t bytes) {
    uint16_t seg = 0;
    if (pc::dosAllocMem(uint16_t((bytes + 15) / 16), &seg) != 0) return 0;
    return seg;
}
void returnBuffer(uint16_t seg) {
    if (seg != 0) pc::dosFreeMem(seg);
}

// INT 10h, AX = 4Fxxh with ES:DI at a borrowed 256-byte block that is copied to out on success.
uint16_t vbeQuery(uint16_t ax, uint16_t cx, void* out) {
    uint16_t seg = borrowBuffer(256);
    if (seg == 0) return 0;
    pc::Regs r;
    r.ax = ax;
    r.cx = cx;
    r.es = seg;
    r.di = 0;
    pc::int86(0x10, r);
    if (r.ax == kVbeOk) {
        pc::readFar(pc::FarPtr(seg, 0), out, 256);
        if (ax == 0x4F00) {
            // Copy the mode list while the block still holds it.
            pc::FarPtr p = pc::FarPtr::fromDword(vibInfo.VideoModePtr);
            int n = 0;
            while (n < kMaxModes) {
                uint16_t mode = pc::peek16(p);
                if (mode == 0xFFFF) break;
                wModeList[n++] = mode;
                if (p.off >= 0xFFFE) break;   // the list cannot run past its segment
                p = p + 2;
            }
            wModeList[n] = 0xFFFF;
        }
    }
    returnBuffer(seg);
    return r.ax;
}

// VBE function 05h: moves window (0 = A, 1 = B) to position granules.
void setWindow(uint8_t window, uint16_t position) {
    pc::Regs r;
    r.ax = 0x4F05;
    r.bx = window;   // BH = 0: set
    r.dx = position;
    pc::int86(0x10, r);
}

} // namespace

// ---- Adapter and modes ---------------------------------------------------------------------

int16_t QuerySupport(int16_t flag) {
    if (vbeQuery(0x4F00, 0, &vibInfo) == kVbeOk) {
        wVgaType = 1;
        if (flag != 1) {
            pc::Regs r;
            r.ax = 0x12FF;   // Cirrus Logic extended BIOS: inquire controller type
            r.bx = 0x0080;
            pc::int86(0x10, r);
            if (r.ax >= 0x0012 && r.ax <= 0x001F) wVgaType = 2;
        }
    } else {
        pc::Regs r;
        r.ax = 0x1A00;   // read display combination code
        pc::int86(0x10, r);
        wVgaType = r.al() == 0x1A ? 0 : -1;
    }
    return wVgaType;
}

int16_t QueryMode(uint16_t mode) {
    if (vbeQuery(0x4F01, uint16_t(mode & 0x7FFF), &mibInfo) != kVbeOk) return 0;
    ModeInfoBlock& m = mibInfo;
    if (m.MemoryModel == 6 && m.BitsPerPixel == 16)
        m.BitsPerPixel = uint8_t(m.RedMaskSize + m.GreenMaskSize + m.BlueMaskSize);
    else if (m.BitsPerPixel == 16)
        m.BitsPerPixel = 15;
    wAddForNext64KPage = m.WinGranularity != 0 ? uint16_t(64 / m.WinGranularity) : 0;

    uint8_t a = m.WinAAttributes, b = m.WinBAttributes;
    if (m.WinSize == 64 && ((a == 5 && b == 3) || (a == 3 && b == 5))) {
        if (m.WinASegment != m.WinBSegment) return 0;
        Set64KPageFunc = VesaPage64KR64KW;
        return 1;
    }
    if (m.WinSize == 64 && a == 7) {
        Set64KPageFunc = VesaPage64KRW;
        return 1;
    }
    if (m.WinSize == 32 && a == 7 && b == 7 && m.WinBSegment == uint16_t(m.WinASegment + 0x800)) {
        Set64KPageFunc = VesaPage32KRW32KRW;
        return 1;
    }
    return 0;
}

int16_t SetMode(uint16_t mode) {
    // A mode set rewrites the BIOS's video state; keep it for a monochrome primary display.
    constexpr pc::FarPtr kEquipment(0x40, 0x10), kVideoArea(0x40, 0x49), kEgaArea(0x40, 0x84);
    uint8_t equipment = pc::peek8(kEquipment);
    uint8_t videoArea[30], egaArea[7];
    pc::readFar(kVideoArea, videoArea, sizeof videoArea);
    pc::readFar(kEgaArea, egaArea, sizeof egaArea);
    pc::FarPtr vector1F = pc::getvect(0x1F), vector43 = pc::getvect(0x43);

    pc::poke8(kEquipment, uint8_t((equipment & ~0x30) | 0x20));   // 80-column colour

    bool ok = false;
    if (QueryMode(mode) != 0 || (mode & 0x7FFF) <= 0x13) {
        pc::Regs r;
        r.ax = 0x4F02;
        r.bx = mode;
        pc::int86(0x10, r);
        if (r.ax == kVbeOk) {
            ok = true;
        } else {
            pc::Regs b;
            b.ax = uint16_t((mode & 0x7F) | ((mode & 0x8000) >> 8));   // AH = 00h
            pc::int86(0x10, b);
            b = pc::Regs();
            b.ax = 0x0F00;
            pc::int86(0x10, b);
            ok = b.al() == (mode & 0x7F);
        }
    }

    if ((equipment & 0x30) == 0x30) {
        pc::poke8(kEquipment, uint8_t((pc::peek8(kEquipment) & ~0x30) | 0x30));
        pc::writeFar(kVideoArea, videoArea, sizeof videoArea);
        pc::writeFar(kEgaArea, egaArea, sizeof egaArea);
        pc::setvect(0x1F, vector1F);
        pc::setvect(0x43, vector43);
    }
    return ok ? 1 : 0;
}

uint16_t GetMode() {
    pc::Regs r;
    r.ax = 0x4F03;
    pc::int86(0x10, r);
    if (r.ax == kVbeOk) return r.bx;
    r = pc::Regs();
    r.ax = 0x0F00;
    pc::int86(0x10, r);
    return r.al();
}

int16_t FindBestMode(uint16_t width, uint16_t height, uint16_t bits) {
    int32_t best = -1;
    uint16_t bestX = 0xFFFF, bestY = 0xFFFF;
    for (int i = 0; i < kMaxModes && wModeList[i] != 0xFFFF; ++i) {
        uint16_t mode = wModeList[i];
        if (QueryMode(mode) != 1 || mibInfo.BitsPerPixel != uint8_t(bits) || (mibInfo.ModeAttributes & 1) == 0)
            continue;
        uint16_t x = mibInfo.XResolution, y = mibInfo.YResolution;
        bool take = best == -1 || ((bestX < width || bestY < height) && x >= bestX && y >= bestY) ||
                    x <= bestX || y <= bestY;
        if (take) {
            best = mode;
            bestX = x;
            bestY = y;
        }
    }
    if (best == -1) return -1;
    QueryMode(uint16_t(best));
    return int16_t(best);
}

// ---- Banks ---------------------------------------------------------------------------------

void Set64KPage(uint16_t bank) {
    if (bank == wVideoPage) return;
    wVideoPage = bank;
    Set64KPageFunc(bank, wAddForNext64KPage);
}

void Next64KPage() { Set64KPage(uint16_t(wVideoPage + 1)); }

void VesaPageNOP(uint16_t, uint16_t) {}

void VesaPage64KRW(uint16_t bank, uint16_t granules) { setWindow(0, uint16_t(bank * granules)); }

void VesaPage64KR64KW(uint16_t bank, uint16_t granules) {
    setWindow(0, uint16_t(bank * granules));
    setWindow(1, uint16_t(bank * granules));
}

void VesaPage32KRW32KRW(uint16_t bank, uint16_t granules) {
    // Window B shows the second half of the bank that window A starts.
    setWindow(0, uint16_t(bank * granules));
    setWindow(1, uint16_t(bank * granules + granules / 2));
}

// ---- Palette -------------------------------------------------------------------------------

void LoadColorTable(uint16_t first, uint16_t count, const void* table) {
    if (count == 0) return;
    uint32_t bytes = uint32_t(count) * 3;
    uint16_t seg = borrowBuffer(bytes);
    if (seg == 0) {
        // No DOS memory to lend the BIOS: program the DAC directly.
        const uint8_t* t = static_cast<const uint8_t*>(table);
        pc::outp(0x3C8, uint8_t(first));
        for (uint32_t i = 0; i < bytes; ++i) pc::outp(0x3C9, t[i]);
        return;
    }
    pc::writeFar(pc::FarPtr(seg, 0), table, bytes);
    pc::Regs r;
    r.ax = 0x1012;   // set block of DAC registers
    r.bx = first;
    r.cx = count;
    r.es = seg;
    r.dx = 0;
    pc::int86(0x10, r);
    returnBuffer(seg);
}
