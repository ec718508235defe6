// Dialogs shown to people: a window on the host's display with the dialog drawn on a desktop,
// used with the mouse and the keyboard. Message boxes that open meanwhile lie over their dialog.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "win16/dialog.h"
#include "win16/dialog_internal.h"

#ifdef PC_HAVE_SDL2
#include <SDL.h>
#endif

namespace win16 {

#ifdef PC_HAVE_SDL2
namespace {

constexpr uint32_t kDesktop = 0x008080;
constexpr int kMargin = 16;
constexpr int kBelow = 80;   // room under the dialog for a list that drops out of it
// The window opens no larger than the smallest screen of the time, and the display.
constexpr int kMaxWindowW = 1024, kMaxWindowH = 768;
constexpr uint32_t kRedrawMs = 500;   // a picture unchanged that long is drawn again all the same

bool sdlVideo() {
    static int state = -1;
    if (state < 0) {
        state = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : 0;
        if (state) std::atexit([] { SDL_Quit(); });
    }
    return state == 1;
}

struct View {
    DialogWindowOptions opts;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texW = 0, texH = 0;
    SDL_Rect dst{0, 0, 0, 0};         // where the picture lies in the window
    std::vector<uint32_t> lastShown;  // the picture last given to opts.shown
    std::vector<uint32_t> lastSide;   // the side picture last drawn
    Image base, composed;             // the dialogs as last rendered; with the side picture
    uint32_t drawnAt = 0;
    std::vector<HWND> stack;          // the dialogs shown, innermost last
    bool closed = false;              // the user closed the window: every dialog is cancelled

    ~View() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }

    // Where the outer dialog, the side picture and the innermost dialog lie on the desktop.
    struct Layout {
        int width = 0, height = 0;
        int dlgX = kMargin, dlgY = kMargin;
        int sideX = 0, sideY = kMargin;
        int topX = kMargin, topY = kMargin;   // the innermost dialog's window
    };

    Layout layout() const {
        Layout l;
        DialogGeometry outer, top;
        dialogGeometry(stack.front(), outer);
        dialogGeometry(stack.back(), top);
        const Image* side = opts.side ? opts.side() : nullptr;
        int sideW = side ? side->width : 0, sideH = side ? side->height : 0;
        l.sideX = kMargin + outer.width + (side ? kMargin : 0);
        l.width = l.sideX + sideW + kMargin;
        l.height = std::max(outer.height, sideH) + kMargin + kBelow;
        if (stack.size() > 1) {
            l.topX = l.dlgX + (outer.width - top.width) / 2;
            l.topY = l.dlgY + (outer.height - top.height) / 2;
            l.width = std::max(l.width, l.topX + top.width + kMargin);
            l.height = std::max(l.height, l.topY + top.height + kMargin);
            l.topX = std::max(l.topX, 0);
            l.topY = std::max(l.topY, 0);
        } else {
            l.topX = l.dlgX;
            l.topY = l.dlgY;
        }
        return l;
    }

    // Draws the window when something may have changed: the dialogs are rendered again only
    // when asked (an event, a held mouse button, a while gone by); the side picture is laid over
    // them whenever it differs from the one shown.
    void draw(bool dialogsChanged) {
        if (!window || stack.empty()) return;
        const Image* side = opts.side ? opts.side() : nullptr;
        bool sideChanged = side && (side->pixels != lastSide);
        uint32_t now = SDL_GetTicks();
        if (!dialogsChanged && !sideChanged && !base.pixels.empty() && now - drawnAt < kRedrawMs) return;
        drawnAt = now;
        Layout l = layout();
        if (dialogsChanged || base.pixels.empty() || base.width != l.width || base.height != l.height) {
            base.resize(l.width, l.height, kDesktop);
            renderDialogAt(stack.front(), base, l.dlgX, l.dlgY);
            DialogGeometry outer;
            dialogGeometry(stack.front(), outer);
            for (size_t i = 1; i < stack.size(); ++i) {
                DialogGeometry g;
                dialogGeometry(stack[i], g);
                renderDialogAt(stack[i], base, std::max(0, l.dlgX + (outer.width - g.width) / 2),
                               std::max(0, l.dlgY + (outer.height - g.height) / 2));
            }
        }
        Image& img = composed;
        img = base;
        if (side) {
            lastSide = side->pixels;
            for (int y = 0; y < side->height && l.sideY + y < img.height; ++y)
                for (int x = 0; x < side->width && l.sideX + x < img.width; ++x)
                    img.pixels[size_t(l.sideY + y) * size_t(img.width) + size_t(l.sideX + x)] = side->at(x, y);
            // A message box lies over the picture too.
            if (stack.size() > 1) {
                DialogGeometry outer;
                dialogGeometry(stack.front(), outer);
                for (size_t i = 1; i < stack.size(); ++i) {
                    DialogGeometry g;
                    dialogGeometry(stack[i], g);
                    renderDialogAt(stack[i], img, std::max(0, l.dlgX + (outer.width - g.width) / 2),
                                   std::max(0, l.dlgY + (outer.height - g.height) / 2));
                }
            }
        }
        if (opts.shown && img.pixels != lastShown) {
            opts.shown(img);
            lastShown = img.pixels;
        }
        if (img.width != texW || img.height != texH) {
            if (texture) SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, img.width, img.height);
            texW = img.width;
            texH = img.height;
            int scale = std::max(1, opts.scale);
            int maxW = kMaxWindowW, maxH = kMaxWindowH;
            SDL_Rect usable;
            if (SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &usable) == 0 && usable.w > 0 &&
                usable.h > 0) {
                maxW = std::min(maxW, usable.w);
                maxH = std::min(maxH, usable.h);
            }
            while (scale > 1 && (img.width * scale > maxW || img.height * scale > maxH)) --scale;
            SDL_SetWindowSize(window, img.width * scale, img.height * scale);
        }
        if (!texture) return;
        SDL_UpdateTexture(texture, nullptr, img.pixels.data(), img.width * 4);
        // The picture fills the window with its aspect kept, each dot a square of host pixels.
        int ww = 0, wh = 0;
        SDL_GetRendererOutputSize(renderer, &ww, &wh);
        double scale = std::min(double(ww) / img.width, double(wh) / img.height);
        if (scale >= 1) scale = std::floor(scale);
        if (scale <= 0) scale = 1;
        dst = {int((ww - img.width * scale) / 2), int((wh - img.height * scale) / 2), int(img.width * scale),
               int(img.height * scale)};
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, &dst);
        SDL_RenderPresent(renderer);
    }

    bool open() {
        if (window) return true;
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");   // nearest pixel: the dialog's dots stay sharp
        // A small picture drawn in software: no graphics driver is brought up for it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window = SDL_CreateWindow(opts.title.empty() ? "Dialog" : opts.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, 640, 480, SDL_WINDOW_RESIZABLE);
        if (!window) return false;
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer) return false;
        SDL_StartTextInput();
        return true;
    }

    static std::string keyName(const SDL_Keysym& k) {
        bool shift = (k.mod & KMOD_SHIFT) != 0;
        bool alt = (k.mod & KMOD_ALT) != 0;
        switch (k.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return "Enter";
        case SDLK_ESCAPE: return "Esc";
        case SDLK_TAB: return shift ? "Shift-Tab" : "Tab";
        case SDLK_BACKSPACE: return "Backspace";
        case SDLK_DELETE: return "Del";
        case SDLK_UP: return "Up";
        case SDLK_DOWN: return alt ? "Alt-Down" : "Down";
        case SDLK_LEFT: return "Left";
        case SDLK_RIGHT: return "Right";
        case SDLK_HOME: return "Home";
        case SDLK_END: return "End";
        case SDLK_PAGEUP: return "PgUp";
        case SDLK_PAGEDOWN: return "PgDn";
        case SDLK_F4: return alt ? "" : "F4";
        default: break;
        }
        if (alt && k.sym < 128 && std::isalnum(int(k.sym))) return std::string("Alt-") + char(std::toupper(int(k.sym)));
        return "";
    }

    // A window position as a point of the picture; the window's size over the renderer's output.
    void toPicture(int x, int y, int& px, int& py) const {
        int ww = 1, wh = 1, ow = 1, oh = 1;
        SDL_GetWindowSize(window, &ww, &wh);
        SDL_GetRendererOutputSize(renderer, &ow, &oh);
        double fx = double(x) * ow / std::max(1, ww), fy = double(y) * oh / std::max(1, wh);
        px = dst.w > 0 ? int((fx - dst.x) * texW / dst.w) : x;
        py = dst.h > 0 ? int((fy - dst.y) * texH / dst.h) : y;
    }

    // One pass: the host's events for the innermost dialog. Whether there were any.
    bool events(HWND h) {
        Layout l = layout();
        DialogGeometry g;
        dialogGeometry(h, g);
        int ox = l.topX + g.clientX, oy = l.topY + g.clientY;
        SDL_Event e;
        bool any = false;
        while (SDL_PollEvent(&e)) {
            any = true;
            switch (e.type) {
            case SDL_QUIT:
                closed = true;
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) closed = true;
                break;
            case SDL_KEYDOWN: {
                std::string name = keyName(e.key.keysym);
                if (!name.empty()) userKey(h, name);
                break;
            }
            case SDL_TEXTINPUT:
                if (SDL_GetModState() & KMOD_ALT) break;
                for (const char* c = e.text.text; *c; ++c)
                    if (*c >= 0x20 && *c < 0x7F) userKey(h, std::string(1, *c));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    int px, py;
                    toPicture(e.button.x, e.button.y, px, py);
                    userMouse(h, e.type == SDL_MOUSEBUTTONDOWN ? Mouse::Down : Mouse::Up, px - ox, py - oy);
                }
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.state & SDL_BUTTON_LMASK) {
                    int px, py;
                    toPicture(e.motion.x, e.motion.y, px, py);
                    userMouse(h, Mouse::Move, px - ox, py - oy);
                }
                break;
            default: break;
            }
            if (dialogEnded(h)) return true;
        }
        if (closed) SendMessage(h, WM_CLOSE, 0, 0);   // the close box: Cancel
        return any;
    }

    void run(HWND h) {
        stack.push_back(h);
        if (!open()) {
            stack.pop_back();
            return;
        }
        bool changed = true;   // the dialog is new
        while (!dialogEnded(h)) {
            changed = events(h) || changed;
            if (dialogEnded(h)) break;
            if (closed) break;   // the dialog would not close: leave it to the manager
            if (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) changed = userMouseHeld(stack.back()) || changed;
            if (dialogEnded(h)) break;
            if (opts.idle) opts.idle();
            draw(changed);
            changed = false;
            SDL_Delay(10);
        }
        stack.pop_back();
        if (!stack.empty()) draw(true);
    }
};

} // namespace

bool dialogWindowAvailable() {
    // A display, or a video driver of SDL's own chosen for the process (offscreen, dummy).
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    const char* v = std::getenv("SDL_VIDEODRIVER");
    if (!(x && *x) && !(w && *w) && !(v && *v)) return false;
    return sdlVideo();
}

DialogUser windowDialogUser(DialogWindowOptions opts) {
    if (!dialogWindowAvailable()) return nullptr;
    auto view = std::make_shared<View>();
    view->opts = std::move(opts);
    return [view](HWND h) { view->run(h); };
}

#else

bool dialogWindowAvailable() { return false; }
DialogUser windowDialogUser(DialogWindowOptions) { return nullptr; }

#endif

} // namespace win16
