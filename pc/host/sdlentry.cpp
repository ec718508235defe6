// The entry points of the module vcr_sdl.so (the window, the picture window and the sound
// devices through SDL2 and X11), found by pc/host/sdlmodule.cpp with dlsym. Everything else of
// the module is hidden, so that its copies of the host's code never stand in for the program's.
#include <functional>
#include <string>

#include "pc/host/audio.h"
#include "pc/host/window.h"

#define VCR_SDL_ENTRY extern "C" __attribute__((visibility("default")))

VCR_SDL_ENTRY bool vcrSdlWindowAvailable() { return pc::windowAvailable(); }

VCR_SDL_ENTRY pc::HostWindow* vcrSdlOpenWindow(std::function<std::string()>& title,
                                               std::function<void(const pc::KeyEvent&)>& onKey) {
    return pc::openWindow(std::move(title), std::move(onKey)).release();
}

VCR_SDL_ENTRY bool vcrSdlPictureWindowAvailable() { return pc::pictureWindowAvailable(); }

VCR_SDL_ENTRY pc::PictureWindow* vcrSdlOpenPictureWindow(const std::string& title) {
    return pc::PictureWindow::open(title).release();
}

VCR_SDL_ENTRY pc::AudioOut* vcrSdlOpenDeviceOut(bool quiet) { return pc::openDeviceOut(quiet).release(); }

VCR_SDL_ENTRY pc::AudioIn* vcrSdlOpenDeviceIn() { return pc::openDeviceIn().release(); }
