// What the host's windows share of SDL: its video part, brought up once, and the one key map
// from SDL's keys to host keys. Only pc/host sees SDL.
#pragma once
#ifdef PC_HAVE_SDL2
#include <SDL.h>

#include "pc/host/keys.h"

namespace pc {

// Brings SDL's video part up once per process (kept until it exits); false when it cannot be.
bool sdlVideo();
// A key pressed, as a host key with the modifiers held.
KeyEvent keyEventFromSdl(const SDL_Keysym& k);
// The characters of a text-input event, each as a host character typed.
template <class F> void forEachTypedChar(const char* text, F&& f) {
    bool alt = (SDL_GetModState() & KMOD_ALT) != 0;
    for (const char* c = text; *c; ++c) f(hostText(*c, alt));
}

} // namespace pc
#endif
