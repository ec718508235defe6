// The real vcr in a window on a virtual X display: the window is named after the program and the
// file it was started with, and whether the user closes it or another client destroys it, the
// program ends as Esc ends it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/e2e/e2e.h"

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
