// A module of the host services (a shared object under the build tree's lib/), opened at its
// first use and kept open: the window and sound devices, the FFmpeg inputs.
#pragma once
#include <string>

namespace pc {

class HostModule {
public:
    // 'what' names the module in errors ("the FFmpeg inputs").
    HostModule(const char* path, const char* what);
    // The entry point named; null, with "cannot load WHAT (PATH): the loader's message" in
    // error, when the module or the entry cannot be had.
    void* entry(const char* name, std::string& error);

private:
    const char* path_;
    const char* what_;
    void* module_;
    std::string failure_;   // why the module did not open
};

} // namespace pc
