/*
 * Starts SDL's video on demand and turns a key press into a host key with modifier flags. The
 * translation reads only the keysym passed in; the start-up keeps its outcome in a static local.
 */
#include "pc/host/sdl.h"

#ifdef PC_HAVE_SDL2
#include <cctype>
#include <cstdlib>

namespace pc {

bool sdlVideo() {
    // -1 until the first call, then 1 or 0 for good: a failed start is remembered, not retried.
    static int state = -1;
    if (state < 0) {
        state = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : 0;
        // Registered only after a successful start, so at most once; SDL_Quit() shuts down every
        // SDL subsystem, not just video.
        if (state) std::atexit([] { SDL_Quit(); });
    }
    return state == 1;
}

KeyEvent keyEventFromSdl(const SDL_Keysym& k) {
    KeyEvent e;
    e.shift = (k.mod & KMOD_SHIFT) != 0;
    e.alt = (k.mod & KMOD_ALT) != 0;
    e.numLock = (k.mod & KMOD_NUM) != 0;
    switch (k.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: e.key = HostKey::Enter; break;
    case SDLK_ESCAPE: e.key = HostKey::Esc; break;
    case SDLK_TAB: e.key = HostKey::Tab; break;
    case SDLK_BACKSPACE: e.key = HostKey::Backspace; break;
    case SDLK_SPACE: e.key = HostKey::Space; break;
    case SDLK_UP: e.key = HostKey::Up; break;
    case SDLK_DOWN: e.key = HostKey::Down; break;
    case SDLK_LEFT: e.key = HostKey::Left; break;
    case SDLK_RIGHT: e.key = HostKey::Right; break;
    case SDLK_HOME: e.key = HostKey::Home; break;
    case SDLK_END: e.key = HostKey::End; break;
    case SDLK_PAGEUP: e.key = HostKey::PgUp; break;
    case SDLK_PAGEDOWN: e.key = HostKey::PgDn; break;
    case SDLK_INSERT: e.key = HostKey::Ins; break;
    case SDLK_DELETE: e.key = HostKey::Del; break;
    // Keypad digits map the same whatever Num Lock says; its state travels separately in
    // e.numLock.
    case SDLK_KP_8: e.key = HostKey::Kp8; break;
    case SDLK_KP_2: e.key = HostKey::Kp2; break;
    case SDLK_KP_4: e.key = HostKey::Kp4; break;
    case SDLK_KP_6: e.key = HostKey::Kp6; break;
    case SDLK_KP_7: e.key = HostKey::Kp7; break;
    case SDLK_KP_1: e.key = HostKey::Kp1; break;
    case SDLK_KP_9: e.key = HostKey::Kp9; break;
    case SDLK_KP_3: e.key = HostKey::Kp3; break;
    case SDLK_KP_0: e.key = HostKey::Kp0; break;
    case SDLK_KP_PERIOD: e.key = HostKey::KpPeriod; break;
    case SDLK_F4: e.key = HostKey::F4; break;
    default:
        // The range test must come first, as isalnum() is undefined for large key codes. Shift+A
        // gives 'a' with e.shift set; ';' leaves e.key at its initial value.
        if (k.sym < 128 && std::isalnum(int(k.sym))) {
            e.key = HostKey::Char;
            e.ch = char(k.sym);
        }
        break;
    }
    return e;
}

} // namespace pc
#endif
