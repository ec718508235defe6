// The real vcr in a window on a virtual X display: the window is named after the program and the
// file it was started with, and whether the user closes it or another client destroys it, the
// program ends as Esc ends it. The machine's window, read back from the display, shows the
// adapter's picture as the program changes it.
#include <gtest/gtest.h>

// The machine's headers before X11's, whose macros would change their names.
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/video/adapter.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/e2e/e2e.h"

#if defined(__SANITIZE_ADDRESS__)
// The leaks of the libraries that the window in this process brings up (see window.supp).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace {

const std::string kVcr = std::string(VCR_BINARY_DIR) + "/vcr/vcr";

// A virtual X display for one test, ended with it.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        // The display's number and a newline, written when the display is ready.
        std::string number;
        char c = 0;
        for (;;) {
            ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The top-level window named title, or 0.
Window findWindow(Display* d, const std::string& title) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Whether a window is on the screen (a user sees it only then).
bool mapped(Display* d, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The first top-level window that has a name, or 0.
Window anyNamedWindow(Display* d) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Every top-level window's name, for the failure message.
std::string windowNames(Display* d) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::string names;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return names;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            names += std::string(" \"") + name + "\"";
            XFree(name);
        }
    }
    if (children) XFree(children);
    return names;
}

// Waits for a process to end: its exit status, or -1 when it is still running after the time.
int waitFor(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

enum class End { Close, Destroy };

TEST(Window, IsNamedAfterTheProgramAndItsFileAndEndsTheProgramWhenClosedOrDestroyed) {
    std::string dir = e2e::freshDir("window");
    std::string movie = dir + "/clip.avi";
    ASSERT_EQ(e2e::sh("ffmpeg -v error -y -f lavfi -i testsrc=size=80x60:rate=15:duration=1 -c:v rawvideo -pix_fmt "
                      "rgb555le '" + movie + "'").status, 0);
    const struct {
        const char* what;
        std::string args;
        std::string title;
        End end;
    } cases[] = {
        {"movie, closed", "'" + movie + "'", "vcr - clip.avi", End::Close},
        {"movie, destroyed", "'" + movie + "'", "vcr - clip.avi", End::Destroy},
        {"preview, destroyed", "", "vcr", End::Destroy},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualDisplay x;
        ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
        Display* d = XOpenDisplay(x.name().c_str());
        ASSERT_NE(d, nullptr);
        std::string out = dir + "/out.txt";
        pid_t vcr = fork();
        if (vcr == 0) {
            std::string command = "cd '" + dir + "' && LSAN_OPTIONS=suppressions=" VCR_SOURCE_DIR "/tests/e2e/window.supp DISPLAY=" + x.name() +
                                  " SDL_VIDEODRIVER=x11 PC_PROFILE= PC_OPTIONS='clock=fast display=window audio=none' exec " +
                                  kVcr + " " + c.args + " >'" + out + "' 2>&1 </dev/null";
            execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            _exit(127);
        }
        Window w = 0;
        for (int i = 0; i < 500 && !w; ++i) {
            w = findWindow(d, c.title);
            if (w && !mapped(d, w)) w = 0;
            if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(w, 0u) << "no window named \"" << c.title << "\"; windows:" << windowNames(d);
        if (!w) w = anyNamedWindow(d);   // the ending is still checked on the window there is
        if (w && c.end == End::Destroy) {
            XDestroyWindow(d, w);
        } else if (w) {
            // What a window manager sends when the user closes the window.
            XEvent e;
            std::memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, w, False, NoEventMask, &e);
        }
        XFlush(d);
        int status = waitFor(vcr, 30);
        if (status < 0) {
            kill(vcr, SIGKILL);
            waitpid(vcr, nullptr, 0);
        }
        std::vector<uint8_t> text = e2e::readBytes(out);
        std::string said(text.begin(), text.end());
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said.find("X Error"), std::string::npos) << said;
        XCloseDisplay(d);
    }
}

} // namespace

namespace {

// Pixels of the window's picture that differ from the picture, read back from the display; -1
// while the window is not on the screen.
long differingPixels(Display* d, Window w, const pc::Picture& p) {
    if (!w || !mapped(d, w)) return -1;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(p.width), unsigned(p.height), AllPlanes, ZPixmap);
    if (!image) return -1;
    long differ = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            differ += (XGetPixel(image, x, y) & 0xFFFFFF) != p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
    XDestroyImage(image);
    return differ;
}

} // namespace

TEST(Window, ShowsTheAdaptersPictureAsTheProgramChangesIt) {
    // The display outlives the host's display connection, which is put away when the process ends.
    static VirtualDisplay x;
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    Display* d = XOpenDisplay(x.name().c_str());
    ASSERT_NE(d, nullptr);
    setenv("DISPLAY", x.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    pc::Machine& m = pc::boot("clock=fast display=window audio=none adapter=cirrus vram=2048");
    pc::VideoAdapter& v = *m.find<pc::VideoAdapter>();
    m.title = "window picture";
    pc::Regs r;
    r.ax = 0x4F02;
    r.bx = 0x111;   // 640 x 480, 5-6-5: the window shows it pixel for pixel
    pc::int86(0x10, r);
    // Writes through the window, bank by bank (GR9, 4 KiB granules).
    auto write = [](size_t at, uint8_t value) {
        pc::outp(0x3CE, 0x09);
        pc::outp(0x3CF, uint8_t(at >> 12));
        pc::poke8(pc::FarPtr(0xA000, uint16_t(at & 0xFFF)), value);
    };
    for (size_t at = 0; at < 640 * 480 * 2; at += 4096) {
        pc::outp(0x3CE, 0x09);
        pc::outp(0x3CF, uint8_t(at >> 12));
        uint8_t* p = pc::farToHost(pc::FarPtr(0xA000, 0), 4096, true);
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < 4096; ++i) p[i] = uint8_t((at + i) * 7 + ((at + i) >> 11) * 13);
    }
    Window w = 0;
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"the first picture", [] {}},
        {"a byte of row 300", [&] { write(300 * 1280 + 640, 0xFF); }},
        {"bytes of the first and the last row", [&] {
             write(10, 0x00);
             write(479 * 1280 + 1279, 0x55);
         }},
        {"the display start moved by a row", [] {
             constexpr unsigned kRow = 1280 / 4;   // in double words
             pc::outp(0x3D4, 0x0C);
             pc::outp(0x3D5, uint8_t(kRow >> 8));
             pc::outp(0x3D4, 0x0D);
             pc::outp(0x3D5, uint8_t(kRow));
         }},
        {"the hidden DAC to 5-5-5", [] {
             for (int i = 0; i < 4; ++i) pc::inp(0x3C6);
             pc::outp(0x3C6, 0xF0);
         }},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        pc::Picture want;
        v.render(want);
        ASSERT_EQ(want.width, 640);
        long differ = -1;
        for (int i = 0; i < 250 && differ != 0; ++i) {
            m.sched.advanceBy(20'000'000);   // a few refreshes
            if (!w) w = findWindow(d, "window picture");
            differ = differingPixels(d, w, want);
            if (differ != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(differ, 0) << "windows:" << windowNames(d);
    }
    pc::powerOff();
    unsetenv("SDL_VIDEODRIVER");
    XCloseDisplay(d);
}
