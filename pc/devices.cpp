// The devices the profile selects, installed on a fresh machine after the BIOS and DOS, and the
// profile keys of every part of the machine.
#include "pc/capture.h"
#include "pc/dma.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/sound.h"
#include "pc/video/adapter.h"

namespace pc {

const std::vector<OptionKey>& optionKeys() {
    static const std::vector<OptionKey> keys = [] {
        std::vector<OptionKey> all;
        for (auto part : {machineOptionKeys, videoOptionKeys, soundOptionKeys, captureOptionKeys, dosOptionKeys})
            for (OptionKey& k : part()) all.push_back(std::move(k));
        return all;
    }();
    return keys;
}

bool installDevices(Machine& m, std::string& error) {
    return installSoundCard(m, m.add<DmaPair>(m), error) && installCaptureCard(m, error) && installVideo(m, error);
}

} // namespace pc
