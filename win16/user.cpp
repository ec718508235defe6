// USER's windows and message queue, message boxes and string resources.
//
// Results for bad arguments: a bad window handle gets FALSE, 0 or nothing (SendMessage 0,
// GetWindowText 0 with an empty buffer); PostMessage to a window that does not exist FALSE;
// LoadString of a missing string, a bad module or a null or empty buffer 0; MessageBox with a
// null text shows an empty one and with a null caption "Error", as Windows does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "pc/machine.h"
#include "win16/host.h"
#include "win16/dialog_internal.h"
#include "win16/internal.h"
#include "win16/resource.h"

namespace win16 {
namespace {

struct WindowClass {
    WNDCLASS wc;
    std::string name;
};

HandleTable<Window> windows(0x4006, 8, 4096);
std::vector<WindowClass> classes;
std::vector<HWND> creationOrder;
std::deque<MSG> queue;

std::vector<MessageBoxRecord> boxes;
std::deque<int> script;
std::function<int(const MessageBoxRecord&)> answerer;
bool echo = true;

const char* buttonName(int id) {
    switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}

} // namespace

Window* findWindow(HWND hwnd) { return windows.get(hwnd); }

std::vector<HWND> childrenOf(HWND hwnd) {
    std::vector<HWND> out;
    for (HWND h : creationOrder)
        if (Window* w = windows.get(h); w && w->parent == hwnd) out.push_back(h);
    return out;
}

void resetWindows() {
    windows.clear();
    classes.clear();
    creationOrder.clear();
    queue.clear();
}

void resetMessageBoxes() {
    boxes.clear();
    script.clear();
    answerer = nullptr;
    echo = true;
}

const std::vector<MessageBoxRecord>& messageBoxes() { return boxes; }
void clearMessageBoxes() { boxes.clear(); }
void scriptMessageBoxes(std::deque<int> answers) { script = std::move(answers); }
void setMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> a) { answerer = std::move(a); }
void setMessageBoxEcho(bool on) { echo = on; }

std::vector<int> messageBoxButtons(UINT style) {
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

int messageBoxDefault(UINT style) {
    std::vector<int> buttons = messageBoxButtons(style);
    size_t n = (style & MB_DEFMASK) >> 8;
    return buttons[n < buttons.size() ? n : 0];
}

} // namespace win16

using namespace win16;

extern "C" {

// ---- windows ----

UINT WINAPI RegisterClass(const WNDCLASS* lpwc) {
    if (!lpwc || !lpwc->lpszClassName || !*lpwc->lpszClassName) return 0;
    for (auto& c : classes)
        if (sameText(c.name, lpwc->lpszClassName)) return 0;
    classes.push_back({*lpwc, lpwc->lpszClassName});
    classes.back().wc.lpszClassName = nullptr;   // the copy in name is kept
    return UINT(0xC000 + classes.size() - 1);
}

HWND WINAPI CreateWindow(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int, int, int, int,
                         HWND hwndParent, HMENU hmenu, HINSTANCE hinst, LPVOID lpvParam) {
    if (hwndParent && !windows.get(hwndParent)) return 0;
    auto w = std::make_unique<Window>();
    w->className = lpszClassName ? lpszClassName : "";
    w->text = lpszWindowName ? lpszWindowName : "";
    w->style = dwStyle;
    w->parent = hwndParent;
    w->id = (dwStyle & WS_CHILD) ? int(int16_t(hmenu)) : 0;
    w->hinst = hinst;
    w->enabled = !(dwStyle & WS_DISABLED);
    for (auto& c : classes)
        if (sameText(c.name, w->className)) w->proc = c.wc.lpfnWndProc;
    HWND h = windows.add(std::move(w));
    if (!h) return 0;
    creationOrder.push_back(h);
    if (windows.get(h)->proc) SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(lpvParam));
    return h;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
    if (!windows.get(hwnd)) return FALSE;
    for (HWND child : childrenOf(hwnd)) DestroyWindow(child);
    if (windows.get(hwnd)->proc) SendMessage(hwnd, WM_DESTROY, 0, 0);
    windows.remove(hwnd);
    std::erase(creationOrder, hwnd);
    std::erase_if(queue, [&](const MSG& m) { return m.hwnd == hwnd; });
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
    if (dlg::owns(hwnd)) return dlg::isWindow(hwnd);
    return windows.get(hwnd) != nullptr;
}

HWND WINAPI GetParent(HWND hwnd) {
    if (dlg::owns(hwnd)) return dlg::getParent(hwnd);
    Window* w = windows.get(hwnd);
    return w ? w->parent : 0;
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL fEnable) {
    if (dlg::owns(hwnd)) return dlg::enableWindow(hwnd, fEnable);
    Window* w = windows.get(hwnd);
    if (!w) return FALSE;
    bool wasDisabled = !w->enabled;
    w->enabled = fEnable != 0;
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
    if (dlg::owns(hwnd)) return dlg::isWindowEnabled(hwnd);
    Window* w = windows.get(hwnd);
    return w && w->enabled;
}

void WINAPI SetWindowText(HWND hwnd, LPCSTR lpsz) {
    if (dlg::owns(hwnd)) return dlg::setWindowText(hwnd, lpsz);
    if (windows.get(hwnd)) SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpsz ? lpsz : ""));
}

int WINAPI GetWindowText(HWND hwnd, LPSTR lpsz, int cbMax) {
    if (dlg::owns(hwnd)) return dlg::getWindowText(hwnd, lpsz, cbMax);
    if (!lpsz || cbMax <= 0) return 0;
    if (!windows.get(hwnd)) {
        lpsz[0] = '\0';
        return 0;
    }
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(cbMax), reinterpret_cast<LPARAM>(lpsz)));
}

int WINAPI GetWindowTextLength(HWND hwnd) {
    if (dlg::owns(hwnd)) return dlg::getWindowTextLength(hwnd);
    Window* w = windows.get(hwnd);
    return w ? int(w->text.size()) : 0;
}

LRESULT WINAPI SendMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (dlg::owns(hwnd)) return dlg::sendMessage(hwnd, uMsg, wParam, lParam);   // a dialog or its control
    Window* w = windows.get(hwnd);
    if (!w) return 0;
    if (w->proc) return w->proc(hwnd, uMsg, wParam, lParam);
    return DefWindowProc(hwnd, uMsg, wParam, lParam);
}

LRESULT WINAPI DefWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    Window* w = windows.get(hwnd);
    if (!w) return 0;
    switch (uMsg) {
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        return TRUE;
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<char*>(lParam);
        if (!out || wParam == 0) return 0;
        size_t n = std::min(w->text.size(), size_t(wParam - 1));
        std::memcpy(out, w->text.data(), n);
        out[n] = '\0';
        return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    default: return 0;
    }
}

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
    if (hwnd && !windows.get(hwnd)) return FALSE;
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
        if (hwnd && it->hwnd != hwnd) continue;
        if ((uFilterFirst || uFilterLast) && (it->message < uFilterFirst || it->message > uFilterLast)) continue;
        *lpmsg = *it;
        if (fuRemove & PM_REMOVE) queue.erase(it);
        return TRUE;
    }
    return FALSE;
}

void WINAPI PostQuitMessage(int nExitCode) { post(0, WM_QUIT, WPARAM(nExitCode), 0); }

// ---- message boxes ----

int WINAPI MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) {
    MessageBoxRecord box;
    box.owner = hwndParent;
    box.text = lpszText ? lpszText : "";
    box.caption = lpszTitle ? lpszTitle : "Error";
    box.style = fuStyle;
    std::vector<int> buttons = messageBoxButtons(fuStyle);
    auto offered = [&](int a) { return std::find(buttons.begin(), buttons.end(), a) != buttons.end(); };
    int answer = 0;
    if (!script.empty()) {
        answer = script.front();
        script.pop_front();
    } else if (answerer) {
        answer = answerer(box);
    }
    if (!offered(answer)) answer = messageBoxDefault(fuStyle);
    box.answer = answer;
    if (echo) {
        std::string b;
        for (int id : buttons) b += std::string(b.empty() ? "" : " ") + "[" + buttonName(id) + "]";
        std::fprintf(stderr, "%s: %s %s -> %s\n", box.caption.c_str(), box.text.c_str(), b.c_str(), buttonName(answer));
    }
    boxes.push_back(std::move(box));
    return answer;
}

void WINAPI MessageBeep(UINT) {}

// ---- strings ----

int WINAPI LoadString(HINSTANCE hinst, UINT idResource, LPSTR lpszBuffer, int cbBuffer) {
    if (!lpszBuffer || cbBuffer <= 0) return 0;
    const MODULERESOURCES* r = Win16ModuleResources(hinst);
    if (!r) return 0;
    for (UINT i = 0; i < r->stringCount; ++i) {
        if (r->strings[i].id != idResource || !r->strings[i].text) continue;
        size_t n = std::min(std::strlen(r->strings[i].text), size_t(cbBuffer - 1));
        std::memcpy(lpszBuffer, r->strings[i].text, n);
        lpszBuffer[n] = '\0';
        return int(n);
    }
    return 0;
}

} // extern "C"
