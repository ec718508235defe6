// The BUTTON class: push buttons, the default push button, radio buttons, check boxes and group
// boxes. A click (the mouse released over it, the space bar, a mnemonic) takes the focus, checks
// an auto radio button (and clears the others of its group) or flips an auto check box, and
// tells the parent BN_CLICKED.
#include "win16/controls.h"
#include "win16/dialog_internal.h"

namespace win16 {

// Sorts a button style into the few kinds the window procedure tells apart, using the style's low
// four bits. The auto and plain variants of a check box or radio button share a kind, so the auto
// behaviour is tested separately from the style. Mouse, space bar and CTL_CLICK input all end in
// one click routine, which works on the window's check field and then notifies the parent. The
// pushed flag is kept apart from the check and is dropped when focus is lost or the button is
// disabled.
ButtonKind buttonKind(DWORD style) {
    switch (style & 0xF) {
    case BS_DEFPUSHBUTTON: return ButtonKind::DefPush;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX: return ButtonKind::Check;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return ButtonKind::Radio;
    case BS_GROUPBOX: return ButtonKind::Group;
    default: return ButtonKind::Push;
    }
}

namespace {

bool isAuto(DWORD style) { return (style & 0xF) == BS_AUTORADIOBUTTON || (style & 0xF) == BS_AUTOCHECKBOX; }
bool hasCheck(ButtonKind k) { return k == ButtonKind::Radio || k == ButtonKind::Check; }

// The focus change comes first and may end the dialog, in which case neither the check nor the
// parent is touched. The check is updated before BN_CLICKED, so a handler that asks for it reads
// the new state.
void click(Window& c) {
    SetFocus(c.hwnd);   // a button takes the focus when it is clicked
    if (dlg::ended(c)) return;
    if (isAuto(c.style)) {
        if (buttonKind(c.style) == ButtonKind::Radio) {
            // Plain radio buttons in the group keep their check; only auto ones are cleared.
            for (Window* g : dlg::groupOf(c))
                if (g->builtin == Builtin::Button && buttonKind(g->style) == ButtonKind::Radio && isAuto(g->style))
                    g->check = g == &c ? 1 : 0;
        } else {
            c.check = c.check ? 0 : 1;
        }
    }
    notifyParent(c, BN_CLICKED);
}

} // namespace

LRESULT buttonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* c = findWindow(hwnd);
    if (!c) return 0;
    ButtonKind kind = buttonKind(c->style);
    switch (msg) {
    case WM_GETDLGCODE:
        switch (kind) {
        case ButtonKind::Push: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case ButtonKind::DefPush: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case ButtonKind::Radio: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case ButtonKind::Check: return DLGC_BUTTON;
        case ButtonKind::Group: return DLGC_STATIC;
        }
        return 0;
    case WM_NCHITTEST:
        // The frame lets the mouse through to the controls it surrounds.
        if (kind == ButtonKind::Group) return HTTRANSPARENT;
        return c->rc.contains(pointX(*c, lParam), pointY(*c, lParam)) ? HTCLIENT : HTNOWHERE;
    case BM_GETCHECK: return hasCheck(kind) ? c->check : 0;
    case BM_SETCHECK:
        if (hasCheck(kind)) c->check = wParam ? 1 : 0;
        return 0;
    // A checked, pressed button with the focus gives 1 + 4 + 8 = 13.
    case BM_GETSTATE: return LRESULT(c->check | (c->pushed ? 4 : 0) | (dlg::focusOf(*c) == hwnd ? 8 : 0));
    case BM_SETSTATE: c->pushed = wParam != 0; return 0;
    case BM_SETSTYLE: return 0;
    case WM_LBUTTONDOWN:
        if (kind == ButtonKind::Group) return 0;
        dlg::setCapture(*c);
        c->pushed = true;
        // A check box or radio button without WS_TABSTOP gets the focus only later, from click.
        if (kind == ButtonKind::Push || kind == ButtonKind::DefPush || (c->style & WS_TABSTOP)) SetFocus(hwnd);
        return 0;
    case WM_MOUSEMOVE: c->pushed = c->rc.contains(pointX(*c, lParam), pointY(*c, lParam)); return 0;
    case WM_LBUTTONUP: {
        bool inside = c->rc.contains(pointX(*c, lParam), pointY(*c, lParam));
        c->pushed = false;
        if (inside && c->enabled) click(*c);
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam != VK_SPACE || kind == ButtonKind::Group) return 0;
        click(*c);
        return 1;
    case CTL_CLICK:
        if (kind == ButtonKind::Group) return 0;
        click(*c);
        return 1;
    case WM_KILLFOCUS: c->pushed = false; return 0;
    case WM_ENABLE:
        if (!wParam) c->pushed = false;
        return 0;
    case CTL_KIND: {
        // Indexed by the kind's number, so the order must match ButtonKind.
        static const char* const kNames[] = {"button", "defbutton", "radio", "checkbox", "group"};
        return reinterpret_cast<LRESULT>(kNames[int(kind)]);
    }
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace win16
