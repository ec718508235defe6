// The key script parser: any text is a script or a message naming its line.
#include <string>
#include <vector>

#include "pc/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size), error;
    std::vector<pc::ScriptedKey> keys;
    if (pc::parseKeyScript(text, "keys", keys, error)) {
        uint64_t last = 0;
        for (const pc::ScriptedKey& k : keys) {
            if (k.at < last) __builtin_trap();   // times never go back
            last = k.at;
        }
    } else if (error.empty()) {
        __builtin_trap();   // a refusal always says why
    }
    return 0;
}
