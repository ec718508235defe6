// The EDIT class: a single-line edit box. Typing replaces the text while all of it is selected
// (as Tab, a label's mnemonic or a click by the user selects it); Backspace takes the last
// character, Del clears a selected text. Each change tells the parent EN_CHANGE; gaining and
// losing the focus EN_SETFOCUS and EN_KILLFOCUS.
#include <cctype>

#include "win16/controls.h"
#include "win16/dialog_internal.h"

namespace win16 {
namespace {

LRESULT typed(Window& e, char ch) {
    if (e.allSelected) e.text.clear();
    e.allSelected = false;
    if (int(e.text.size()) >= e.limit) return 1;
    e.text += ch;
    notifyParent(e, EN_CHANGE);
    return 1;
}

LRESULT key(Window& e, WPARAM vk) {
    switch (vk) {
    case VK_BACK:
        if (e.allSelected) e.text.clear();
        else if (!e.text.empty()) e.text.pop_back();
        e.allSelected = false;
        notifyParent(e, EN_CHANGE);
        return 1;
    case VK_DELETE:
        if (e.allSelected) {
            e.text.clear();
            e.allSelected = false;
            notifyParent(e, EN_CHANGE);
        }
        return 1;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END: e.allSelected = false; return 1;
    default: return 0;
    }
}

} // namespace

LRESULT editProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* e = findWindow(hwnd);
    if (!e) return 0;
    switch (msg) {
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_NCHITTEST: return e->rc.contains(pointX(*e, lParam), pointY(*e, lParam)) ? HTCLIENT : HTNOWHERE;
    case WM_SETTEXT: {
        auto str = reinterpret_cast<LPCSTR>(lParam);
        e->text = str ? str : "";
        if (int(e->text.size()) > e->limit) e->text.resize(size_t(e->limit));
        e->allSelected = false;
        return TRUE;
    }
    case EM_GETSEL: {
        WORD n = WORD(e->text.size());
        return e->allSelected ? MAKELPARAM(0, n) : MAKELPARAM(n, n);
    }
    case EM_SETSEL:
        e->allSelected = LOWORD(lParam) == 0 && (HIWORD(lParam) >= e->text.size() || HIWORD(lParam) == 0xFFFF) && !e->text.empty();
        return TRUE;
    case EM_LIMITTEXT: e->limit = wParam ? int(wParam) : 30000; return 0;
    case CTL_SELECTALL: e->allSelected = wParam || !e->text.empty(); return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        if (Window* w = findWindow(hwnd)) w->allSelected = false;
        return 0;
    case WM_CHAR: return std::isprint(uint8_t(wParam)) ? typed(*e, char(wParam)) : 0;
    case WM_KEYDOWN: return key(*e, wParam);
    case WM_SETFOCUS: notifyParent(*e, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS:
        e->allSelected = false;
        notifyParent(*e, EN_KILLFOCUS);
        return 0;
    case CTL_KIND: return reinterpret_cast<LRESULT>("edit");
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace win16
