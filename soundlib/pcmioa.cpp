// The engine's hardware routines and the card's interrupt handler.
#include "soundlib/pcmioa.h"

#include "pc/pc.h"
#include "soundlib/gethw.h"
#include "soundlib/hwio.h"
#include "soundlib/pcmioc.h"

volatile uint8_t _intreentry = 0xFF;

// The 8237's shared registers (first controller: channels 0-3).
static constexpr uint16_t kDMAMask = 0x0A, kDMAMode = 0x0B, kDMAFlipFlop = 0x0C;
// The 8259's mask and command registers.
static constexpr uint16_t kPic1Command = 0x20, kPic1Mask = 0x21, kPic2Command = 0xA0, kPic2Mask = 0xA1;
static constexpr uint8_t kEOI = 0x20;

static uint16_t irqMaskPort() { return TheIRQChannel < 8 ? kPic1Mask : kPic2Mask; }

void LoadDMA() {
    uint8_t c = TheDMAChannel;
    pc::outp(kDMAMask, uint8_t(c + 4));
    pc::outp(kDMAMode, uint8_t(TheDMAMode + c));
    pc::outp(OurDMAPageReg, uint8_t(LinearPtr >> 16));
    pc::outp(kDMAFlipFlop, 0);
    pc::outp(OurDMAddress, uint8_t(LinearPtr));
    pc::outp(OurDMAddress, uint8_t(LinearPtr >> 8));
    pc::outp(OurDMACount, uint8_t(DMABuffLength));
    pc::outp(OurDMACount, uint8_t(DMABuffLength >> 8));
    pc::outp(kDMAMask, c);
}

void SetupPCMDMAIO() {
    uint16_t base = ZVHWBaseIOAddr;
    QMX_out(base, 0x40);
    QMX_out(base, uint8_t(_samplerate));
    _chipsamplerate = _samplerate;
    uint16_t maskPort = irqMaskPort();
    pc::outp(maskPort, uint8_t(pc::inp(maskPort) & ~TheIRQMask));
    if (DMAAutoInit) {
        QMX_out(base, 0x48);
        QMX_out(base, uint8_t(QMXBuffLength));
        QMX_out(base, uint8_t(QMXBuffLength >> 8));
    }
    QMX_out(base, TheQMXCommand);
    // The command the handler repeats: a compressed transfer sends its reference byte only
    // with the first part.
    if (TheQMXCommand >= 0x60 && TheQMXCommand <= 0x6F)
        TheQMXCommand = uint8_t(TheQMXCommand | 0x08);
    else
        TheQMXCommand = uint8_t(TheQMXCommand & ~0x01);
    if (!DMAAutoInit) {
        QMX_out(base, uint8_t(QMXBuffLength));
        QMX_out(base, uint8_t(QMXBuffLength >> 8));
    }
}

int16_t StopTheQMX() {
    if (StatusWord & 0x80) return -1;
    uint16_t port = uint16_t(ZVHWBaseIOAddr + 0x0C);
    // Meet the chip between two bytes: wait for busy, then for ready.
    for (int i = 0; i < 255; ++i) {
        if (StatusWord == 0) return 0;
        if (pc::inp(port) & 0x80) break;
    }
    for (int i = 0; i < 255; ++i)
        if (!(pc::inp(port) & 0x80)) break;
    pc::outp(port, 0xD0);
    for (int i = 0; i < 80; ++i) pc::inp(port);
    StatusWord = uint16_t(StatusWord | 0x80);
    return -1;
}

void KillDMA() {
    bool enabled = pc::interruptsEnabled();
    pc::disable();
    pc::outp(kDMAMask, uint8_t(TheDMAChannel + 4));
    if (TheIRQChannel != 2) {
        uint16_t maskPort = irqMaskPort();
        pc::outp(maskPort, uint8_t(pc::inp(maskPort) | TheIRQMask));
    }
    if (enabled) pc::enable();
}

uint16_t _getirqoffset(uint8_t line) {
    uint16_t vector = line < 8 ? uint16_t(8 + line) : uint16_t(0x70 + (line - 8));
    return uint16_t(vector * 4);
}

void _loadirqvector() {
    if (!OldIRQRoutine.isNull()) return;
    pc::FarPtr slot(0, _getirqoffset(TheIRQChannel));
    bool enabled = pc::interruptsEnabled();
    pc::disable();
    pc::FarPtr old = pc::FarPtr::fromDword(pc::peek32(slot));
    pc::poke32(slot, pc::isrAddress(OurIntVector).dword());
    OldIRQRoutine = old;
    if (enabled) pc::enable();
}

void _unloadirqvector() {
    if (OldIRQRoutine.isNull()) return;
    pc::FarPtr slot(0, _getirqoffset(TheIRQChannel));
    bool enabled = pc::interruptsEnabled();
    pc::disable();
    pc::poke32(slot, OldIRQRoutine.dword());
    OldIRQRoutine = {};
    if (enabled) pc::enable();
}

void OurIntVector() {
    uint16_t base = ZVHWBaseIOAddr;
    pc::inp(uint16_t(base + 0x0E));   // acknowledges the chip's interrupt
    if (TheIRQChannel >= 8) pc::outp(kPic2Command, kEOI);
    pc::outp(kPic1Command, kEOI);
    if (!DMAAutoInit) {
        // Single-cycle transfers: start the next part at once, before the user routine.
        QMX_out(base, TheQMXCommand);
        QMX_out(base, uint8_t(QMXBuffLength));
        QMX_out(base, uint8_t(QMXBuffLength >> 8));
    }
    // An interrupt that arrives while the user routine runs only counts; the run in progress
    // calls the routine once more for it.
    uint8_t count = uint8_t(_intreentry + 1);
    _intreentry = count;
    if (count != 0) return;
    for (;;) {
        pc::enable();
        if (UserRoutine) UserRoutine();
        uint8_t before = _intreentry;
        _intreentry = uint8_t(before - 1);
        if (before == 0) break;
    }
}
