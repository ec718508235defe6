/*
 * Timer ticks time the picture when no sound plays; a multiplex interrupt identifies CD-ROM
 * drives.
 */
#include "quorvel/quorvela.h"

#include <cctype>

#include "pc/pc.h"
#include "quorvel/quorvel.h"

void ClockISR() {
    dClockCount = dClockCount + 1;
    pc::chainInterrupt(pOldInt1C);
}

int16_t IsCDROM(char driveLetter) {
    pc::Regs r;
    r.ax = 0x150B;
    r.bx = 0;
    r.cx = uint16_t(std::toupper(static_cast<unsigned char>(driveLetter)) - 'A');
    pc::int86(0x2F, r);
    // AX means something only once the CD-ROM extensions have signed BX with 0xADAD.
    return r.bx == 0xADAD ? int16_t(r.ax) : 0;
}
