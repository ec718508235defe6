// The SCROLLBAR class: a horizontal scroll bar. Its arrows and its shaft tell the parent
// WM_HSCROLL with their code (again and again while the mouse button is held on them), the
// thumb SB_THUMBTRACK while it is dragged and SB_THUMBPOSITION where it is let go, each action
// ending with SB_ENDSCROLL. The parent sets the position (SetScrollPos): the bar only reports.
#include <algorithm>

#include "win16/controls.h"
#include "win16/dialog_internal.h"

namespace win16 {

Rect thumbRect(const Window& c, int pos) {
    int arrow = std::min(kScrollArrow, c.rc.width() / 2);
    int track = c.rc.width() - 2 * arrow;
    int thumb = std::min(arrow, std::max(0, track));
    int span = c.scrollMax - c.scrollMin;
    int off = span > 0 ? int((long long)(std::clamp(pos, c.scrollMin, c.scrollMax) - c.scrollMin) * (track - thumb) / span) : 0;
    Rect r;
    r.left = c.rc.left + arrow + off;
    r.right = r.left + thumb;
    r.top = c.rc.top;
    r.bottom = c.rc.bottom;
    return r;
}

namespace {

int clampPos(const Window& c, int pos) {
    return std::clamp(pos, std::min(c.scrollMin, c.scrollMax), std::max(c.scrollMin, c.scrollMax));
}

// A part clicked once (or a key): the code, then SB_ENDSCROLL.
void scroll(Window& c, int code) {
    if (c.style & WS_TABSTOP) SetFocus(c.hwnd);
    if (dlg::ended(c)) return;
    scrollParent(c, code, 0);
    if (!dlg::ended(c)) scrollParent(c, SB_ENDSCROLL, 0);
}

void drag(Window& c, int pos) {
    pos = clampPos(c, pos);
    if (c.style & WS_TABSTOP) SetFocus(c.hwnd);
    if (dlg::ended(c)) return;
    scrollParent(c, SB_THUMBTRACK, pos);
    if (!dlg::ended(c)) scrollParent(c, SB_THUMBPOSITION, pos);
    if (!dlg::ended(c)) scrollParent(c, SB_ENDSCROLL, 0);
}

LRESULT key(Window& c, WPARAM vk) {
    int code = -1;
    switch (vk) {
    case VK_LEFT:
    case VK_UP: code = SB_LINEUP; break;
    case VK_RIGHT:
    case VK_DOWN: code = SB_LINEDOWN; break;
    case VK_PRIOR: code = SB_PAGEUP; break;
    case VK_NEXT: code = SB_PAGEDOWN; break;
    case VK_HOME: code = SB_TOP; break;
    case VK_END: code = SB_BOTTOM; break;
    default: return 0;
    }
    scroll(c, code);
    return 1;
}

void mouseDown(Window& c, int x) {
    dlg::setCapture(c);
    if (c.style & WS_TABSTOP) SetFocus(c.hwnd);
    if (dlg::ended(c)) return;
    int arrow = std::min(kScrollArrow, c.rc.width() / 2);
    Rect th = thumbRect(c, c.scrollPos);
    c.holdCode = -1;
    c.holdPasses = 0;
    if (x < c.rc.left + arrow) c.holdCode = SB_LINEUP;
    else if (x >= c.rc.right - arrow) c.holdCode = SB_LINEDOWN;
    else if (x < th.left) c.holdCode = SB_PAGEUP;
    else if (x >= th.right) c.holdCode = SB_PAGEDOWN;
    if (c.holdCode >= 0) {
        scrollParent(c, c.holdCode, 0);
    } else {
        c.tracking = true;
        c.trackPos = c.scrollPos;
        c.grabOffset = x - th.left;
    }
}

void mouseMove(Window& c, int x) {
    if (!c.tracking) return;
    int arrow = std::min(kScrollArrow, c.rc.width() / 2);
    int track = c.rc.width() - 2 * arrow;
    int thumb = std::min(arrow, std::max(0, track));
    int span = c.scrollMax - c.scrollMin;
    int off = x - c.grabOffset - (c.rc.left + arrow);
    int pos = track > thumb ? c.scrollMin + int(((long long)off * span + (track - thumb) / 2) / (track - thumb)) : c.scrollMin;
    pos = clampPos(c, pos);
    if (pos != c.trackPos) {
        c.trackPos = pos;
        scrollParent(c, SB_THUMBTRACK, pos);
    }
}

void mouseUp(Window& c) {
    c.holdCode = -1;
    if (c.tracking) {
        c.tracking = false;
        scrollParent(c, SB_THUMBPOSITION, c.trackPos);
    }
    if (!dlg::ended(c)) scrollParent(c, SB_ENDSCROLL, 0);
}

} // namespace

LRESULT scrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* c = findWindow(hwnd);
    if (!c) return 0;
    switch (msg) {
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_NCHITTEST: return c->rc.contains(pointX(*c, lParam), pointY(*c, lParam)) ? HTCLIENT : HTNOWHERE;
    case WM_LBUTTONDOWN: mouseDown(*c, pointX(*c, lParam)); return 0;
    case WM_MOUSEMOVE: mouseMove(*c, pointX(*c, lParam)); return 0;
    case WM_LBUTTONUP: mouseUp(*c); return 0;
    case WM_TIMER:
        // After a pause the arrow or the shaft repeats, as long as the button is held.
        if (c->holdCode < 0 || !c->enabled) return 0;
        ++c->holdPasses;
        if (c->holdPasses >= kRepeatDelay && (c->holdPasses - kRepeatDelay) % kRepeatEvery == 0)
            scrollParent(*c, c->holdCode, 0);
        return 1;
    case WM_KEYDOWN: return key(*c, wParam);
    case CTL_SCROLL: scroll(*c, int(wParam)); return 1;
    case CTL_DRAG: drag(*c, int(lParam)); return 1;
    case WM_ENABLE:
        if (!wParam) c->tracking = false;
        return 0;
    case CTL_KIND: return reinterpret_cast<LRESULT>("scrollbar");
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace win16
