// Windows on the host's display (SDL2): the picture window that shows a screen's pictures, and
// a picture window for people that reports the mouse as well.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/host/keys.h"
#include "pc/host/screen.h"

namespace pc {

// Whether a window can be opened: DISPLAY or WAYLAND_DISPLAY is set and SDL reaches the display.
bool windowAvailable();

// A resizable window that shows the pictures with their aspect kept. The window itself opens
// with the first picture, titled title() (the program's own name when that is empty).
class HostWindow : public Presenter {
public:
    // Takes the host's events: keys typed go to the key callback. False once the window is closed
    // (by the user, or destroyed by another client), from the pass after the close on.
    virtual bool pollEvents() = 0;
    void poll() override { pollEvents(); }
};
// Null when no window can be opened.
std::unique_ptr<HostWindow> openWindow(std::function<std::string()> title, std::function<void(const KeyEvent&)> onKey);

// Whether a picture window can be opened: a display, or a video driver of SDL's own chosen for
// the process (SDL_VIDEODRIVER: offscreen, dummy).
bool pictureWindowAvailable();

// What happened in a picture window, in the picture's own pixels.
struct WindowEvent {
    enum class Type : uint8_t { Key, Close, MouseDown, MouseUp, MouseMove };
    Type type = Type::Key;
    KeyEvent key;   // for Key
    int x = 0, y = 0;   // for the mouse: the left button's, a move only while it is held
};

// A window drawn in software, the picture scaled by whole steps and centred with its aspect kept.
class PictureWindow {
public:
    // Opens a 640 x 480 resizable window; null when it cannot be opened.
    static std::unique_ptr<PictureWindow> open(const std::string& title);
    virtual ~PictureWindow() = default;
    // Shows width x height pixels (0x00RRGGBB, rows top first). A new size resizes the window to
    // scale host pixels a picture pixel, less where the display is smaller.
    virtual void show(const uint32_t* pixels, int width, int height, int scale) = 0;
    // The next event, false when none is waiting.
    virtual bool nextEvent(WindowEvent& e) = 0;
    virtual bool leftButtonHeld() const = 0;
};

} // namespace pc
