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

// The machines this system was made for. The processor's speed is the cost of an interrupt
// point with the fast clock, the time the program runs between two calls on the machine: the
// default, 1 us, is the Pentium's; a 66 MHz 486 runs integer code about a quarter as fast, a
// 33 MHz 386 about a twelfth. Each has the drive, adapter, video memory and sound card that
// came with machines of its years.
const std::vector<MachineProfile>& machineProfiles() {
    static const std::vector<MachineProfile> profiles = {
        {"386", {{"clock.point", "12000"}, {"cdrom.speed", "1"}, {"adapter", "vga"}, {"vram", "256"}, {"sound.version", "1.05"}}},
        {"486", {{"clock.point", "4000"}, {"cdrom.speed", "2"}, {"adapter", "vesa"}, {"vram", "1024"}, {"sound.version", "2.01"}}},
        {"pentium",
         {{"clock.point", "1000"}, {"cdrom.speed", "4"}, {"adapter", "cirrus"}, {"vram", "2048"}, {"sound.version", "3.01"}}},
    };
    return profiles;
}

bool installDevices(Machine& m, std::string& error) {
    return installSoundCard(m, m.add<DmaPair>(m), error) && installCaptureCard(m, error) && installVideo(m, error);
}

} // namespace pc
