// Dialogs shown to people: a window on the host's display with the dialog drawn on a desktop,
// used with the mouse and the keyboard. Message boxes that open meanwhile lie over their dialog.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <thread>

#include "pc/host/host.h"
#include "win16/dialog.h"
#include "win16/dialog_internal.h"

namespace win16 {
namespace {

constexpr uint32_t kDesktop = 0x008080;
constexpr int kMargin = 16;
constexpr int kBelow = 80;   // room under the dialog for a list that drops out of it
constexpr uint32_t kRedrawMs = 500;   // a picture unchanged that long is drawn again all the same

uint32_t nowMs() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct View {
    DialogWindowOptions opts;
    std::unique_ptr<pc::PictureWindow> window;
    std::vector<uint32_t> lastShown;  // the picture last given to opts.shown
    std::vector<uint32_t> lastSide;   // the side picture last drawn
    Image base, composed;             // the dialogs as last rendered; with the side picture
    uint32_t drawnAt = 0;
    std::vector<HWND> stack;          // the dialogs shown, innermost last
    bool closed = false;              // the user closed the window: every dialog is cancelled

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
        uint32_t now = nowMs();
        if (!dialogsChanged && !sideChanged && !base.pixels.empty() && now - drawnAt < kRedrawMs) return;
        drawnAt = now;
        Layout l = layout();
        // The windows over the first dialog (message boxes), centred on it.
        auto renderBoxes = [&](Image& into) {
            DialogGeometry outer;
            dialogGeometry(stack.front(), outer);
            for (size_t i = 1; i < stack.size(); ++i) {
                DialogGeometry g;
                dialogGeometry(stack[i], g);
                renderDialogAt(stack[i], into, std::max(0, l.dlgX + (outer.width - g.width) / 2),
                               std::max(0, l.dlgY + (outer.height - g.height) / 2));
            }
        };
        if (dialogsChanged || base.pixels.empty() || base.width != l.width || base.height != l.height) {
            base.resize(l.width, l.height, kDesktop);
            renderDialogAt(stack.front(), base, l.dlgX, l.dlgY);
            renderBoxes(base);
        }
        Image& img = composed;
        img = base;
        if (side) {
            lastSide = side->pixels;
            for (int y = 0; y < side->height && l.sideY + y < img.height; ++y)
                for (int x = 0; x < side->width && l.sideX + x < img.width; ++x)
                    img.pixels[size_t(l.sideY + y) * size_t(img.width) + size_t(l.sideX + x)] = side->at(x, y);
            // A message box lies over the picture too.
            renderBoxes(img);
        }
        if (opts.shown && img.pixels != lastShown) {
            opts.shown(img);
            lastShown = img.pixels;
        }
        window->show(img.pixels.data(), img.width, img.height, opts.scale);
    }

    bool open() {
        if (window) return true;
        window = pc::PictureWindow::open(opts.title.empty() ? "Dialog" : opts.title);
        return window != nullptr;
    }

    // The dialog's name of a key pressed in the window ("" for none).
    static std::string keyName(const pc::KeyEvent& k) {
        using pc::HostKey;
        switch (k.key) {
        case HostKey::Enter: return "Enter";
        case HostKey::Esc: return "Esc";
        case HostKey::Tab: return k.shift ? "Shift-Tab" : "Tab";
        case HostKey::Backspace: return "Backspace";
        case HostKey::Del: return "Del";
        case HostKey::Up: return "Up";
        case HostKey::Down: return k.alt ? "Alt-Down" : "Down";
        case HostKey::Left: return "Left";
        case HostKey::Right: return "Right";
        case HostKey::Home: return "Home";
        case HostKey::End: return "End";
        case HostKey::PgUp: return "PgUp";
        case HostKey::PgDn: return "PgDn";
        case HostKey::F4: return k.alt ? "" : "F4";
        default: break;
        }
        if (k.alt && k.key == HostKey::Char && std::isalnum(static_cast<unsigned char>(k.ch)))
            return std::string("Alt-") + char(std::toupper(static_cast<unsigned char>(k.ch)));
        return "";
    }

    // One pass: the host's events for the innermost dialog. Whether there were any.
    bool events(HWND h) {
        Layout l = layout();
        DialogGeometry g;
        dialogGeometry(h, g);
        int ox = l.topX + g.clientX, oy = l.topY + g.clientY;
        pc::WindowEvent e;
        bool any = false;
        while (window->nextEvent(e)) {
            any = true;
            using Type = pc::WindowEvent::Type;
            switch (e.type) {
            case Type::Close: closed = true; break;
            case Type::Key:
                if (e.key.type == pc::KeyEvent::Type::Text) {
                    if (e.key.alt) break;
                    if (e.key.ch >= 0x20 && e.key.ch < 0x7F) userKey(h, std::string(1, e.key.ch));
                } else if (std::string name = keyName(e.key); !name.empty()) {
                    userKey(h, name);
                }
                break;
            case Type::MouseDown: userMouse(h, Mouse::Down, e.x - ox, e.y - oy); break;
            case Type::MouseUp: userMouse(h, Mouse::Up, e.x - ox, e.y - oy); break;
            case Type::MouseMove: userMouse(h, Mouse::Move, e.x - ox, e.y - oy); break;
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
            if (window->leftButtonHeld()) changed = userMouseHeld(stack.back()) || changed;
            if (dialogEnded(h)) break;
            if (opts.idle) opts.idle();
            draw(changed);
            changed = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stack.pop_back();
        if (!stack.empty()) draw(true);
    }
};

} // namespace

bool dialogWindowAvailable() { return pc::pictureWindowAvailable(); }

DialogUser windowDialogUser(DialogWindowOptions opts) {
    if (!dialogWindowAvailable()) return nullptr;
    auto view = std::make_shared<View>();
    view->opts = std::move(opts);
    return [view](HWND h) { view->run(h); };
}

} // namespace win16
