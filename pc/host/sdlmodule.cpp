// The window, the picture window and the sound devices (window.cpp, picturewindow.cpp,
// sdl_audio.cpp, over SDL2 and X11) are a module of their own, loaded on first use: linked in,
// SDL2 and libX11 bring some forty-five libraries (the sound servers, Wayland, D-Bus, codecs)
// that every run would map and relocate, though most runs open neither a window nor a device.
// A module that cannot be loaded ends the program with status 2 and the loader's message.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "pc/host/audio.h"
#include "pc/host/module.h"
#include "pc/host/window.h"

namespace pc {
namespace {

void* sdlSymbol(const char* name) {
    static HostModule module(VCR_SDL_MODULE, "the window and sound devices");
    std::string error;
    void* entry = module.entry(name, error);
    if (!entry) {
        std::fprintf(stderr, "pc: %s\n", error.c_str());
        std::exit(2);
    }
    return entry;
}

template <class F> F* sdlEntry(const char* name) { return reinterpret_cast<F*>(sdlSymbol(name)); }

bool set(const char* variable) {
    const char* v = std::getenv(variable);
    return v && *v;
}

} // namespace

// Without a display named (nor, for the picture window, a driver of SDL's own) there is no
// window to open, and the module is not loaded to learn that.
bool windowAvailable() {
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
    return sdlEntry<bool()>("vcrSdlWindowAvailable")();
}

std::unique_ptr<HostWindow> openWindow(std::function<std::string()> title, std::function<void(const KeyEvent&)> onKey) {
    if (!windowAvailable()) return nullptr;
    using Entry = HostWindow*(std::function<std::string()>&, std::function<void(const KeyEvent&)>&);
    return std::unique_ptr<HostWindow>(sdlEntry<Entry>("vcrSdlOpenWindow")(title, onKey));
}

bool pictureWindowAvailable() {
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) return false;
    return sdlEntry<bool()>("vcrSdlPictureWindowAvailable")();
}

std::unique_ptr<PictureWindow> PictureWindow::open(const std::string& title) {
    return std::unique_ptr<PictureWindow>(sdlEntry<PictureWindow*(const std::string&)>("vcrSdlOpenPictureWindow")(title));
}

std::unique_ptr<AudioOut> openDeviceOut(bool quiet) {
    return std::unique_ptr<AudioOut>(sdlEntry<AudioOut*(bool)>("vcrSdlOpenDeviceOut")(quiet));
}

std::unique_ptr<AudioIn> openDeviceIn() { return std::unique_ptr<AudioIn>(sdlEntry<AudioIn*()>("vcrSdlOpenDeviceIn")()); }

} // namespace pc
