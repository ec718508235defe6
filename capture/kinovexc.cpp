// Capture card control: the settings, the configuration buffer, bringing the card up, input
// selection, the card's interrupt enable and acknowledgement, the vector and the interrupt
// controller's mask, the frame copy step and the shut-down.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/kinovex.h"
#include "pc/pc.h"
#include "quorvel/base/memory.h"
#include "quorvel/base/profile.h"

uint16_t nKinovexAddress = 0;
uint16_t nKinovexInterrupt = 0;
uint16_t nKinovexSegment = 0;
uint16_t wKinovexInput = 0;
uint16_t wKinovexFrameRate = kKinovexDefaultFrameRate;
uint16_t wHue = 0xFFFF;
uint16_t wColor = 0, wContrast = 0, wRed = 0, wGreen = 0, wBlue = 0, wHorzStart = 0x30, wTracking = 0, wBurst = 0;
uint16_t wKinovexXRes = 160, wKinovexYRes = 120;
pc::FarPtr pKXBuffer;
char* zKinovex = nullptr;

KinovexConfig KXConfigBuf;

volatile uint32_t dKinovexIntCount = 0;
volatile uint32_t dPrevIntCount = 0;
volatile uint32_t dKinovexDropCount = 0;
volatile uint16_t wKinovexFrameReq = 0;
volatile uint16_t wKinovexBuffValid = 0;
volatile uint16_t wIntCount = 0;
uint16_t wKinovexCopyWhole = 0;
uint16_t wKinovexCopyFields = 0;
uint8_t* pKinovexBuff = nullptr;
pc::FarPtr pOldVector;
uint16_t wKinovexIntNum = 0;

// ---- Settings ------------------------------------------------------------------------------

struct VideoKey {
    const char* key;
    const char* format;
    uint16_t* target;
};
static const VideoKey kVideoKeys[] = {
    {"Interrupt", "%d", &nKinovexInterrupt}, {"MemoryBase", "%x", &nKinovexSegment},
    {"PortBase", "%x", &nKinovexAddress},    {"VideoCable", "%d", &wKinovexInput},
    {"FrameRate", "%d", &wKinovexFrameRate}, {"Hue", "%x", &wHue},
    {"Color", "%x", &wColor},                {"Contrast", "%x", &wContrast},
    {"Red", "%x", &wRed},                    {"Green", "%x", &wGreen},
    {"Blue", "%x", &wBlue},                  {"HorzStart", "%x", &wHorzStart},
};

// The conversion of the INI reader: leading blanks skipped, digits of the base up to the
// first character that does not fit, the low 16 bits kept; nothing stored without digits.
static void scanToken(const char* text, int base, uint16_t* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, base);
    if (value > 0xFFFF) value = 0xFFFF;   // never wrapped to a small value
    if (end != text) *out = uint16_t(static_cast<unsigned long>(value));
}

uint16_t GetKinovexSettings(const char* programPath) {
    if (std::FILE* ini = OpenINIFile(programPath)) {
        for (const VideoKey& k : kVideoKeys) GetINIProfileString(ini, "[video]", k.key, k.format, k.target);
        CloseINIFile(ini);
    }
    if (const char* env = std::getenv("KINOVEX")) {
        std::free(zKinovex);   // a second call replaces the copy of the first
        zKinovex = strdup(env);
        for (char* token = std::strtok(zKinovex, " "); token; token = std::strtok(nullptr, " ")) {
            switch (token[0]) {
            case 'A': case 'a': scanToken(token + 1, 16, &nKinovexAddress); break;
            case 'F': case 'f': scanToken(token + 1, 10, &wKinovexFrameRate); break;
            case 'I': case 'i': scanToken(token + 1, 10, &nKinovexInterrupt); break;
            case 'M': case 'm': scanToken(token + 1, 16, &nKinovexSegment); break;
            case 'V': case 'v': scanToken(token + 1, 16, &wKinovexInput); break;
            default: break;
            }
        }
    }
    // Everything downstream divides by the rate: 0 records at the default rate. Above 60 the card
    // has no interval to give (its fields come 59.94 a second): the same.
    if (wKinovexFrameRate == 0 || wKinovexFrameRate > 60) {
        std::printf("WARNING: Frame rate %u can not be used.  Recording at %u frames per second.\n",
                    unsigned(wKinovexFrameRate), unsigned(kKinovexDefaultFrameRate));
        wKinovexFrameRate = kKinovexDefaultFrameRate;
    }
    pKXBuffer = pc::FarPtr(nKinovexSegment, 0);
    return nKinovexAddress != 0 && nKinovexSegment != 0 && nKinovexInterrupt != 0 ? 1 : 0;
}

// ---- Configuration and initialisation ------------------------------------------------------

void KinovexSetConfigBuf(KinovexConfig* buffer, uint16_t width) {
    buffer->wPortBase = nKinovexAddress;
    buffer->wSegment = nKinovexSegment;
    buffer->wInterrupt = nKinovexInterrupt;
    uint8_t* r = buffer->bRegs;
    std::memset(r, 0, sizeof buffer->bRegs);
    r[0x10] = 0x02;
    r[0x15] = 0x01;
    r[0x16] = 0x12;
    r[0x1A] = 0x01;
    r[0x1D] = 0x01;
    r[0x20] = uint8_t(wHorzStart);
    r[0x25] = 0x01;
    if (wHue <= 0xFF) {
        r[0x26] = uint8_t(wHue);
        r[0x27] = uint8_t(wRed);
        r[0x28] = uint8_t(wGreen);
        r[0x29] = uint8_t(wBlue);
        r[0x2A] = uint8_t(wContrast);
        r[0x2B] = uint8_t(wTracking);
        r[0x2C] = uint8_t(wColor);
        r[0x2D] = uint8_t(wBurst);
    }
    r[0x2E] = 0x02;
    // Fields per captured frame, even so that every frame starts on the same field parity.
    uint16_t rate = wKinovexFrameRate ? wKinovexFrameRate : kKinovexDefaultFrameRate;
    r[0x14] = uint8_t((uint16_t(60 / rate) + 1) & 0xFE);
    r[0x18] = 0x84;
    if (width == 160) {
        r[0x1C] = 0x82;
        r[0x22] = 0xA0;
        r[0x24] = 0x84;
    } else {
        r[0x1C] = 0x02;
        r[0x22] = 0x40;
        r[0x23] = 0x01;
        r[0x24] = 0x82;
    }
}

// Polls the status port while (status AND mask) is (set ? mask : 0), at most 'bound' reads.
static void pollStatus(uint16_t port, uint8_t mask, bool set, uint32_t bound) {
    for (uint32_t i = 0; i < bound; ++i)
        if (bool(pc::inp(port) & mask) != set) return;
}

uint16_t Kinovex_Init(KinovexConfig* buffer) {
    uint16_t base = nKinovexAddress;
    if (base == 0) return 0xFFFF;

    pc::outp(uint16_t(base + 2), 1);
    for (int i = 0; i < 5; ++i) pc::inp(base);
    pc::outp(uint16_t(base + 2), 0);
    pollStatus(base, 0x04, true, kProbePolls);
    pc::inp(uint16_t(base + 1));
    pollStatus(base, 0x02, false, kProbePolls);
    pc::outp(base, 0x83);
    pollStatus(base, 0x04, true, kProbePolls);
    if ((pc::inp(uint16_t(base + 1)) & 0xF0) != 0x10) return 0xFFFF;

    SetInterruptVector(nKinovexInterrupt, pc::isrAddress(DeviceISR));
    SetInterruptMask(nKinovexInterrupt, 1);
    pKinovexBuff = static_cast<uint8_t*>(MemAlloc(kKinovexFrameBytes));

    for (uint8_t reg = 0; reg < 64; ++reg) {
        if (reg >= 0x26 && reg <= 0x2D && wHue > 0xFF) continue;   // the card keeps its own
        uint8_t value = buffer->bRegs[reg];
        if (reg == 0x10) value &= 0xFC;                             // capture stopped meanwhile
        WriteKinovex(reg, value);
    }
    WriteKinovex(0x10, uint8_t(buffer->bRegs[0x10] | 0x02));
    return 0;
}

void KinovexSetVideoCableFormat(uint16_t input) {
    WriteKinovex(0x2E, uint8_t((ReadKinovex(0x2E) & 0xFE) | (input & 1)));
}

// ---- Interrupts ----------------------------------------------------------------------------

void KinovexIRQEnable() {
    dKinovexIntCount = 0;
    WriteKinovex(0x01, uint8_t(ReadKinovex(0x01) | 1));
}

void KinovexIRQDisable() { WriteKinovex(0x01, uint8_t(ReadKinovex(0x01) & 0xFE)); }

void KinovexIRQClear() { WriteKinovex(0x00, uint8_t(ReadKinovex(0x00) | 1)); }

// A wrong interrupt line leaves the card's interrupts unheard: the first one is awaited for two
// capture intervals and two BIOS ticks more (at most about 2.2 s, at one frame a second).
uint16_t KinovexIRQCheck() {
    const pc::FarPtr ticks(0x40, 0x6C);
    constexpr uint32_t kTicksADay = 0x1800B0;
    uint32_t fields = KXConfigBuf.bRegs[0x14] ? KXConfigBuf.bRegs[0x14] : 2;
    uint32_t wait = fields * 2 * 182 / 599 + 2;   // 59.94 fields and 18.2 ticks a second
    uint32_t start = pc::peek32(ticks);
    while (dKinovexIntCount == 0) {
        uint32_t now = pc::peek32(ticks);
        if ((now >= start ? now - start : now + kTicksADay - start) > wait) return 0;
        pc::kbhit();   // lets the time pass
    }
    return 1;
}

// Lines 8-15 sit on the second controller, vectors 70h-77h.
void SetInterruptVector(uint16_t irq, pc::FarPtr handler) {
    wKinovexIntNum = uint16_t(irq + 0x68);
    if (pOldVector.isNull()) pOldVector = pc::getvect(uint8_t(wKinovexIntNum));
    pc::setvect(uint8_t(wKinovexIntNum), handler);
}

uint8_t SetInterruptMask(uint16_t irq, uint16_t enable) {
    pc::disable();
    uint8_t before = pc::inp(0xA1);
    uint8_t bit = uint8_t(1u << (irq & 7));
    pc::outp(0xA1, enable == 1 ? uint8_t(before & ~bit) : uint8_t(before | bit));
    pc::enable();
    return before;
}

void KinovexISR() {
    if (pKinovexBuff == nullptr || wKinovexFrameReq == 0) return;
    uint32_t at = dKinovexIntCount;
    wKinovexBuffValid = 0;
    CopyKinovex2Buff(pKXBuffer, pKinovexBuff, wKinovexXRes, wKinovexYRes, nKinovexAddress);
    // Not one whole picture: a missed frame, which the next whole one counts.
    if (!wKinovexCopyWhole) return;
    // The picture is the field the copy began with, or the first one stored during it (counted
    // by the copy).
    if (wKinovexCopyFields > 0) at += 1;
    dKinovexDropCount = at - dPrevIntCount - 1;
    dPrevIntCount = at;
    wKinovexFrameReq = 0;
    wKinovexBuffValid = 1;
}

void KinovexClose() {
    if (nKinovexAddress != 0) KinovexIRQDisable();
    SetInterruptMask(nKinovexInterrupt, 0);
    if (!pOldVector.isNull()) SetInterruptVector(nKinovexInterrupt, pOldVector);
    while (wIntCount != 0) pc::kbhit();   // a copy in progress finishes first
    MemFree(pKinovexBuff);
    pKinovexBuff = nullptr;
}
