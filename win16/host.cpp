// The host side for applications: bringing the machine up from the profile, the keyboard, and
// the application's view of pictures.
#include <cstdio>

#include "pc/display.h"
#include "pc/host/host.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/terminal.h"
#include "win16/host.h"

namespace win16 {

bool bootMachine(std::string& error) {
    auto options = pc::Options::fromEnvironment(error);
    if (!options) return false;
    // Set after the profile is read, so it overrides whatever adapter the profile names.
    options->set("adapter", "none");
    return pc::boot(std::move(*options), error) != nullptr;
}

void shutdownMachine() {
    std::fflush(stdout);
    reset();
    pc::powerOff();
    pc::TerminalKeyboard::restore();
}

void useTerminalKeyboard() {
    pc::Machine& m = pc::machine();
    // The lookup makes repeated calls harmless: a second one adds no second keyboard.
    if (!m.find<pc::TerminalKeyboard>()) m.add<pc::TerminalKeyboard>(m);
}

void idle() {
    pc::Machine& m = pc::machine();
    m.point();
    m.sched.idlePoll();
}

int takeKey() {
    if (!pc::kbhit()) {
        pc::machine().sched.idlePoll();
        return 0;
    }
    int c = pc::getch();
    // Keys without a character arrive in two parts, 0 or 0xE0 and then the scan code. Adding 0x100
    // keeps them apart from plain characters: F1, scan code 0x3B, becomes 0x13B.
    if (c == 0 || c == 0xE0) return 0x100 + pc::getch();
    return c;
}

namespace {

class PresenterView : public View {
public:
    std::vector<std::unique_ptr<pc::Presenter>> presenters;
    pc::Picture picture;

    void show(const uint32_t* rgb, int width, int height) override {
        // The picture is reused between calls and resized only when the dimensions change; the
        // copy below overwrites every pixel.
        if (picture.width != width || picture.height != height) picture.resize(width, height);
        std::copy(rgb, rgb + size_t(width) * size_t(height), picture.pixels.begin());
        for (auto& p : presenters) {
            p->present(picture, pc::Rows{0, height});
            p->poll();
        }
    }
};

} // namespace

// A window and screen files can both be opened, and each picture then goes to both. An empty
// display setting opens a window only if one is available, while "window" insists on it: failure
// there ends the call even when screens is given.
std::unique_ptr<View> View::open(std::string& error) {
    pc::Machine& m = pc::machine();
    auto view = std::make_unique<PresenterView>();
    const std::string display = m.options.get("display");
    if (display == "window" || (display.empty() && pc::windowAvailable())) {
        auto window = pc::openMachineWindow(m);
        if (!window) {
            error = "cannot open a window (no display available); use display=none with screens=DIR";
            return nullptr;
        }
        view->presenters.push_back(std::move(window));
    }
    if (m.options.given("screens")) {
        // The clock passed along holds a reference to this machine, so the view should be
        // destroyed before the machine is shut down.
        auto files = pc::openScreenFiles(m.options.get("screens"), error, [&m] { return m.sched.now(); });
        if (!files) return nullptr;
        view->presenters.push_back(std::move(files));
    }
    if (view->presenters.empty()) {
        error = "there is nowhere to show pictures: no window (display=none) and no screens=DIR";
        return nullptr;
    }
    return view;
}

std::unique_ptr<View> View::openScreens(std::string& error) {
    // Cleared first because a null result with an empty error tells the caller that no directory
    // was named, which is not a failure.
    error.clear();
    pc::Machine& m = pc::machine();
    if (!m.options.given("screens")) return nullptr;
    // Unlike the clock in open, this one looks up the current machine at each call.
    auto files = pc::openScreenFiles(m.options.get("screens"), error, [] { return pc::machine().sched.now(); });
    if (!files) return nullptr;
    auto view = std::make_unique<PresenterView>();
    view->presenters.push_back(std::move(files));
    return view;
}

std::string displaySetting() { return pc::machine().options.get("display"); }

// Copies the pixels into a picture because the pc writer takes one; the pc:: qualifier below keeps
// this from calling itself.
bool writePng(const std::string& path, const uint32_t* rgb, int width, int height) {
    pc::Picture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(rgb, rgb + size_t(width) * size_t(height));
    return pc::writePng(path, p);
}

} // namespace win16
