// The machine profile: the PC_PROFILE file and the PC_OPTIONS string. The input is the profile
// file, a zero byte, then PC_OPTIONS. Anything is either a profile or a message naming the
// key; a profile that parses is read back key by key.
#include <cstdlib>
#include <string>

#include "fuzz/support.h"
#include "pc/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::string profile = in.part(0), options = in.part(0);
    ::setenv("PC_PROFILE", fuzz::writeScratch("profile", profile.data(), profile.size()).c_str(), 1);
    ::setenv("PC_OPTIONS", options.c_str(), 1);
    std::string error;
    auto parsed = pc::Options::fromEnvironment(error);
    if (!parsed && error.empty()) __builtin_trap();
    if (parsed)
        for (const char* key : {"clock", "keys", "sound", "audio", "display", "adapter", "vram", "vesa.modes",
                                "vesa.window", "capture", "sound.version"})
            (void)parsed->get(key);
    std::string error2;
    auto direct = pc::Options::parse(options, error2);
    if (!direct && error2.empty()) __builtin_trap();
    return 0;
}
