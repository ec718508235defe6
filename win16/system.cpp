// KERNEL's system services: the processor's and DOS's own services as a driver reaches them,
// the Windows directory, strings, faults, and the stand-in's reset.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "win16/host.h"
#include "win16/dialog_internal.h"
#include "win16/internal.h"

namespace fs = std::filesystem;

namespace win16 {
namespace {
// Shared by the whole process: fault() appends, protectionFaults() exposes it and reset() empties
// it.
std::vector<std::string> faults;
constexpr HTASK kTask = 0x7007;   // the one task: the application
}

// Only reports and records. Control returns to the caller, which has to abandon the faulting
// operation itself.
void fault(const std::string& what) {
    std::fprintf(stderr, "win16: general protection fault: %s\n", what.c_str());
    faults.push_back(what);
}

// A reference to the live list, not a snapshot: later faults show up in it and reset() empties it,
// so copy it to keep the entries.
const std::vector<std::string>& protectionFaults() { return faults; }

void reset() {
    resetDrivers();
    resetModules();
    resetWindows();
    dlg::resetDialogs();
    resetGdi();
    resetMemory();
    resetMessageBoxes();
    resetProfiles();
    // Cleared last, so faults recorded while the other resets run are dropped too.
    faults.clear();
}

bool sameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// An existing entry of dir whose name matches name without regard to case, else name.
static std::string matchCase(const std::string& dir, const std::string& name) {
    std::error_code ec;
    // An exact match wins, so where names differ only in case the directory order does not decide.
    if (fs::exists(fs::path(dir) / name, ec)) return (fs::path(dir) / name).string();
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and the plain joined path is returned.
    for (auto& e : fs::directory_iterator(dir, ec))
        if (sameText(e.path().filename().string(), name)) return e.path().string();
    return (fs::path(dir) / name).string();
}

// A bare name is looked up in dir when one is given. Other names go through the machine's path
// mapping, or without a machine are converted by hand. The result need not exist; a null or empty
// name gives "".
std::string hostFile(const char* name, const std::string& dir) {
    if (!name || !*name) return "";
    std::string n(name);
    bool hasDir = n.find_first_of("/\\:") != std::string::npos;
    if (!hasDir && !dir.empty()) return matchCase(dir, n);
    if (pc::hasMachine()) return pc::hostPath(pc::machine(), n);
    for (auto& c : n)
        if (c == '\\') c = '/';
    // The drive letter is dropped, whichever it is: "C:\WIN\A.DRV" is by now "C:/WIN/A.DRV" and
    // becomes "/WIN/A.DRV".
    if (n.size() >= 2 && n[1] == ':') n = n.substr(2);
    return fs::absolute(n).lexically_normal().string();
}

std::string dosPath(const std::string& host) {
    if (pc::hasMachine()) return pc::fullDosPath(pc::machine(), host);
    // Only the drive is added and the slashes stay forward: "/tmp/win" becomes "C:/tmp/win".
    return "C:" + fs::absolute(host).lexically_normal().string();
}

// The running machine's setting comes first, then that of a default Options. The directory is
// created on each call, and a failure to create it is ignored.
std::string windowsDirectory() {
    std::string dir;
    if (pc::hasMachine()) dir = pc::machine().options.get("windir");
    if (dir.empty()) dir = pc::Options().get("windir");
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::absolute(dir).lexically_normal().string();
}

} // namespace win16

using namespace win16;

extern "C" {

UINT WINAPI GetWindowsDirectory(LPSTR lpszBuffer, UINT cbBuffer) {
    std::string dir = dosPath(windowsDirectory());
    // The null needs room too: "C:/win" has 6 characters and takes a buffer of 7. A short buffer
    // is left untouched.
    if (!lpszBuffer || dir.size() + 1 > cbBuffer) return 0;
    std::memcpy(lpszBuffer, dir.c_str(), dir.size() + 1);
    return UINT(dir.size());
}

UINT WINAPI GetSystemDirectory(LPSTR lpszBuffer, UINT cbBuffer) {
    std::string dir = dosPath(windowsDirectory()) + "/SYSTEM";
    if (!lpszBuffer || dir.size() + 1 > cbBuffer) return 0;
    std::memcpy(lpszBuffer, dir.c_str(), dir.size() + 1);
    return UINT(dir.size());
}

// ---- strings ----

int WINAPI lstrlen(LPCSTR s) { return s ? int(std::strlen(s)) : 0; }

LPSTR WINAPI lstrcpy(LPSTR d, LPCSTR s) {
    if (!d) return nullptr;
    if (!s) s = "";
    // memmove, because source and destination may overlap.
    std::memmove(d, s, std::strlen(s) + 1);
    return d;
}

LPSTR WINAPI lstrcpyn(LPSTR d, LPCSTR s, int n) {
    if (!d || n <= 0) return d;
    if (!s) s = "";
    // n counts the null, so n = 4 cuts "driver" to "dri". The check above keeps n - 1 from going
    // below zero and wrapping to a huge size.
    size_t len = std::min(std::strlen(s), size_t(n - 1));
    std::memmove(d, s, len);
    d[len] = '\0';
    return d;
}

LPSTR WINAPI lstrcat(LPSTR d, LPCSTR s) {
    if (!d) return nullptr;
    if (!s) return d;
    std::memmove(d + std::strlen(d), s, std::strlen(s) + 1);
    return d;
}

int WINAPI lstrcmp(LPCSTR a, LPCSTR b) {
    int r = std::strcmp(a ? a : "", b ? b : "");
    // strcmp promises only a sign, so the result is narrowed to -1, 0 or 1.
    return r < 0 ? -1 : r > 0;
}

int WINAPI lstrcmpi(LPCSTR a, LPCSTR b) {
    int r = strcasecmp(a ? a : "", b ? b : "");
    return r < 0 ? -1 : r > 0;
}

// ---- system ----

DWORD WINAPI GetWinFlags() { return WF_PMODE | WF_CPU486 | WF_ENHANCED | WF_80x87; }
DWORD WINAPI GetVersion() { return 0x05000A03; }
HTASK WINAPI GetCurrentTask() { return kTask; }

// Another application's turn: there is none, so it is only an interrupt point.
void WINAPI Yield() {
    if (pc::hasMachine()) pc::machine().point();
}

// ---- the processor and DOS ----

BYTE inp(WORD port) { return pc::inp(port); }
WORD inpw(WORD port) { return pc::inpw(port); }
void outp(WORD port, BYTE value) { pc::outp(port, value); }
void outpw(WORD port, WORD value) { pc::outpw(port, value); }
void DisableInterrupts() { pc::disable(); }
void EnableInterrupts() { pc::enable(); }
BOOL InterruptsEnabled() { return pc::interruptsEnabled(); }

DWORD GetInterruptAddress(INTERRUPTPROC proc) { return proc ? pc::isrAddress(proc).dword() : 0; }

// The registers are copied in, interrupt 21h runs, and all of them are copied back, so the
// caller's structure is overwritten with the results.
void WINAPI DOS3Call(DOSREGS* regs) {
    if (!regs) return;
    pc::Regs r;
    r.ax = regs->ax;
    r.bx = regs->bx;
    r.cx = regs->cx;
    r.dx = regs->dx;
    r.si = regs->si;
    r.di = regs->di;
    r.ds = regs->ds;
    r.es = regs->es;
    pc::int86(0x21, r);
    regs->ax = r.ax;
    regs->bx = r.bx;
    regs->cx = r.cx;
    regs->dx = r.dx;
    regs->si = r.si;
    regs->di = r.di;
    regs->ds = r.ds;
    regs->es = r.es;
    // Carry is DOS's usual failure signal, handed back as exactly 0 or 1.
    regs->cflag = r.carry ? 1 : 0;
}

} // extern "C"
