/*
 * Wraps a host window as the machine's Presenter: pictures pass straight through to it, and typed
 * keys come back through a callback into the machine's keyboard. Once pollEvents() reports the
 * window closed, poll() feeds in Esc presses instead, paced by the scheduler's virtual clock.
 */
#include "pc/display.h"

#include "pc/host/window.h"
#include "pc/keyboard.h"

namespace pc {
namespace {

class MachineWindow : public Presenter {
public:
    static constexpr uint64_t kEscEveryNs = 100'000'000;

    MachineWindow(Machine& m, std::unique_ptr<HostWindow> window) : m_(m), window_(std::move(window)) {}

    void present(const Picture& picture, Rows changed) override { window_->present(picture, changed); }
    Canvas canvas(int width, int height) override { return window_->canvas(width, height); }
    void shown(Rows changed) override { window_->shown(changed); }

    int eventFd() const override { return window_->eventFd(); }
    // Once the window is closed, Esc is pressed at refreshes.
    bool needsPoll() const override { return closed_ || window_->needsPoll(); }

    void poll() override {
        if (window_->pollEvents()) return;
        closed_ = true;
        // The user closed the window: press Esc for them until the program ends.
        if (m_.sched.now() >= nextEsc_) {
            Key esc;
            if (keyFromName("Esc", esc)) m_.keyboard.push(esc);
            // Counted from this poll, so late polls do not bunch presses: one at 250 ms sets the
            // next for 350 ms.
            nextEsc_ = m_.sched.now() + kEscEveryNs;
        }
    }

private:
    Machine& m_;
    std::unique_ptr<HostWindow> window_;
    // Zero lets the first poll after closing press Esc at once.
    uint64_t nextEsc_ = 0;
    bool closed_ = false;
};

} // namespace

std::unique_ptr<Presenter> openMachineWindow(Machine& m) {
    // Both callbacks hold m by reference, so the machine must outlive the window.
    auto window = openWindow([&m] { return m.title; },
                             [&m](const KeyEvent& e) {
                                 Key key;
                                 // Host keys that keyFromHost cannot translate are dropped.
                                 if (keyFromHost(e, key)) m.keyboard.push(key);
                             });
    if (!window) return nullptr;
    return std::make_unique<MachineWindow>(m, std::move(window));
}

} // namespace pc
