// The INI reader: the settings file beside the program, looked up for the keys the program
// reads, in every number format it takes.
#include <string>

#include "fuzz/support.h"
#include "vcr/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::bootOnce("clock=fast display=none audio=none sound=none capture=none");
    fuzz::writeScratch("VCR.INI", data, size);
    static const std::string program = fuzz::scratchDir() + "/VCR.EXE";
    std::FILE* ini = OpenINIFile(program.c_str());
    if (!ini) __builtin_trap();   // the file is there
    static const char* const lookups[][2] = {
        {"[audio]", "SampleRate"}, {"[audio]", "NumChannels"}, {"[audio]", "BitsPerSample"},
        {"[video]", "Port"},       {"[video]", "IRQ"},         {"[video]", "Segment"},
        {"[", ""},                 {"", "="},
    };
    for (auto& l : lookups)
        for (const char* format : {"%d", "%u", "%x", "%X", "%i", "%s"}) {
            uint16_t out = 0xBEEF;
            int16_t r = GetINIProfileString(ini, l[0], l[1], format, &out);
            if (r != 0 && out != 0xBEEF) __builtin_trap();   // a key not found leaves the value alone
        }
    CloseINIFile(ini);
    return 0;
}
