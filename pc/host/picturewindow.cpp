// The picture window for people: a small picture drawn in software, scaled by whole steps.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pc/host/window.h"

#ifdef PC_HAVE_SDL2
#include "pc/host/sdl.h"
#endif

namespace pc {

#ifdef PC_HAVE_SDL2
namespace {

// The window opens no larger than the smallest screen of the time, and the display.
constexpr int kMaxWindowW = 1024, kMaxWindowH = 768;

// show() records the texture's size and where the picture lies; the mouse events of nextEvent()
// are turned into picture points from those two.
class SdlPictureWindow : public PictureWindow {
public:
    // The texture belongs to the renderer and the renderer to the window, so they go in that
    // order; open() may have stopped halfway, hence the tests.
    ~SdlPictureWindow() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    bool open(const std::string& title) {
        // SDL reads this hint when a texture is made, so it has to be set before show() makes one.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");   // nearest pixel: the picture's dots stay sharp
        // A small picture drawn in software: no graphics driver is brought up for it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // 640x480 is only the opening size: the first show() fits the window to its picture.
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                   SDL_WINDOW_RESIZABLE);
        if (!window_) return false;
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) return false;
        // Characters come as SDL_TEXTINPUT events, which SDL sends only while text input is on.
        SDL_StartTextInput();
        return true;
    }

    // The pixels are rows of width 32-bit values without gaps. scaleWanted counts only when the
    // picture's size changes, so a window the user has resized keeps its size from picture to
    // picture.
    void show(const uint32_t* pixels, int width, int height, int scaleWanted) override {
        if (width != texW_ || height != texH_) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
            texW_ = width;
            texH_ = height;
            // The largest whole step up to the wanted one that fits: 320x200 at 4 would be 1280
            // wide, over 1024, so it opens at 3, 960x600. Step 1 is taken even where it does not
            // fit.
            int scale = std::max(1, scaleWanted);
            int maxW = kMaxWindowW, maxH = kMaxWindowH;
            SDL_Rect usable;
            // A negative display index means an error and is taken as display 0; without usable
            // bounds the fixed limits stand.
            if (SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &usable) == 0 && usable.w > 0 &&
                usable.h > 0) {
                maxW = std::min(maxW, usable.w);
                maxH = std::min(maxH, usable.h);
            }
            while (scale > 1 && (width * scale > maxW || height * scale > maxH)) --scale;
            SDL_SetWindowSize(window_, width * scale, height * scale);
        }
        if (!texture_) return;
        SDL_UpdateTexture(texture_, nullptr, pixels, width * 4);
        // The picture fills the window with its aspect kept, each dot a square of host pixels.
        int ww = 0, wh = 0;
        SDL_GetRendererOutputSize(renderer_, &ww, &wh);
        // A 320x200 picture in 1000x700 gives min(3.125, 3.5), floored to 3: 960x600 at (20, 50).
        // Below 1 the fraction is kept, so that a small window still shows the whole picture.
        double scale = std::min(double(ww) / width, double(wh) / height);
        if (scale >= 1) scale = std::floor(scale);
        // An output size of zero would otherwise give an empty rectangle.
        if (scale <= 0) scale = 1;
        dst_ = {int((ww - width * scale) / 2), int((wh - height * scale) / 2), int(width * scale), int(height * scale)};
        // The clear paints the borders around the picture black.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst_);
        SDL_RenderPresent(renderer_);
    }

    bool nextEvent(WindowEvent& out) override {
        // One text event may hold several characters; the rest are handed out before SDL is polled
        // again, which keeps the order of typing.
        if (!typed_.empty()) {
            out = WindowEvent{};
            out.key = typed_.front();
            typed_.erase(typed_.begin());
            return true;
        }
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            out = WindowEvent{};
            switch (e.type) {
            case SDL_QUIT: out.type = WindowEvent::Type::Close; return true;
            case SDL_WINDOWEVENT:
                // This break leaves the switch, not the loop, and so ends at the empty key event
                // below.
                if (e.window.event != SDL_WINDOWEVENT_CLOSE) break;
                out.type = WindowEvent::Type::Close;
                return true;
            case SDL_KEYDOWN: out.key = keyEventFromSdl(e.key.keysym); return true;
            case SDL_TEXTINPUT:
                forEachTypedChar(e.text.text, [this](const KeyEvent& k) { typed_.push_back(k); });
                if (typed_.empty()) break;
                out.key = typed_.front();
                typed_.erase(typed_.begin());
                return true;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.button != SDL_BUTTON_LEFT) break;
                out.type = e.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::Type::MouseDown : WindowEvent::Type::MouseUp;
                toPicture(e.button.x, e.button.y, out.x, out.y);
                return true;
            case SDL_MOUSEMOTION:
                // Movement is reported as such only during a drag with the left button.
                if (!(e.motion.state & SDL_BUTTON_LMASK)) break;
                out.type = WindowEvent::Type::MouseMove;
                toPicture(e.motion.x, e.motion.y, out.x, out.y);
                return true;
            default: break;
            }
            // An event of no interest still counts as activity.
            out.type = WindowEvent::Type::Key;
            out.key = KeyEvent{};
            return true;
        }
        return false;
    }

    bool leftButtonHeld() const override { return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0; }

private:
    // A window position as a point of the picture; the window's size over the renderer's output.
    void toPicture(int x, int y, int& px, int& py) const {
        int ww = 1, wh = 1, ow = 1, oh = 1;
        SDL_GetWindowSize(window_, &ww, &wh);
        SDL_GetRendererOutputSize(renderer_, &ow, &oh);
        // Events count in window units, dst_ in output pixels, and the two differ on scaled
        // displays. With dst_ at (20, 50), 960x600, output point (500, 350) is (160, 100) of a
        // 320x200 picture. Points on the borders are not clamped: output x 0 gives -6.
        double fx = double(x) * ow / std::max(1, ww), fy = double(y) * oh / std::max(1, wh);
        px = dst_.w > 0 ? int((fx - dst_.x) * texW_ / dst_.w) : x;
        py = dst_.h > 0 ? int((fy - dst_.y) * texH_ / dst_.h) : y;
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    // Zero until the first show(), which therefore always makes a texture.
    int texW_ = 0, texH_ = 0;
    SDL_Rect dst_{0, 0, 0, 0};         // where the picture lies in the window
    std::vector<KeyEvent> typed_;      // characters of one text event not yet taken
};

} // namespace

bool pictureWindowAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    const char* v = std::getenv("SDL_VIDEODRIVER");
    // SDL's video is not tried unless the environment names a display or a driver; a variable set
    // but empty counts as unset.
    if (!(x && *x) && !(w && *w) && !(v && *v)) return false;
    return sdlVideo();
}

std::unique_ptr<PictureWindow> PictureWindow::open(const std::string& title) {
    auto w = std::make_unique<SdlPictureWindow>();
    // On failure w goes out of scope and its destructor frees whatever was made.
    if (!w->open(title)) return nullptr;
    return w;
}

#else

bool pictureWindowAvailable() { return false; }
std::unique_ptr<PictureWindow> PictureWindow::open(const std::string&) { return nullptr; }

#endif

} // namespace pc
