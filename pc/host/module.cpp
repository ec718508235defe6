/*
 * Opens a shared object once, in the constructor; a failure stays silent until an entry point is
 * asked for.
 */
#include "pc/host/module.h"

#include <dlfcn.h>

namespace pc {

HostModule::HostModule(const char* path, const char* what)
    : path_(path), what_(what), module_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    // dlerror() hands out its message once, so it is kept for every later entry().
    if (!module_) failure_ = dlerror();
}

void* HostModule::entry(const char* name, std::string& error) {
    void* entry = module_ ? dlsym(module_, name) : nullptr;
    if (!entry)
        error = std::string("cannot load ") + what_ + " (" + path_ + "): " + (module_ ? std::string(dlerror()) : failure_);
    return entry;
}

} // namespace pc
