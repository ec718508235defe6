#include "driver/hardware.h"

#include <cstring>

#include "driver/state.h"
#include "win16/vfw.h"

KXCONFIGBUF KXConfigBuf;

uint8_t bOwnHue, bOwnRed, bOwnGreen, bOwnBlue, bOwnContrast, bOwnColor;
uint8_t bOwnTracking, bOwnBurst;

uint16_t wSlicesPerFrame = 1;
uint16_t wSliceIndex;

uint32_t dInterruptCount;
uint16_t wFrameRequest;
uint16_t wFrameComplete;
uint16_t wStreamActive;

static UINT selCardWindow;   // selector over the card's 4 KiB window

// Status bits of base + 0.
constexpr uint8_t KXSTAT_WRITEREADY = 0x02;
constexpr uint8_t KXSTAT_READBUSY = 0x04;
constexpr uint8_t KXSTAT_LINEBUSY = 0x40;

constexpr int kProbePolls = 4096;
constexpr long kLinePolls = 65536;
// Polls of the write-ready bit before a register write goes ahead anyway.
constexpr long kWritePolls = 65536;
constexpr uint16_t kWindowBytes = 4096;

// ---- registers ---------------------------------------------------------------------------

void WriteKinovex(uint8_t reg, uint8_t value) {
    if (wPortBase == 0) return;
    // The handler writes register 00h too: a main-line write (wait, write, shadow) is kept whole.
    bool wasEnabled = InterruptsEnabled();
    DisableInterrupts();
    for (long i = 0; i < kWritePolls && !(inp(wPortBase) & KXSTAT_WRITEREADY); ++i) {
    }
    outpw(wPortBase, uint16_t(value << 8 | reg));
    KXConfigBuf.bRegs[reg & 0x3F] = value;
    if (wasEnabled) EnableInterrupts();
}

uint8_t ReadKinovex(uint8_t reg) { return KXConfigBuf.bRegs[reg & 0x3F]; }

uint8_t ReadKinovexRegister(uint8_t reg) {
    outp(wPortBase, uint8_t(reg | 0x80));
    for (int i = 0; i < kProbePolls && (inp(wPortBase) & KXSTAT_READBUSY); ++i) {
    }
    return inp(uint16_t(wPortBase + 1));
}

void KinovexSetVideoCableFormat(uint16_t input) {
    WriteKinovex(KXREG_INPUT, uint8_t((ReadKinovex(KXREG_INPUT) & 0xFE) | (input & 1)));
}

void WritePictureRegister(uint8_t reg, uint16_t value) { WriteKinovex(reg, uint8_t(value * 4)); }

// ---- bring-up ----------------------------------------------------------------------------

int ProbeKinovex() {
    // Without a port base there is no card to ask; ports 0-2 belong to the DMA controller.
    if (wPortBase == 0) return DV_ERR_IO_CONFLICT;
    outp(uint16_t(wPortBase + 2), 1);
    for (int i = 0; i < 5; ++i) inp(wPortBase);
    outp(uint16_t(wPortBase + 2), 0);
    for (int i = 0; i < kProbePolls && (inp(wPortBase) & KXSTAT_READBUSY); ++i) {
    }
    inp(uint16_t(wPortBase + 1));
    for (int i = 0; i < kProbePolls && !(inp(wPortBase) & KXSTAT_WRITEREADY); ++i) {
    }
    outp(wPortBase, 0x83);
    for (int i = 0; i < kProbePolls && (inp(wPortBase) & KXSTAT_READBUSY); ++i) {
    }
    if ((inp(uint16_t(wPortBase + 1)) & 0xF0) != 0x10) return DV_ERR_IO_CONFLICT;

    uint8_t own[8];
    for (int i = 0; i < 8; ++i) own[i] = ReadKinovexRegister(uint8_t(0x26 + i));
    bOwnHue = own[0] / 4;
    bOwnRed = own[1] / 4;
    bOwnGreen = own[2] / 4;
    bOwnBlue = own[3] / 4;
    bOwnContrast = own[4] / 4;
    bOwnTracking = own[5];
    bOwnColor = own[6] / 4;
    bOwnBurst = own[7];
    return 0;
}

// Size registers 18h, 19h, 1Ch, 22h, 23h, 24h by width; 19h is left alone at 320 and above.
struct SizeRegisters {
    uint8_t r18, r19, r1C, r22, r23, r24;
    bool setsR19;
    uint16_t wSlices;
};
static constexpr SizeRegisters SizeTable[] = {
    {0x42, 0x00, 0x84, 0xA0, 0x00, 0x84, true, 1},    // 80: the card sends 160-pixel lines
    {0x84, 0x00, 0x82, 0xA0, 0x00, 0x84, true, 1},    // 160
    {0x41, 0x00, 0x04, 0x40, 0x01, 0x82, false, 4},   // 320
    {0xF0, 0x00, 0x08, 0x80, 0x02, 0x01, false, 16},  // any other: 640
};

// The vertical start for the slice about to be taken with index k of s.
static uint8_t SliceVertStart(uint16_t s, uint16_t k, uint32_t width) {
    return uint8_t(width == 640 ? wVertStart + ((s - k - 1) >> 1) : s + wVertStart - k - 1);
}

void SetSizeRegisters() {
    uint32_t width = uint32_t(wSizeGran) * 80;
    const SizeRegisters& t = width == 80 ? SizeTable[0] : width == 160 ? SizeTable[1] : width == 320 ? SizeTable[2]
                                                                                                     : SizeTable[3];
    uint8_t* r = KXConfigBuf.bRegs;
    r[0x18] = t.r18;
    if (t.setsR19) r[0x19] = t.r19;
    r[0x1C] = t.r1C;
    r[0x22] = t.r22;
    r[0x23] = t.r23;
    r[0x24] = t.r24;
    wSlicesPerFrame = t.wSlices;
    wSliceIndex = 0;
    // The first slice of the new schedule starts where slice 0 belongs, so that the first
    // picture after a change of size has every row in place.
    r[KXREG_VERTSTART] = SliceVertStart(wSlicesPerFrame, 0, wCaptureWidth);
}

void BuildDriverConfig() {
    KXConfigBuf.wPortBase = wPortBase;
    KXConfigBuf.wMemSegment = wMemoryBase;
    KXConfigBuf.wInterrupt = bInterrupt;
    uint8_t* r = KXConfigBuf.bRegs;
    std::memset(r, 0, sizeof KXConfigBuf.bRegs);
    r[0x10] = 0x02;
    r[0x14] = 0x01;   // the card interrupts every field
    r[0x15] = 0x01;
    r[0x16] = 0x10;
    r[0x1A] = 0x01;
    r[0x1D] = 0x01;
    r[0x20] = 0x30;
    r[0x25] = 0x01;
    r[0x26] = uint8_t(bOwnHue * 4);
    r[0x27] = uint8_t(bOwnRed * 4);
    r[0x28] = uint8_t(bOwnGreen * 4);
    r[0x29] = uint8_t(bOwnBlue * 4);
    r[0x2A] = uint8_t(bOwnContrast * 4);
    r[0x2B] = bOwnTracking;
    r[0x2C] = uint8_t(bOwnColor * 4);
    r[0x2D] = bOwnBurst;
    r[0x2E] = 0x02;
    SetSizeRegisters();
}

void WriteAllRegisters() {
    for (int reg = 0; reg < 64; ++reg) {
        uint8_t value = KXConfigBuf.bRegs[reg];
        WriteKinovex(uint8_t(reg), reg == 0x10 ? uint8_t(value & 0xFC) : value);
    }
    WriteKinovex(0x10, uint8_t(KXConfigBuf.bRegs[0x10] | 0x02));
}

void ReprogramRegisters() {
    SetSizeRegisters();
    WriteAllRegisters();
}

// ---- the card window ---------------------------------------------------------------------

void MapCardWindow(uint16_t segment) {
    // One selector serves every bring-up; a new base replaces the old one.
    if (selCardWindow == 0) selCardWindow = AllocSelector(hModuleInstance);
    SetSelectorBase(selCardWindow, uint32_t(segment) * 16);
    SetSelectorLimit(selCardWindow, kWindowBytes - 1);
}

bool CardWindowReadable() { return selCardWindow != 0 && !IsBadHugeReadPtr(MAKELP(selCardWindow, 0), kWindowBytes); }

// How long the bring-up waits for the card's first field and its interrupt: several fields.
constexpr DWORD kAnswerMs = 100;

// Waits until the card has a scan line ready; false when none came in time.
static bool WaitLineReady() {
    DWORD start = timeGetTime();
    while (inp(wPortBase) & KXSTAT_LINEBUSY)
        if (timeGetTime() - start >= kAnswerMs) return false;
    return true;
}

// Starts the next scan line and gives the word the window then holds at offset 0.
static uint16_t StartLine() {
    uint8_t word[2] = {0, 0};
    hmemcpy(MAKELP(selCardWindow, 0), word, 2);
    hmemcpy(word, MAKELP(selCardWindow, 0), 2);
    return uint16_t(word[0] | word[1] << 8);
}

bool CardAnswersInWindow() {
    // The card numbers the lines it gives at offset 0, so two lines started one after the other
    // read as two numbers in a row. Memory at a window without the card gives back what was
    // written, and an empty bus the same value twice. A field that arrives between the two
    // starts the count again: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!WaitLineReady()) return false;
        uint16_t first = StartLine();
        if (!WaitLineReady()) return false;
        if (StartLine() == uint16_t(first + 1)) return true;
    }
    return false;
}

bool CardInterruptArrived(uint32_t countBefore) {
    DWORD start = timeGetTime();
    while (dInterruptCount == countBefore) {
        if (timeGetTime() - start >= kAnswerMs) return false;
        Yield();
    }
    return true;
}

// ---- capture -----------------------------------------------------------------------------

// Copies 'lines' scan lines from the card window into the staging buffer at byte offset
// 'dest', moving back 'backStep' bytes after each line (the destination has advanced by the
// line's bytes by then). Lines longer than the window gives are copied as far as it goes.
static int ReadCardSlice(UINT window, uint8_t* staging, long dest, uint16_t pixelsPerLine, uint16_t lines,
                         long backStep, uint16_t statusPort) {
    static uint16_t wLastWord;   // the word last read from the window
    uint32_t lineBytes = uint32_t(pixelsPerLine) * 2;
    uint32_t fromWindow = lineBytes < uint32_t(kWindowBytes - 4) ? lineBytes : uint32_t(kWindowBytes - 4);
    for (uint16_t line = 0; line < lines; ++line) {
        uint8_t status = 0;
        long polls = 0;
        while (((status = inp(statusPort)) & KXSTAT_LINEBUSY) && ++polls < kLinePolls) {
        }
        if (status & KXSTAT_LINEBUSY) return 0;
        uint8_t start[2] = {status, uint8_t(wLastWord >> 8)};
        hmemcpy(MAKELP(window, 0), start, 2);
        uint8_t head[4];
        hmemcpy(head, MAKELP(window, 0), 4);
        wLastWord = uint16_t(head[2] | head[3] << 8);
        uint8_t* out = staging + dest;
        hmemcpy(out, MAKELP(window, 4), LONG(fromWindow));
        if (fromWindow >= 2) wLastWord = uint16_t(out[fromWindow - 2] | out[fromWindow - 1] << 8);
        if (line + 1 < lines) dest = dest + long(lineBytes) - backStep;
    }
    return 1;
}

bool CaptureSlice() {
    uint32_t s = wSlicesPerFrame, k = wSliceIndex;
    if ((dInterruptCount & 1) && (s < 2 || k != 0)) return false;
    uint32_t h = wCaptureHeight, w = wCaptureWidth;
    uint8_t* staging = pStagingBuffer;
    if (staging && dStagingBytes >= StagingBytesFor(w, h) && h >= s) {
        if (w == 80) {
            ReadCardSlice(selCardWindow, staging, long(k - s + h) * 320, 160, uint16_t(h / s), long(s + 1) * 320,
                          wPortBase);
            // Halve the 160-pixel rows in place: each component the average of a pair's, so that
            // white stays white (the bits both have, and half of those only one has).
            auto* p = reinterpret_cast<uint16_t*>(staging);
            for (uint32_t i = 0; i < h * 80; ++i) {
                uint32_t a = p[2 * i], b = p[2 * i + 1];
                p[i] = uint16_t((a & b & 0x7FFF) + (((a ^ b) & 0x7BDE) >> 1));
            }
        } else {
            ReadCardSlice(selCardWindow, staging, long(k - s + h) * long(w) * 2, uint16_t(w), uint16_t(h / s),
                          long(s + 1) * long(w) * 2, wPortBase);
        }
    }
    k = (k + 1) % s;
    wSliceIndex = uint16_t(k);
    WriteKinovex(KXREG_VERTSTART, SliceVertStart(uint16_t(s), uint16_t(k), w));
    return k == 0;
}
