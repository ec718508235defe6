#include <cstdlib>

#include "pc/host/screen.h"
#include "pc/machine.h"

#ifdef PC_HAVE_SDL2
#include <SDL.h>
#endif

namespace pc {

#ifdef PC_HAVE_SDL2
namespace {

// SDL's video part is brought up once per process and kept until it exits.
bool sdlVideo() {
    static int state = -1;
    if (state < 0) {
        state = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : 0;
        if (state) std::atexit([] { SDL_Quit(); });
    }
    return state == 1;
}

// Key names of the keys that do not type a character (those come as text input).
const char* keyName(const SDL_Keysym& k) {
    bool num = (k.mod & KMOD_NUM) != 0;
    bool shift = (k.mod & KMOD_SHIFT) != 0;
    switch (k.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return "Enter";
    case SDLK_ESCAPE: return "Esc";
    case SDLK_TAB: return shift ? "Shift-Tab" : "Tab";
    case SDLK_BACKSPACE: return "Backspace";
    case SDLK_SPACE: return "Space";
    case SDLK_UP: return "Grey-Up";
    case SDLK_DOWN: return "Grey-Down";
    case SDLK_LEFT: return "Grey-Left";
    case SDLK_RIGHT: return "Grey-Right";
    case SDLK_HOME: return "Grey-Home";
    case SDLK_END: return "Grey-End";
    case SDLK_PAGEUP: return "Grey-PgUp";
    case SDLK_PAGEDOWN: return "Grey-PgDn";
    case SDLK_INSERT: return "Grey-Ins";
    case SDLK_DELETE: return "Grey-Del";
    default: break;
    }
    if (num) return nullptr;   // the keypad types digits: they come as text
    switch (k.sym) {
    case SDLK_KP_8: return "Up";
    case SDLK_KP_2: return "Down";
    case SDLK_KP_4: return "Left";
    case SDLK_KP_6: return "Right";
    case SDLK_KP_7: return "Home";
    case SDLK_KP_1: return "End";
    case SDLK_KP_9: return "PgUp";
    case SDLK_KP_3: return "PgDn";
    case SDLK_KP_0: return "Ins";
    case SDLK_KP_PERIOD: return "Del";
    default: return nullptr;
    }
}

class Window : public Presenter {
public:
    static constexpr uint64_t kEscEveryNs = 100'000'000;

    explicit Window(Machine& m) : m_(m) {}
    ~Window() override { close(); }

    void present(const Picture& p) override {
        if (closed_) return;
        if (!window_ && !open(p)) return;
        if (p.width != texW_ || p.height != texH_) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, p.width,
                                         p.height);
            texW_ = p.width;
            texH_ = p.height;
            SDL_RenderSetLogicalSize(renderer_, p.width, p.height);
        }
        if (!texture_) return;
        SDL_UpdateTexture(texture_, nullptr, p.pixels.data(), p.width * 4);
        draw();
    }

    void poll() override {
        if (closed_) {
            // The user closed the window: press Esc for them until the program ends.
            if (m_.sched.now() >= nextEsc_) {
                Key esc;
                if (keyFromName("Esc", esc)) m_.keyboard.push(esc);
                nextEsc_ = m_.sched.now() + kEscEveryNs;
            }
            return;
        }
        if (!window_) return;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            Key key;
            switch (e.type) {
            case SDL_QUIT:
                closed_ = true;
                close();
                return;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    closed_ = true;
                    close();
                    return;
                }
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    draw();
                break;
            case SDL_KEYDOWN:
                if (const char* name = keyName(e.key.keysym); name && keyFromName(name, key)) m_.keyboard.push(key);
                break;
            case SDL_TEXTINPUT:
                for (const char* c = e.text.text; *c; ++c)
                    if (*c > 0x20 && *c < 0x7F && keyFromName(std::string(1, *c), key)) m_.keyboard.push(key);
                break;
            default: break;
            }
        }
    }

private:
    bool open(const Picture& p) {
        int scale = p.width < 640 ? 2 : 1;
        window_ = SDL_CreateWindow("PC display", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, p.width * scale,
                                   p.height * scale, SDL_WINDOW_RESIZABLE);
        if (!window_) {
            closed_ = true;
            return false;
        }
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) {
            close();
            closed_ = true;
            return false;
        }
        SDL_StartTextInput();
        return true;
    }

    void draw() {
        if (!renderer_) return;
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (texture_) SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    void close() {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
    }

    Machine& m_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texW_ = 0, texH_ = 0;
    bool closed_ = false;
    uint64_t nextEsc_ = 0;
};

} // namespace

bool windowAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(w && *w)) return false;
    return sdlVideo();
}

std::unique_ptr<Presenter> openWindow(Machine& m) {
    if (!windowAvailable()) return nullptr;
    return std::make_unique<Window>(m);
}

#else

bool windowAvailable() { return false; }
std::unique_ptr<Presenter> openWindow(Machine&) { return nullptr; }

#endif

} // namespace pc
