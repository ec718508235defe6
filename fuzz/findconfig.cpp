// The configuration file: FindConfig with a fuzzed path and a ZPHX*.CFG file of a fuzzed name
// and contents beside it, then SaveConfig's file read back. Input: the path's tail (appended
// to the scratch directory's DOS path), a zero byte, the characters after "ZPHX" in the file's
// name, a zero byte, the settings to save (irq, base: 3 bytes), the file's contents.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/support.h"
#include "soundlib/config.h"
#include "soundlib/gethw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::bootOnce("clock=fast display=none audio=none sound=none capture=none");
    static const std::string dir = [] {
        std::string d = fuzz::scratchDir() + "/cfg";
        std::filesystem::create_directories(d);
        return d;
    }();
    ::unsetenv("BLASTER");
    fuzz::Input in(data, size);
    std::string tail = in.part(0), name = in.part(0);
    uint8_t irq = in.u8();
    uint16_t base = in.u16();
    for (char& c : name)   // a host file name: no separators
        if (c == '/' || c == '\0') c = '_';
    if (name.size() > 200) name.resize(200);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        std::filesystem::remove(e.path());
    }
    fuzz::writeScratch("cfg/ZPHX" + name + ".CFG", in.rest(), in.left());
    // The directory's DOS path with backslashes, then the fuzzed tail.
    std::string dosDir = "C:" + dir;
    for (char& c : dosDir)
        if (c == '/') c = '\\';
    std::string path = dosDir + "\\" + tail;
    FindConfig(path.c_str());
    FindConfig(tail.c_str());

    // What SaveConfig writes, FindConfig reads back.
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    irq &= 0x0F;
    TheDMAChannel = 1;
    if (SaveConfig((dosDir + "\\").c_str(), irq, base) == 0) {
        TheIRQChannel = 0xFF;
        if (FindConfig((dosDir + "\\").c_str()) != -1 || TheIRQChannel != irq ||
            ((ZVHWBaseIOAddr >> 4) & 0x0F) != ((base >> 4) & 0x0F) || TheDMAChannel != 1)
            __builtin_trap();
    }
    return 0;
}
