// The host side of the Windows stand-in: what the application (vcap) and tests use to run
// Windows around a driver and to play its user. Windows functions themselves are in the module
// headers (kernel.h, user.h, gdi.h, mmsystem.h, ver.h, vfw.h).
//
// The stand-in runs on the current emulated PC (pc::machine()): the application boots the
// machine from the profile first. Its own tables (memory, selectors, modules, windows, GDI
// objects, the message queue) live until reset().
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win16/kernel.h"

namespace win16 {

typedef HANDLE HWND;   // as user.h declares it; this header stays below the module headers

// ---- The machine -----------------------------------------------------------------------------

// Brings up the emulated PC from the machine profile (PC_PROFILE, PC_OPTIONS) for an application
// of the stand-in. The emulated display adapter is left out: Windows draws its own windows (see
// View). False, with the message in error, on a bad profile or a device that cannot be set up.
bool bootMachine(std::string& error);
// Shuts the machine down (after reset()).
void shutdownMachine();
// Makes the terminal the machine's keyboard (raw input) until the machine goes down.
void useTerminalKeyboard();
// An idle moment of the application's wait loop: an interrupt point after which, once the
// program has been idle a while, time moves on to the machine's next event (fast clock) or the
// host sleeps until it (real clock).
void idle();
// The next key typed (into the window, the terminal or by the profile's key script), taken:
// its character (27 for Esc, 13 for Enter), 0x100 + scan code for other keys, 0 when none. An
// interrupt point, and an idle moment when no key is waiting.
int takeKey();

// The application's window on the host: pictures shown where the profile says (display=window or
// a display available: a window; screens=DIR: numbered PNG files). Keys typed into the window
// reach the machine's keyboard; closing it presses Esc.
class View {
public:
    // Null, with the reason in error, when there is nowhere to show pictures.
    static std::unique_ptr<View> open(std::string& error);
    // Only the numbered PNG files of the profile's screens directory, for an application that
    // shows its pictures itself. Null with error empty when the profile names no such directory;
    // null with the reason when it cannot be made.
    static std::unique_ptr<View> openScreens(std::string& error);
    virtual ~View() = default;
    // width x height pixels, 0x00RRGGBB, rows top first.
    virtual void show(const uint32_t* rgb, int width, int height) = 0;
};

// The profile's display setting: "window", "none", or "" (a window when a display is available).
std::string displaySetting();
// Writes width x height pixels (0x00RRGGBB, rows top first) as an 8-bit RGB PNG file; false on
// failure.
bool writePng(const std::string& path, const uint32_t* rgb, int width, int height);

// Frees every table: modules are unloaded (without their WEP), memory, selectors, windows,
// objects and queued messages dropped, the message box log and script cleared.
void reset();

// The Windows directory (the profile's windir, created when missing), as a host path.
std::string windowsDirectory();
// The host path of a profile file name as the profile functions resolve it ("system.ini" lies in
// the Windows directory; an existing file of the same name in another case is taken).
std::string profilePath(const char* fileName);
// Profile writes that failed since reset() (WritePrivateProfileString returned FALSE), each as
// "FILE: reason"; the file was left as it was.
const std::vector<std::string>& profileWriteFailures();

// ---- Message boxes ---------------------------------------------------------------------------

struct MessageBoxRecord {
    HWND owner = 0;
    std::string text, caption;
    UINT style = 0;
    int answer = 0;
};
// Every box shown since reset(), in order, with its answer.
const std::vector<MessageBoxRecord>& messageBoxes();
void clearMessageBoxes();
// Answers for the next boxes, one each, in order (IDOK, IDCANCEL, ...). An answer the box does not
// offer is replaced by its default button. When the script is empty, the answerer (below) or the
// default button answers.
void scriptMessageBoxes(std::deque<int> answers);
// Who answers when no script does, and who shows the box besides standard error (a window view):
// return the button pressed, or 0 to leave it to the default button.
void setMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> answerer);
// Whether boxes are printed on standard error (on by default).
void setMessageBoxEcho(bool echo);
// The buttons a box style offers, in order, and its default.
std::vector<int> messageBoxButtons(UINT style);
int messageBoxDefault(UINT style);

// ---- Faults ----------------------------------------------------------------------------------

// Protection faults seen since reset(): accesses through a selector outside what it covers.
// Each is also reported on standard error. Windows would have ended the application.
const std::vector<std::string>& protectionFaults();

// ---- Modules ---------------------------------------------------------------------------------

// The host path of a loaded module's file ("" for a bad handle).
std::string moduleHostPath(HINSTANCE hinst);
// The number of loaded modules.
int moduleCount();
// Why the last LoadLibrary (or OpenDriver) failed, in words ("" after a success).
const std::string& lastLoadError();

} // namespace win16
