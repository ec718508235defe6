// The capture settings: the INI file beside the program (its [video] section), a zero byte,
// then the KINOVEX variable. Whatever they hold, the settings come out consistent: the result
// says whether the three hardware resources are known, the frame rate is usable, and the
// configuration buffer built from them keeps to its 64 registers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/kinovex.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::bootOnce("clock=fast display=none audio=none adapter=none sound=none capture=none");
    fuzz::Input in(data, size);
    std::string ini = in.part(0), env = in.part(0);
    fuzz::writeScratch("vcr.ini", ini.data(), ini.size());
    std::string program = fuzz::scratchDir() + "/vcr";
    if (env.empty()) ::unsetenv("KINOVEX");
    else ::setenv("KINOVEX", env.c_str(), 1);

    // The settings' initial values, as at program start.
    nKinovexAddress = nKinovexInterrupt = nKinovexSegment = wKinovexInput = 0;
    wKinovexFrameRate = kKinovexDefaultFrameRate;
    wHue = 0xFFFF;
    wColor = wContrast = wRed = wGreen = wBlue = wTracking = wBurst = 0;
    wHorzStart = 0x30;

    uint16_t found = GetKinovexSettings(program.c_str());
    bool known = nKinovexAddress != 0 && nKinovexSegment != 0 && nKinovexInterrupt != 0;
    if (found != (known ? 1 : 0)) __builtin_trap();
    if (wKinovexFrameRate == 0) __builtin_trap();
    if (pKXBuffer.seg != nKinovexSegment || pKXBuffer.off != 0) __builtin_trap();
    if (wKinovexXRes != 160 || wKinovexYRes != 120) __builtin_trap();

    KinovexConfig buffer;
    std::memset(&buffer, 0xAA, sizeof buffer);
    KinovexSetConfigBuf(&buffer, wKinovexXRes);
    if (buffer.wPortBase != nKinovexAddress || buffer.wInterrupt != nKinovexInterrupt) __builtin_trap();
    if (buffer.bRegs[0x14] & 1) __builtin_trap();                   // whole frames of two fields
    if (wHue > 0xFF && buffer.bRegs[0x26] != 0) __builtin_trap();   // no picture settings given
    return 0;
}
