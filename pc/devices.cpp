// The devices the profile selects, installed on a fresh machine after the BIOS and DOS.
#include "pc/capture.h"
#include "pc/dma.h"
#include "pc/machine.h"
#include "pc/sound.h"
#include "pc/video/adapter.h"

namespace pc {

void installDevices(Machine& m) {
    m.cdromDir = m.options.get("cdrom");
    installSoundCard(m, m.add<DmaPair>(m));
    installCaptureCard(m);
    installVideo(m);
}

} // namespace pc
