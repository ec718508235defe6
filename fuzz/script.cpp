// The dialog script parser (the script files `vcap dialog --script` plays): any text is a list of
// lines, each a known action with the arguments it takes, or a message naming the line.
#include <string>
#include <vector>

#include "win16/dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size), error;
    std::vector<win16::ScriptLine> lines;
    if (win16::parseScript(text, lines, error)) {
        int last = 0;
        for (const win16::ScriptLine& l : lines) {
            if (l.number <= last) __builtin_trap();   // lines in file order, one entry a line
            last = l.number;
            if (l.verb.empty() || l.args.size() > 2) __builtin_trap();
        }
        // A text of n lines has no line numbered past n.
        if (last > 0 && size_t(last) > size + 1) __builtin_trap();
    } else if (error.rfind("line ", 0) != 0) {
        __builtin_trap();   // a refusal names its line
    }
    return 0;
}
