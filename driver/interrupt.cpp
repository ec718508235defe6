// Bringing the card up with its capture interrupt handler, and the handler itself: each interrupt
// is counted and acknowledged, then the stream step and the single-frame step run. This sits above
// the card code and the data path, which the handler drives.
#include "driver/interrupt.h"

#include <cstring>

#include "driver/format.h"
#include "driver/hardware.h"
#include "driver/state.h"

uint16_t wCaptureISRInstalled;

static uint16_t wInCaptureISR;   // re-entry guard of the handler
static uint8_t bISRLine;         // the interrupt line the handler is installed on
static DWORD dOldVector;         // the vector found before the handler was installed

// ---- bring-up ----------------------------------------------------------------------------

int InitKinovexHardware() {
    int result = ProbeKinovex();
    BuildDriverConfig();
    WriteAllRegisters();
    if (result != 0) return result;
    InstallCaptureISR();
    WriteKinovex(0x01, uint8_t(ReadKinovex(0x01) | 1));
    WriteKinovex(0x00, uint8_t(ReadKinovex(0x00) | 1));
    return 0;
}

int ApplyDriverSettings() {
    WritePictureRegister(KXREG_HUE, wHue);
    WritePictureRegister(KXREG_COLOR, wColor);
    WritePictureRegister(KXREG_CONTRAST, wContrast);
    WritePictureRegister(KXREG_RED, wRed);
    WritePictureRegister(KXREG_GREEN, wGreen);
    WritePictureRegister(KXREG_BLUE, wBlue);
    KinovexSetVideoCableFormat(wVideoCable);
    WriteKinovex(KXREG_HORZSTART, uint8_t(wHorzStart));
    WriteKinovex(KXREG_VERTSTART, uint8_t(wVertStart));
    // The source rectangle starts at the picture's corner; setting the format gives it its size.
    rcSourceRect = {0, 0, 0, 0};
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    BuildFormatHeader(&header, wVideoFormat, uint16_t(wSizeGran * 80));
    if (SetCaptureFormat(&header, sizeof header) == 0) return 1;
    BuildFormatHeader(&header, 0, 80);
    return SetCaptureFormat(&header, sizeof header) == 0;
}

// ---- the interrupt line ------------------------------------------------------------------

static uint8_t VectorOfLine(uint8_t line) { return uint8_t(line < 8 ? line + 8 : line + 0x68); }

// DOS get and set interrupt vector (INT 21h, 35h and 25h); far addresses segment:offset.
static DWORD GetVector(uint8_t vector) {
    DOSREGS r{};
    r.ax = uint16_t(0x3500 | vector);
    DOS3Call(&r);
    return DWORD(r.es) << 16 | r.bx;
}

static void SetVector(uint8_t vector, DWORD address) {
    DOSREGS r{};
    r.ax = uint16_t(0x2500 | vector);
    r.ds = HIWORD(address);
    r.dx = LOWORD(address);
    DOS3Call(&r);
}

// Masks or unmasks the line at its controller; the mask is written only when it changes.
static void SetLineMask(uint8_t line, bool masked) {
    uint16_t port = line < 8 ? 0x21 : 0xA1;
    auto bit = uint8_t(1 << (line & 7));
    bool wasEnabled = InterruptsEnabled();
    if (wasEnabled) DisableInterrupts();
    uint8_t mask = inp(port);
    uint8_t changed = masked ? uint8_t(mask | bit) : uint8_t(mask & ~bit);
    if (changed != mask) outp(port, changed);
    if (wasEnabled) EnableInterrupts();
}

void InstallCaptureISR() {
    if (wCaptureISRInstalled) return;
    bISRLine = bInterrupt;
    uint8_t vector = VectorOfLine(bISRLine);
    dOldVector = GetVector(vector);
    SetVector(vector, GetInterruptAddress(CaptureISR));
    WriteKinovex(0x01, uint8_t(ReadKinovex(0x01) | 1));
    SetLineMask(bISRLine, false);
    wCaptureISRInstalled = 1;
}

void RemoveCaptureISR() {
    if (!wCaptureISRInstalled) return;
    WriteKinovex(0x01, uint8_t(ReadKinovex(0x01) & 0xFE));
    SetLineMask(bISRLine, true);
    SetVector(VectorOfLine(bISRLine), dOldVector);
    wCaptureISRInstalled = 0;
}

// ---- the handler -------------------------------------------------------------------------

// The single-frame step, after the stream step.
static void SingleFrameStep() {
    if (wStreamActive) {
        wFrameComplete = 1;
        return;
    }
    // A picture completed and not yet taken is not overwritten by the next one.
    if (!wFrameRequest || wFrameComplete) return;
    if (CaptureSlice()) wFrameComplete = 1;
}

void CaptureISR() {
    ++dInterruptCount;
    if (bISRLine >= 8) outp(0xA0, 0x20);
    outp(0x20, 0x20);
    WriteKinovex(0x00, uint8_t(ReadKinovex(0x00) | 1));
    if (wInCaptureISR == 0) {
        wInCaptureISR = 1;
        StreamStep();
        SingleFrameStep();
        EnableInterrupts();
        wInCaptureISR = 0;
    }
}
