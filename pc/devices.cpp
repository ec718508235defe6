// The devices the profile selects, installed on a fresh machine after the BIOS and DOS.
#include "pc/machine.h"
#include "pc/video/adapter.h"

namespace pc {

void installDevices(Machine& m) {
    m.cdromDir = m.options.get("cdrom");
    installVideo(m);
}

} // namespace pc
