// Brings the emulated PC up before the DOS program's main and down after it, whichever way the
// program ends (return from main or exit). Linked into the DOS program only, whose link wraps
// main (-Wl,--wrap=main): the C runtime calls __wrap_main, which calls the program's main.
//
// As under DOS, argv[0] becomes the program's own full path, so that files beside the program
// are found however the shell started it.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "pc/machine.h"
#include "pc/terminal.h"

extern "C" int __real_main(int argc, char** argv);

namespace {

void goDown() {
    std::fflush(stdout);
    pc::powerOff();
    pc::TerminalKeyboard::restore();
}

} // namespace

extern "C" int __wrap_main(int argc, char** argv) {
    std::string error;
    auto options = pc::Options::fromEnvironment(error);
    if (!options) {
        std::fprintf(stderr, "pc: %s\n", error.c_str());
        return 2;
    }
    // A file that may grow no further is a full disk to the program: the write comes back
    // short instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    pc::Machine* booted = pc::boot(std::move(*options), error);
    if (!booted) {
        std::fprintf(stderr, "pc: %s\n", error.c_str());
        return 2;
    }
    pc::Machine& m = *booted;
    m.add<pc::TerminalKeyboard>(m);
    // Registered after every static constructor has run, so it runs before their destructors.
    std::atexit(goDown);
    // The window is named after the program and the file it was started with.
    auto lastPart = [](const char* path) {
        std::string s(path ? path : "");
        size_t cut = s.find_last_of("/\\");
        return cut == std::string::npos ? s : s.substr(cut + 1);
    };
    m.title = lastPart(argc > 0 ? argv[0] : "");
    if (argc > 1) m.title += " - " + lastPart(argv[1]);
    static char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (argc > 0 && n > 0) {
        self[n] = '\0';
        argv[0] = self;
    }
    std::exit(__real_main(argc, argv));
}
