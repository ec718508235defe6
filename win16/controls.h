// USER's control classes for dialogs, as Windows has them: BUTTON (button.cpp), STATIC
// (static.cpp), EDIT (edit.cpp), COMBOBOX (combobox.cpp) and SCROLLBAR (scrollbar.cpp). Each is a
// window procedure over its window's state; the dialog manager (dialog.cpp) makes them from
// templates and sends them the user's mouse and keys as messages. Not for the driver.
#pragma once
#include "win16/window.h"

namespace win16 {

LRESULT buttonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT staticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT editProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT comboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT scrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The stand-in's own messages from the dialog manager to its controls, for what the user does
// beyond the mouse and the keys. Mouse messages carry the point in the control's pixels (signed
// 16-bit halves, as Windows packs them).
constexpr UINT CTL_CLICK = WM_USER + 0x300;      // a button clicked: the focus, its auto behaviour, BN_CLICKED
constexpr UINT CTL_SELECTALL = WM_USER + 0x301;  // an edit box's text selected (wParam TRUE: even when empty)
constexpr UINT CTL_PICK = WM_USER + 0x302;       // the combo box's entry lParam picked from its list
constexpr UINT CTL_SCROLL = WM_USER + 0x303;     // the scroll bar's part for code wParam clicked once
constexpr UINT CTL_DRAG = WM_USER + 0x304;       // the scroll bar's thumb dragged to lParam
constexpr UINT CTL_LISTMOUSE = WM_USER + 0x305;  // a mouse message wParam at lParam for a dropped list;
                                                 // nonzero when the list took it
constexpr UINT CTL_KIND = WM_USER + 0x306;       // the control's kind as the user reads it (a const char*)
// WM_TIMER while the mouse button is held on a control: nonzero while a part repeats.

// The kinds of the BUTTON class, from the low bits of its style.
enum class ButtonKind { Push, DefPush, Radio, Check, Group };
ButtonKind buttonKind(DWORD style);

// Geometry of the controls, shared by the classes and the renderer.
constexpr int kScrollArrow = 17; // a scroll arrow's and a combo button's width
constexpr int kRepeatDelay = 25; // passes of the user's loop before a held scroll part repeats
constexpr int kRepeatEvery = 5;  // and then every so many passes
int comboFieldHeight();
Rect comboListRect(const Window& c);
int comboListRows(const Window& c);
// Where a horizontal scroll bar's thumb lies for a position.
Rect thumbRect(const Window& c, int pos);

// A point of a dialog's client area as a mouse message for control c carries it, and back.
inline LPARAM controlPoint(const Window& c, int x, int y) {
    return MAKELPARAM(WORD(x - c.rc.left), WORD(y - c.rc.top));
}
inline int pointX(const Window& c, LPARAM lp) { return c.rc.left + int16_t(LOWORD(lp)); }
inline int pointY(const Window& c, LPARAM lp) { return c.rc.top + int16_t(HIWORD(lp)); }

// A control's notifications to its parent.
inline LRESULT notifyParent(const Window& c, UINT code) {
    return SendMessage(c.parent, WM_COMMAND, WPARAM(c.id), MAKELPARAM(c.hwnd, WORD(code)));
}
inline void scrollParent(const Window& c, int code, int pos) {
    SendMessage(c.parent, WM_HSCROLL, WPARAM(code), MAKELPARAM(WORD(pos), c.hwnd));
}

} // namespace win16
