// The BLASTER variable: any text (up to its first zero byte) sets the card's settings or not,
// and reads nothing beyond its end (the environment holds exactly the text).
#include <cstdlib>
#include <string>

#include "fuzz/support.h"
#include "soundlib/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::string text = in.part(0);
    ::setenv("BLASTER", text.c_str(), 1);
    if (CheckEnv() == 0) __builtin_trap();   // defined, so non-zero
    ::unsetenv("BLASTER");
    if (CheckEnv() != 0) __builtin_trap();
    return 0;
}
