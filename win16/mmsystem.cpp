// MMSYSTEM's timer and driver callbacks.
#include "pc/machine.h"
#include "win16/mmsystem.h"
#include "win16/user.h"

extern "C" {

// The division drops any part of a millisecond, so 2'999'999 gives 2; the DWORD wraps to 0 after
// about 49.7 days.
DWORD WINAPI timeGetTime() { return pc::hasMachine() ? DWORD(pc::machine().sched.now() / 1'000'000) : 0; }

BOOL WINAPI DriverCallback(DWORD_PTR dwCallback, UINT uFlags, HANDLE hDevice, UINT uMessage, DWORD_PTR dwUser,
                           DWORD_PTR dwParam1, DWORD_PTR dwParam2) {
    if (!dwCallback) return FALSE;
    // The mask drops DCB_NOSWITCH, so 0x000B still selects 3, DCB_FUNCTION.
    switch (uFlags & DCB_TYPEMASK) {
    case DCB_FUNCTION:
        // Runs to its end before DriverCallback returns, unlike the posted kinds.
        reinterpret_cast<DRVCALLBACK>(dwCallback)(hDevice, uMessage, dwUser, dwParam1, dwParam2);
        return TRUE;
    // A message carries two values, so dwUser and dwParam2 are dropped here and for tasks.
    case DCB_WINDOW: return PostMessage(HWND(dwCallback), uMessage, hDevice, LPARAM(dwParam1));
    case DCB_TASK: return PostAppMessage(HTASK(dwCallback), uMessage, hDevice, LPARAM(dwParam1));
    default: return FALSE;
    }
}

} // extern "C"
