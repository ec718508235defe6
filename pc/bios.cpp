#include "pc/bios.h"

#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {
namespace {

class BiosTimer : public Device {
public:
    explicit BiosTimer(Machine& m) : m_(m) { m_.sched.arm(timer_, tickTime(1)); }

private:
    void fire() {
        m_.pic.raise(0);
        ++n_;
        m_.sched.arm(timer_, tickTime(n_ + 1));
    }
    Machine& m_;
    uint64_t n_ = 0;
    Timer timer_{[this] { fire(); }};
};

void initDataArea(Machine& m) {
    Memory& mem = m.mem;
    mem.write16(kBdaEquipment, 0x0027 | 0x0020);   // FPU, mouse port, 80x25 colour (bits 4-5 = 10b)
    mem.write16(0x413, 640);                        // conventional memory in KiB
    mem.write8(kBdaVideoArea, 0x03);                // video mode
    mem.write16(0x44A, 80);                         // columns
    mem.write16(0x44C, 0x1000);                     // page size
    mem.write16(0x463, 0x3D4);                      // CRTC port
    mem.write8(0x465, 0x29);                        // mode control register
    mem.write8(0x466, 0x30);                        // palette register
    mem.write8(kBdaRows, 24);                       // rows - 1
    mem.write16(0x485, 16);                         // character height
    mem.write8(kBdaEgaInfo, 0x60);                  // bit 3 clear: the EGA/VGA is the active display
    mem.write8(0x488, 0x09);
    mem.write8(0x489, 0x11);                        // VGA flags
    mem.write8(0x48A, 0x0B);                        // display combination index
}

} // namespace

void installBios(Machine& m) {
    // Every vector starts at the BIOS's IRET; unexpected hardware interrupts are acknowledged.
    m.defineRoutine(FarPtr(Machine::kBiosSegment, Machine::kIretOffset), [](Regs&) {});
    for (int n = 0; n < 256; ++n) m.setVector(uint8_t(n), FarPtr(Machine::kBiosSegment, Machine::kIretOffset));
    Machine* pm = &m;
    for (int line = 1; line < 16; ++line) {
        if (line == 2) continue;
        uint8_t vec = uint8_t(line < 8 ? 8 + line : 0x70 + line - 8);
        m.installBiosService(vec, [pm, line](Regs&) {
            if (line >= 8) pm->ports.out8(0xA0, 0x20);
            pm->ports.out8(0x20, 0x20);
        });
    }

    // INT 08h: count the tick, run the user tick (INT 1Ch), then end the interrupt.
    m.installBiosService(0x08, [pm](Regs&) {
        uint32_t ticks = pm->mem.read32(kBdaTicks) + 1;
        if (ticks >= 0x1800B0) {
            ticks = 0;
            pm->mem.write8(kBdaMidnight, 1);
        }
        pm->mem.write32(kBdaTicks, ticks);
        pm->interrupt(0x1C, nullptr);
        pm->ports.out8(0x20, 0x20);
    });

    m.installBiosService(0x10, [](Regs&) {});   // the video adapter puts its BIOS here

    m.installBiosService(0x11, [pm](Regs& r) { r.ax = pm->mem.read16(kBdaEquipment); });

    m.installBiosService(0x1A, [pm](Regs& r) {
        if (r.ah() == 0x00) {
            uint32_t t = pm->mem.read32(kBdaTicks);
            r.cx = uint16_t(t >> 16);
            r.dx = uint16_t(t);
            r.setAL(pm->mem.read8(kBdaMidnight));
            pm->mem.write8(kBdaMidnight, 0);
        }
    });

    // INT 16h: 00h/10h wait for and read a key, 01h/11h look at the next one (ZF set if none).
    // The compatible functions report grey keys with ASCII 00h, the enhanced ones with E0h.
    m.installBiosService(0x16, [pm](Regs& r) {
        uint8_t fn = r.ah();
        bool enhanced = fn >= 0x10;
        Key k;
        switch (fn) {
        case 0x00:
        case 0x10:
            while (!pm->keyboard.pop(k)) {
                pm->iflag = true;   // the BIOS waits with interrupts enabled
                pm->point();
                pm->sched.idlePoll();
                pm->iflag = false;
            }
            if (!enhanced && k.ascii == 0xE0) k.ascii = 0;
            r.ax = uint16_t(k.scan << 8 | k.ascii);
            break;
        case 0x01:
        case 0x11:
            if (pm->keyboard.peek(k)) {
                if (!enhanced && k.ascii == 0xE0) k.ascii = 0;
                r.ax = uint16_t(k.scan << 8 | k.ascii);
                r.zero = false;
            } else {
                r.zero = true;
                pm->sched.idlePoll();
            }
            break;
        case 0x02: r.setAL(0); break;   // shift flags: none held
        default: break;
        }
    });

    // INT 2Fh, AX = 150Bh: the CD-ROM extensions answer BX = ADADh and, in AX, whether drive CX
    // is a CD-ROM drive. Without a CD-ROM drive the extensions are not loaded.
    m.installBiosService(0x2F, [pm](Regs& r) {
        if (r.ax == 0x150B && cdromPresent(*pm)) {
            r.bx = 0xADAD;
            r.ax = r.cx == kCdromDrive ? 0x5AD8 : 0;
        }
    });

    initDataArea(m);
    m.keyboard.reset();
    m.add<BiosTimer>(m);
}

} // namespace pc
