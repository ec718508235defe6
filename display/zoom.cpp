// The hardware zoom of Cirrus Logic controllers and the display start address. A zoom step halves
// the characters of a line and the pixel clock, so that each pixel of video memory is shown twice
// as wide at the same line rate, and doubles the scan lines of each row; the twelve registers it
// changes are kept in a save area so that the steps can be undone, last first.
#include <cstring>

#include "display/vgaregs.h"
#include "display/video.h"
#include "pc/pc.h"

namespace {

constexpr uint16_t kCrtc = 0x3D4, kSequencer = 0x3C4, kGraphics = 0x3CE;
constexpr uint16_t kAttribute = 0x3C0, kMiscRead = 0x3CC, kInputStatus1 = 0x3DA;
constexpr int kSaveSize = 12;

// The clock that the miscellaneous output register selects, 0-3.
uint8_t selectedClock() { return uint8_t((pc::inp(kMiscRead) >> 2) & 3); }

// The twelve registers in save-area order.
void readZoomRegisters(uint8_t* z) {
    for (int i = 0; i < 6; ++i) z[i] = uint8_t(ReadReg(kCrtc, uint16_t(i)));
    z[6] = uint8_t(ReadReg(kCrtc, 0x09));
    z[7] = uint8_t(ReadReg(kCrtc, 0x11));
    z[8] = uint8_t(ReadReg(kCrtc, 0x1A));
    z[9] = uint8_t(ReadReg(kCrtc, 0x1B));
    uint8_t c = selectedClock();
    z[10] = uint8_t(ReadReg(kSequencer, uint16_t(0x0B + c)));
    z[11] = uint8_t(ReadReg(kSequencer, uint16_t(0x1B + c)));
}

} // namespace

uint16_t ZoomSaveSize() { return kSaveSize; }

void ZoomOut(const uint8_t* area) {
    uint8_t c = selectedClock();
    SetReg(kCrtc, 0x11, area[7] & 0x7F);   // lift the write protection of CRTC 00h-07h
    for (int i = 0; i < 6; ++i) SetReg(kCrtc, uint16_t(i), area[i]);
    SetReg(kCrtc, 0x09, area[6]);
    SetReg(kCrtc, 0x1A, area[8]);
    SetReg(kCrtc, 0x1B, area[9]);
    SetReg(kSequencer, uint16_t(0x0B + c), area[10]);
    SetReg(kSequencer, uint16_t(0x1B + c), area[11]);
    SetReg(kCrtc, 0x11, area[7]);
}

int16_t ZoomIn(uint8_t* area) {
    uint8_t z[kSaveSize];
    readZoomRegisters(z);
    std::memcpy(area, z, kSaveSize);
    bool possible = true;

    // Horizontal: half the characters, blanking and retrace moved to match.
    z[0] = uint8_t((z[0] + 6) / 2 - 5);   // the total counts characters minus 5: halve rounding up
    z[1] = uint8_t((z[1] + 2) / 2 - 1);   // the displayed characters, register + 1, rounding up
    z[2] = uint8_t(z[1] + 1);             // blanking starts right after the display
    int t = z[0] + 3;                     // blanking ends 2 characters before the new total
    z[3] = uint8_t((z[3] & 0xE0) | (t & 0x1F));
    z[5] = uint8_t((z[5] & 0x7F) | ((t & 0x20) << 2));
    int e = (z[5] & 0x1F) | (z[4] & 0xE0);   // the old retrace end as a full character count
    if (e < z[4]) e += 0x20;
    z[4] = uint8_t((z[4] + 2) / 2 - 1);
    if (z[4] < z[2] + 2) z[4] = uint8_t(z[2] + 2);
    e = (e + 1) / 2;
    if (e >= z[0] + 3) e = z[0] + 2;
    if (e <= z[4]) e = z[4] + 1;
    z[5] = uint8_t((z[5] & 0xE0) | (e & 0x1F));
    if (e > z[0] + 3) possible = false;

    z[9] |= 0x20;

    // Half the pixel clock: the post-divider first, then the numerator, else a doubled denominator.
    if (!(z[11] & 0x01))
        z[11] |= 0x01;
    else if (z[11] & 0x20)
        z[10] = uint8_t((z[10] + 1) / 2);
    else
        z[11] = uint8_t(((z[11] & 0x3E) << 1) | 1);

    // Vertical: twice the lines per row.
    if (ReadReg(kGraphics, 6) & 0x01) {   // graphics mode
        if (z[8] & 0x01)
            z[8] &= 0xFE;   // interlace off
        else if (!(z[6] & 0x80))
            z[6] |= 0x80;   // double scan
        else if (z[6] & 0x10)
            possible = false;
        else
            z[6] = uint8_t((z[6] & 0xE0) | ((z[6] & 0x1F) << 1) | 1);
    } else if (z[6] & 0x80) {
        possible = false;
    } else {
        z[6] |= 0x80;
    }

    if (!possible) return 1;
    ZoomOut(z);
    return 0;
}

void Pan(uint16_t x, uint16_t y) {
    // x is taken as a signed column: a start left of a line's first pixel lies at the end of the
    // line above, as a 16-bit y above the first line wraps to the end of video memory.
    int32_t column = int16_t(x);
    uint32_t start;
    uint8_t panning;
    uint8_t high = uint8_t(ReadReg(kCrtc, 0x1B) & 0xFA);
    if (mibInfo.BitsPerPixel == 4) {   // planar: eight pixels a byte
        start = uint32_t(column >> 3) + uint32_t(y) * mibInfo.BytesPerScanLine;
        SetReg(kCrtc, 0x0D, start & 0xFF);
        SetReg(kCrtc, 0x0C, (start >> 8) & 0xFF);
        high |= uint8_t(((start >> 16) & 1) | (((start >> 17) & 1) << 2));
        panning = uint8_t(column & 7);
    } else {
        start = uint32_t(column * ((mibInfo.BitsPerPixel + 7) / 8)) + uint32_t(y) * mibInfo.BytesPerScanLine;
        SetReg(kCrtc, 0x0D, (start >> 2) & 0xFF);
        SetReg(kCrtc, 0x0C, (start >> 10) & 0xFF);
        high |= uint8_t(((start >> 18) & 1) | (((start >> 19) & 1) << 2));
        panning = uint8_t(start & 3);
    }
    SetReg(kCrtc, 0x1B, high);

    // The pixel panning at the vertical retrace, so that the picture does not visibly jump.
    for (uint32_t polls = 0; polls < 65536; ++polls)
        if (pc::inp(kInputStatus1) & 0x08) break;
    pc::outp(kAttribute, 0x13);   // horizontal pixel panning; the palette address source bit clear
    pc::outp(kAttribute, panning);
    pc::outp(kAttribute, 0x20);   // palette address source on: the display is not blanked
}
