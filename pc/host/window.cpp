#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pc/host/window.h"

#ifdef PC_HAVE_SDL2
#include <SDL_syswm.h>

#include "pc/host/sdl.h"
#include <poll.h>
#include <unistd.h>
#endif
#ifdef PC_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace pc {

#ifdef PC_HAVE_SDL2
namespace {

#ifdef PC_HAVE_X11
// Another client may destroy the window (rather than ask it to close). The display then reports
// an error for each later use of it, and its default handler ends the process; errors about
// the window are taken instead as word that it is gone, which ends the program as closing does.
XID gXWindow = 0;                 // the window on the X display, 0 before it exists
Display* gXDisplay = nullptr;
volatile bool gXWindowGone = false;
XErrorHandler gXPrevious = nullptr;
bool gXCreating = false;          // while the window is made: its number is not known yet
std::vector<XErrorEvent> gXHeld;  // errors about windows met meanwhile

bool aboutAWindow(const XErrorEvent* e) { return e->error_code == BadWindow || e->error_code == BadDrawable; }

int onXError(Display* display, XErrorEvent* e) {
    if (gXWindow != 0 && e->resourceid == gXWindow) {
        gXWindowGone = true;
        return 0;
    }
    if (gXWindowGone && aboutAWindow(e)) return 0;
    if (gXCreating && aboutAWindow(e)) {
        gXHeld.push_back(*e);
        return 0;
    }
    return gXPrevious ? gXPrevious(display, e) : 0;
}

// Before the window is made: from here on the display's errors come here first.
void beginXWindow() {
    static bool installed = false;
    if (!installed) {
        gXPrevious = XSetErrorHandler(onXError);
        installed = true;
    }
    gXCreating = true;
}

// The window is made: errors met meanwhile about it say that it is gone already; others go
// where they would have gone.
void watchXWindow(SDL_Window* window) {
    gXCreating = false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        gXWindow = info.info.x11.window;
        gXDisplay = info.info.x11.display;
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    std::vector<XErrorEvent> held;
    held.swap(gXHeld);
    for (XErrorEvent& e : held) {
        if (gXWindow != 0 && e.resourceid == gXWindow) gXWindowGone = true;
        else if (gXPrevious) gXPrevious(e.display, &e);
    }
}

bool xWindowGone() { return gXWindowGone; }

// The display's connection, which turns readable when it has events for the window.
int xConnection() { return gXDisplay ? ConnectionNumber(gXDisplay) : -1; }

// Whether the display may have something for the window: events the library has read already,
// or bytes waiting on the connection (true where it cannot tell).
bool xMayHaveEvents() {
    if (!gXDisplay) return true;
    if (XEventsQueued(gXDisplay, QueuedAlready) > 0) return true;
    pollfd p{ConnectionNumber(gXDisplay), POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

// After the window is put away: the display's answers about it are taken now, while they are
// still known to be about a window that is gone.
void settleXWindow() {
    if (gXDisplay && gXWindowGone) XSync(gXDisplay, False);
}

void noteXEvent(const SDL_SysWMmsg* msg) {
    if (msg && msg->subsystem == SDL_SYSWM_X11 && msg->msg.x11.event.type == DestroyNotify &&
        msg->msg.x11.event.xdestroywindow.window == gXWindow)
        gXWindowGone = true;
}
#else
void beginXWindow() {}
void watchXWindow(SDL_Window*) {}
bool xWindowGone() { return false; }
int xConnection() { return -1; }
bool xMayHaveEvents() { return true; }
void settleXWindow() {}
void noteXEvent(const SDL_SysWMmsg*) {}
#endif

// The window's title: the one the program gave, else the program's own name.
std::string windowTitle(const std::string& given) {
    if (!given.empty()) return given;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "PC";
    std::string path(self, size_t(n));
    return path.substr(path.find_last_of('/') + 1);
}

// The pictures are drawn straight into the window's own surface (a shared-memory image on X11),
// scaled to fit with the aspect kept (nearest pixel, black bars), and only the rows that changed
// are drawn and sent to the display. Where the surface holds the picture's pixels as they are
// (the same size, 0x00RRGGBB), it is offered as the canvas the picture is drawn on.
class Window : public HostWindow {
public:
    Window(std::function<std::string()> title, std::function<void(const KeyEvent&)> onKey)
        : title_(std::move(title)), onKey_(std::move(onKey)) {}
    ~Window() override { close(); }

    void present(const Picture& p, Rows changed) override {
        if (closed_ || (window_ && xWindowGone())) return;
        if (!window_ && !open(p)) return;
        bool newSize = p.width != picW_ || p.height != picH_;
        picture_ = &p;   // unchanged until the next present(): redrawn from on resizes
        picW_ = p.width;
        picH_ = p.height;
        if (newSize || !surface_) {
            drawAll();
            return;
        }
        drawRows(changed.first, changed.end);
    }

    Canvas canvas(int width, int height) override {
        if (closed_ || !window_ || !surface_ || xWindowGone() || !straight_ || SDL_MUSTLOCK(surface_) ||
            width != picW_ || height != picH_ || dstW_ != picW_ || dstH_ != picH_ || surface_->pitch % 4 != 0)
            return {};
        auto* base = static_cast<uint8_t*>(surface_->pixels) + size_t(dstY_) * size_t(surface_->pitch);
        return {reinterpret_cast<uint32_t*>(base) + dstX_, size_t(surface_->pitch) / 4, drawn_};
    }

    void shown(Rows changed) override {
        if (closed_ || !surface_ || xWindowGone() || changed.first >= changed.end) return;
        stirred_ = true;
        SDL_Rect r{dstX_, dstY_ + changed.first, dstW_, changed.end - changed.first};
        if (SDL_UpdateWindowSurfaceRects(window_, &r, 1) < 0) {   // the surface went stale
            surface_ = nullptr;
            ++drawn_;
        }
    }

    // Events reach an open window through the display's connection; where it is not known,
    // they are taken at every refresh.
    int eventFd() const override { return window_ && !closed_ ? xConnection() : -1; }
    bool needsPoll() const override { return window_ && !closed_ && xConnection() < 0; }

    bool pollEvents() override {
        if (!closed_ && window_ && xWindowGone()) {
            // Destroyed by another client: gone as if the user had closed it.
            closed_ = true;
            close();
        }
        if (closed_) return false;
        if (!window_) return true;
        // Nothing drawn since the last pass and nothing from the display: the pass is skipped,
        // though never for longer than kQuietMs (SDL makes some events of its own, a quit on
        // SIGINT among them).
        uint64_t now = SDL_GetTicks64();
        if (!stirred_ && now - lastPass_ < kQuietMs && !xMayHaveEvents()) return true;
        stirred_ = false;
        lastPass_ = now;
        SDL_Event e;
        while (!xWindowGone() && SDL_PollEvent(&e)) {
            if (e.type == SDL_SYSWMEVENT) noteXEvent(e.syswm.msg);
            switch (e.type) {
            case SDL_QUIT:
                closed_ = true;
                close();
                return true;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    closed_ = true;
                    close();
                    return true;
                }
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    surface_ = nullptr;   // the window's surface goes with its old size
                    drawAll();
                } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    if (!surface_ || SDL_UpdateWindowSurface(window_) < 0) drawAll();
                }
                break;
            case SDL_KEYDOWN:
                if (onKey_) onKey_(keyEventFromSdl(e.key.keysym));
                break;
            case SDL_TEXTINPUT:
                if (onKey_) forEachTypedChar(e.text.text, onKey_);
                break;
            default: break;
            }
        }
        return true;
    }

private:
    bool open(const Picture& p) {
        // The window's surface as the display's own shared-memory image rather than a texture
        // of a renderer: without a graphics card that renderer draws in software at a far
        // higher cost. SDL_FRAMEBUFFER_ACCELERATION in the environment still decides.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        int scale = p.width < 640 ? 2 : 1;
        beginXWindow();
        window_ = SDL_CreateWindow(windowTitle(title_ ? title_() : "").c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   p.width * scale, p.height * scale, SDL_WINDOW_RESIZABLE);
        watchXWindow(window_);
        if (!window_) {
            closed_ = true;
            return false;
        }
        SDL_StartTextInput();
        stirred_ = true;
        return true;
    }

    // Takes the window's surface at its current size and places the picture in it.
    bool layout() {
        surface_ = SDL_GetWindowSurface(window_);
        if (!surface_ || picW_ <= 0 || picH_ <= 0) {
            surface_ = nullptr;
            return false;
        }
        int sw = surface_->w, sh = surface_->h;
        double scale = std::min(double(sw) / picW_, double(sh) / picH_);
        dstW_ = std::max(1, std::min(sw, int(picW_ * scale + 0.5)));
        dstH_ = std::max(1, std::min(sh, int(picH_ * scale + 0.5)));
        dstX_ = (sw - dstW_) / 2;
        dstY_ = (sh - dstH_) / 2;
        columns_.resize(size_t(dstW_));
        for (int x = 0; x < dstW_; ++x) columns_[size_t(x)] = int(int64_t(x) * picW_ / dstW_);
        straight_ = surface_->format->format == SDL_PIXELFORMAT_RGB888;
        if (!straight_) line_.resize(size_t(dstW_));
        return true;
    }

    // The whole window: black bars and the picture.
    void drawAll() {
        ++drawn_;
        if (!picture_ || !layout()) return;
        SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
        drawRows(0, picH_, false);
        stirred_ = true;
        if (SDL_UpdateWindowSurface(window_) < 0) surface_ = nullptr;
    }

    // Picture rows [first, end): the window rows they cover, drawn and sent to the display.
    void drawRows(int first, int end, bool update = true) {
        if (!surface_ || first >= end) return;
        // Window row y shows picture row y * picH_ / dstH_.
        int y0 = int((int64_t(first) * dstH_ + picH_ - 1) / picH_);
        int y1 = int((int64_t(end) * dstH_ + picH_ - 1) / picH_);
        if (y1 > dstH_) y1 = dstH_;
        if (y0 >= y1) return;
        ++drawn_;
        bool locked = SDL_MUSTLOCK(surface_);
        if (locked && SDL_LockSurface(surface_) < 0) return;
        auto* base = static_cast<uint8_t*>(surface_->pixels) + size_t(dstX_) * surface_->format->BytesPerPixel;
        const uint32_t* pixels = picture_->pixels.data();
        bool unscaled = dstW_ == picW_;
        int lastSrc = -1;
        uint8_t* lastRow = nullptr;
        for (int y = y0; y < y1; ++y) {
            int sy = int(int64_t(y) * picH_ / dstH_);
            uint8_t* out = base + size_t(dstY_ + y) * size_t(surface_->pitch);
            const uint32_t* src = pixels + size_t(sy) * size_t(picW_);
            size_t rowBytes = size_t(dstW_) * surface_->format->BytesPerPixel;
            if (sy == lastSrc) {
                std::memcpy(out, lastRow, rowBytes);   // a row shown twice or more
            } else if (straight_) {
                if (unscaled) {
                    std::memcpy(out, src, rowBytes);
                } else {
                    auto* dst = reinterpret_cast<uint32_t*>(out);
                    for (int x = 0; x < dstW_; ++x) dst[x] = src[columns_[size_t(x)]];
                }
            } else {
                for (int x = 0; x < dstW_; ++x) line_[size_t(x)] = src[columns_[size_t(x)]];
                SDL_ConvertPixels(dstW_, 1, SDL_PIXELFORMAT_RGB888, line_.data(), dstW_ * 4,
                                  surface_->format->format, out, surface_->pitch);
            }
            lastSrc = sy;
            lastRow = out;
        }
        if (locked) SDL_UnlockSurface(surface_);
        if (!update) return;
        stirred_ = true;
        SDL_Rect r{dstX_, dstY_ + y0, dstW_, y1 - y0};
        if (SDL_UpdateWindowSurfaceRects(window_, &r, 1) < 0) drawAll();   // the surface went stale
    }

    void close() {
        if (window_) SDL_DestroyWindow(window_);
        if (window_) settleXWindow();
        window_ = nullptr;
        surface_ = nullptr;
    }

    std::function<std::string()> title_;
    std::function<void(const KeyEvent&)> onKey_;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;   // the window's own, owned by SDL
    const Picture* picture_ = nullptr;
    int picW_ = 0, picH_ = 0;
    int dstX_ = 0, dstY_ = 0, dstW_ = 0, dstH_ = 0;   // where the picture lies in the window
    static constexpr uint64_t kQuietMs = 100;
    bool stirred_ = true;              // drawn since the last pass over the events
    uint64_t lastPass_ = 0;            // when that pass was, in SDL's milliseconds
    std::vector<int> columns_;         // picture column of each window column
    std::vector<uint32_t> line_;       // one scaled row before conversion to the surface's format
    bool straight_ = false;            // the surface holds 0x00RRGGBB pixels, as pictures do
    uint64_t drawn_ = 0;               // counts the surfaces taken and the pictures drawn here
    bool closed_ = false;
};

} // namespace

bool windowAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(w && *w)) return false;
    return sdlVideo();
}

std::unique_ptr<HostWindow> openWindow(std::function<std::string()> title, std::function<void(const KeyEvent&)> onKey) {
    if (!windowAvailable()) return nullptr;
    return std::make_unique<Window>(std::move(title), std::move(onKey));
}

#else

bool windowAvailable() { return false; }
std::unique_ptr<HostWindow> openWindow(std::function<std::string()>, std::function<void(const KeyEvent&)>) { return nullptr; }

#endif

} // namespace pc
