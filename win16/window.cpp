// USER's windows and their message queue: one table for every window, the classes registered
// with RegisterClass, and the window functions.
//
// Results for bad arguments: a bad window handle gets FALSE, 0 or nothing (SendMessage 0,
// GetWindowText 0 with an empty buffer); PostMessage to a window that does not exist FALSE.
// A dialog and its controls come and go with the dialog (win16/dialog.cpp): DestroyWindow
// refuses them, as CreateWindow refuses them as parents and PostMessage as targets.
#include <algorithm>
#include <cstring>
#include <deque>

#include "win16/internal.h"
#include "win16/mmsystem.h"
#include "win16/window.h"

namespace win16 {
namespace {

struct WindowClass {
    WNDCLASS wc;
    // Owned here, so class lookups don't depend on the caller's WNDCLASS string outliving
    // RegisterClass.
    std::string name;
};

HandleTable<Window> windows(0x4006, 8, 4096);
std::vector<WindowClass> classes;
// Kept in step with the table by addWindow and removeWindow; childrenOf takes its order from here.
std::vector<HWND> creationOrder;
// Posted messages only, oldest first; SendMessage calls the window procedure directly and bypasses
// it.
std::deque<MSG> queue;

// A window the host or an application may post to, parent or destroy.
Window* ordinary(HWND hwnd) {
    Window* w = windows.get(hwnd);
    return w && !w->fromTemplate ? w : nullptr;
}

} // namespace

Window* findWindow(HWND hwnd) { return windows.get(hwnd); }

// Returns a snapshot, so DestroyWindow can walk it while removeWindow shrinks creationOrder.
// Passing 0 yields the windows that have no parent.
std::vector<HWND> childrenOf(HWND hwnd) {
    std::vector<HWND> out;
    for (HWND h : creationOrder)
        if (Window* w = windows.get(h); w && w->parent == hwnd) out.push_back(h);
    return out;
}

HWND addWindow(std::unique_ptr<Window> w) {
    // The raw pointer is taken before the move because the handle to store in the window exists
    // only once the table has accepted it.
    Window* p = w.get();
    HWND h = windows.add(std::move(w));
    if (!h) return 0;
    p->hwnd = h;
    creationOrder.push_back(h);
    return h;
}

void removeWindow(HWND hwnd) {
    windows.remove(hwnd);
    std::erase(creationOrder, hwnd);
    // Without this, PeekMessage could still hand out messages for a handle that is gone. Messages
    // posted with handle 0 stay.
    std::erase_if(queue, [&](const MSG& m) { return m.hwnd == hwnd; });
}

// Sends no WM_DESTROY. With the classes gone too, RegisterClass numbers from 0xC000 again.
void resetWindows() {
    windows.clear();
    classes.clear();
    creationOrder.clear();
    queue.clear();
}

} // namespace win16

using namespace win16;

extern "C" {

UINT WINAPI RegisterClass(const WNDCLASS* lpwc) {
    if (!lpwc || !lpwc->lpszClassName || !*lpwc->lpszClassName) return 0;
    for (auto& c : classes)
        if (sameText(c.name, lpwc->lpszClassName)) return 0;
    classes.push_back({*lpwc, lpwc->lpszClassName});
    classes.back().wc.lpszClassName = nullptr;   // the copy in name is kept
    // The value is the class's index plus 0xC000: the first gets 0xC000, the third 0xC002. Zero is
    // left to mean failure.
    return UINT(0xC000 + classes.size() - 1);
}

HWND WINAPI CreateWindow(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int, int, int, int,
                         HWND hwndParent, HMENU hmenu, HINSTANCE hinst, LPVOID lpvParam) {
    if (hwndParent && !ordinary(hwndParent)) return 0;
    auto w = std::make_unique<Window>();
    w->className = lpszClassName ? lpszClassName : "";
    w->text = lpszWindowName ? lpszWindowName : "";
    w->style = dwStyle;
    w->parent = hwndParent;
    // For a child window the menu argument carries the control id, sign-extended from 16 bits:
    // 0xFFFF becomes -1.
    w->id = (dwStyle & WS_CHILD) ? int(int16_t(hmenu)) : 0;
    w->hinst = hinst;
    w->enabled = !(dwStyle & WS_DISABLED);
    // RegisterClass refuses duplicates, so at most one class matches. An unknown class is no
    // error: proc stays null and SendMessage falls back to DefWindowProc.
    for (auto& c : classes)
        if (sameText(c.name, w->className)) w->proc = c.wc.lpfnWndProc;
    HWND h = addWindow(std::move(w));
    if (!h) return 0;
    // Sent only after addWindow, since SendMessage finds the window by its handle.
    if (windows.get(h)->proc) SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(lpvParam));
    return h;
}

// Works depth first: with A the parent of B and B of C, C gets WM_DESTROY and leaves the table,
// then B, then A. Each window is still in the table during its own WM_DESTROY, so its procedure
// can use the handle.
BOOL WINAPI DestroyWindow(HWND hwnd) {
    if (!ordinary(hwnd)) return FALSE;
    for (HWND child : childrenOf(hwnd)) DestroyWindow(child);
    if (windows.get(hwnd)->proc) SendMessage(hwnd, WM_DESTROY, 0, 0);
    removeWindow(hwnd);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) { return windows.get(hwnd) != nullptr; }

HWND WINAPI GetParent(HWND hwnd) {
    Window* w = windows.get(hwnd);
    return w ? w->parent : 0;
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL fEnable) {
    Window* w = windows.get(hwnd);
    if (!w) return FALSE;
    // Read before the flag changes, because the result reports the previous state: TRUE if the
    // window was disabled.
    BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    w->enabled = fEnable != 0;
    if (w->proc) SendMessage(hwnd, WM_ENABLE, WPARAM(w->enabled), 0);
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
    Window* w = windows.get(hwnd);
    return w && w->enabled ? TRUE : FALSE;
}

void WINAPI SetWindowText(HWND hwnd, LPCSTR lpsz) {
    // Goes by message rather than writing the text directly, so a class's own procedure can handle
    // or refuse the change.
    if (windows.get(hwnd)) SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpsz ? lpsz : ""));
}

int WINAPI GetWindowText(HWND hwnd, LPSTR lpsz, int cbMax) {
    if (!lpsz || cbMax <= 0) return 0;
    // Leaves a valid empty string even if the window's procedure ignores WM_GETTEXT.
    lpsz[0] = '\0';
    if (!windows.get(hwnd)) return 0;
    // WPARAM has 16 bits, so the size is capped first; uncapped, 65536 would arrive as 0 and 70000
    // as 4464.
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(std::min(cbMax, 0xFFFF)), reinterpret_cast<LPARAM>(lpsz)));
}

int WINAPI GetWindowTextLength(HWND hwnd) { return int(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

LRESULT WINAPI SendMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    Window* w = windows.get(hwnd);
    if (!w) return 0;
    if (w->proc) return w->proc(hwnd, uMsg, wParam, lParam);
    return DefWindowProc(hwnd, uMsg, wParam, lParam);
}

// Reached from SendMessage for windows without a procedure, or from a procedure passing on what it
// doesn't handle. It works on the Window entry itself, as sending the message again would loop
// back into that procedure.
LRESULT WINAPI DefWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    Window* w = windows.get(hwnd);
    if (!w) return 0;
    switch (uMsg) {
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        return TRUE;
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<char*>(lParam);
        // A zero size must stop here: wParam - 1 would become a huge size_t and the copy would no
        // longer be bounded.
        if (!out || wParam == 0) return 0;
        // wParam counts the terminator: "Hello" with a size of 4 copies "Hel" and returns 3.
        size_t n = std::min(w->text.size(), size_t(wParam - 1));
        std::memcpy(out, w->text.data(), n);
        out[n] = '\0';
        return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    // The window entry may be gone after this call, so w must not be used again. DestroyWindow
    // leaves a dialog or its controls alone.
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    default: return 0;
    }
}

// Checks nothing; callers validate the target first.
static void post(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = uMsg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = timeGetTime();
    queue.push_back(m);
}

BOOL WINAPI PostMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Handle 0 is accepted and queues a message that belongs to no window.
    if (hwnd && !ordinary(hwnd)) return FALSE;
    post(hwnd, uMsg, wParam, lParam);
    return TRUE;
}

BOOL WINAPI PostAppMessage(HTASK htask, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (htask != GetCurrentTask()) return FALSE;
    post(0, uMsg, wParam, lParam);
    return TRUE;
}

BOOL WINAPI PeekMessage(LPMSG lpmsg, HWND hwnd, UINT uFilterFirst, UINT uFilterLast, UINT fuRemove) {
    if (!lpmsg) return FALSE;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        // A nonzero hwnd matches that window alone, so messages posted with handle 0, WM_QUIT
        // included, are passed over and stay queued.
        if (hwnd && it->hwnd != hwnd) continue;
        // Both bounds are inclusive; the range is ignored only when both are 0.
        if ((uFilterFirst || uFilterLast) && (it->message < uFilterFirst || it->message > uFilterLast)) continue;
        *lpmsg = *it;
        // Erasing invalidates the iterator, which is harmless only because the function returns at
        // once. Without PM_REMOVE the next call can find the same message.
        if (fuRemove & PM_REMOVE) queue.erase(it);
        return TRUE;
    }
    return FALSE;
}

// Queued behind messages already posted. The exit code is cut to 16 bits, so -1 arrives as 0xFFFF.
void WINAPI PostQuitMessage(int nExitCode) { post(0, WM_QUIT, WPARAM(nExitCode), 0); }

} // extern "C"
