// The devices the profile selects, installed on a fresh machine after the BIOS and DOS.
#include "pc/capture.h"
#include "pc/machine.h"

namespace pc {

void installDevices(Machine& m) {
    m.cdromDir = m.options.get("cdrom");
    installCaptureCard(m);
}

} // namespace pc
