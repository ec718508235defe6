// The capture card's low-level routines: the register write and the shadow, the hardware
// interrupt handler, and the copy of one picture through the memory window, line by line.
#include <algorithm>
#include <cstring>

#include "capture/kinovex.h"
#include "pc/pc.h"

// A main-line write runs with interrupts held off, so that the handler's own write of register
// 00h cannot land between the status wait, the port write and the shadow update. Inside the
// handler interrupts are off already and stay off.
void WriteKinovex(uint8_t reg, uint8_t value) {
    uint16_t base = nKinovexAddress;
    if (base == 0) return;
    bool wasEnabled = pc::interruptsEnabled();
    pc::disable();
    // A card that never says it is ready gets the write anyway after the bound.
    for (uint32_t i = 0; i < kWriteReadyPolls; ++i)
        if (pc::inp(base) & 0x02) break;
    pc::outpw(base, uint16_t(value << 8 | reg));
    if (reg < sizeof KXConfigBuf.bRegs) KXConfigBuf.bRegs[reg] = value;
    if (wasEnabled) pc::enable();
}

uint8_t ReadKinovex(uint8_t reg) { return reg < sizeof KXConfigBuf.bRegs ? KXConfigBuf.bRegs[reg] : 0; }

void DeviceISR() {
    dKinovexIntCount = dKinovexIntCount + 1;
    pc::outp(0xA0, 0x20);
    pc::outp(0x20, 0x20);
    KinovexIRQClear();
    if (wIntCount == 0) {
        wIntCount = 1;
        KinovexISR();
        wIntCount = 0;
    }
}

// The buffer holds a 160 x 120 picture bottom-up: the first line delivered goes to the last row
// (offset 38 080), each following line one row (320 bytes) lower in memory.
//
// The window's first word numbers the line. A field the card stores while the copy runs starts
// its lines again from 0, and the rows copied so far belong to the field before: the copy then
// starts over with the new field, once. Any other break in the numbering (the field's first lines
// were taken before, or a second field came) leaves the picture unfinished. The interrupt of a
// field stored during the copy is acknowledged and counted here at once: raised while interrupts
// are off, it would merge with the next field's. wKinovexCopyWhole says whether the buffer holds
// one whole field, wKinovexCopyFields how many fields the card stored during the copy (the
// picture is the first of them when there are any).
uint16_t CopyKinovex2Buff(pc::FarPtr window, uint8_t* buffer, uint16_t pixelsPerLine, uint16_t lines, uint16_t port) {
    constexpr uint16_t kRowBytes = 320, kRows = 120;
    uint16_t pixels = std::min<uint16_t>(pixelsPerLine, kRowBytes / 2);
    lines = std::min(lines, kRows);
    static uint16_t lastWord = 0;   // the word last read from the window
    uint8_t row[kRowBytes];
    uint16_t fields = 0;
    bool whole = true;
    for (uint16_t line = 0; line < lines;) {
        uint8_t status = 0;
        for (uint32_t i = 0; i < kLinePolls; ++i)
            if (!((status = pc::inp(port)) & 0x40)) break;
        pc::poke16(window, uint16_t((lastWord & 0xFF00) | status));
        uint16_t number = pc::peek16(window);
        lastWord = pc::peek16(window + 2);
        pc::readFar(window + 4, row, size_t(pixels) * 2);
        if (pixels > 0) lastWord = uint16_t(row[2 * pixels - 2] | row[2 * pixels - 1] << 8);
        if (number != line) {
            if (number == 0) {
                ++fields;
                dKinovexIntCount = dKinovexIntCount + 1;
                KinovexIRQClear();
            }
            if (number != 0 || fields > 1) {
                whole = false;
                break;
            }
            line = 0;
        }
        std::memcpy(buffer + 0x94C0 - size_t(line) * kRowBytes, row, size_t(pixels) * 2);
        ++line;
    }
    wKinovexCopyWhole = whole ? 1 : 0;
    wKinovexCopyFields = fields;
    return 0xFFFF;
}