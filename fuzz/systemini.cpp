// The capture driver's SYSTEM.INI: its section and "386Enh" as a user or an installer left
// them. The input is the file; the driver reads its hardware and picture settings from it, reads
// keys as hexadecimal, and confirms a hardware record taken from the input's first bytes (which
// rewrites the file and maintains EMMExclude).
#include <string>

#include "driver/settings.h"
#include "driver/state.h"
#include "fuzz/support.h"
#include "win16/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string options = "clock=fast display=none audio=none sound=none capture=none windir=" +
                                       fuzz::scratchDir() + "/windows";
    fuzz::bootOnce(options.c_str());
    static bool quiet = [] {
        win16::setMessageBoxEcho(false);
        return true;
    }();
    (void)quiet;
    win16::clearMessageBoxes();
    fuzz::writeScratch("windows/SYSTEM.INI", data, size);

    HARDWARESETTINGS hw{};
    ReadHardwareSettings(&hw);
    ValidateHardwareSettings(&hw);
    ReadPictureSettings();
    // Every kept value lies within its range.
    for (uint16_t v : {wHue, wColor, wContrast, wRed, wGreen, wBlue, wHorzStart, wVertStart})
        if (v > 63) __builtin_trap();
    if (wVideoCable > 1 || wSizeGran < 1 || wSizeGran > 8 || wVideoFormat > 2) __builtin_trap();
    for (const char* key : {"MemoryBase", "PortBase", "Interrupt", "EMMExclude", "", "x"})
        for (const char* section : {"Kinovex.drv", "386Enh", ""}) GetProfileHex(section, key, 0x1234);

    fuzz::Input in(data, size);
    HARDWARESETTINGS next{in.u16(), in.u8(), in.u16()};
    int result = ConfirmHardwareSettings(0, &next);
    if (result != -1 && result != 0 && result != 2) __builtin_trap();
    if (result == -1 && ValidateHardwareSettings(&next)) __builtin_trap();
    RemoveDriverSettings();
    return 0;
}
