// The dialog manager: dialogs made from templates, their controls as windows of USER's control
// classes (controls.h), the messages between the controls and the dialog procedure, and the
// user's mouse and keyboard: the mouse goes to the control under it, keys to the control that
// has the focus, and what the controls leave is the dialog's navigation (Tab, the arrows in a
// group, mnemonics, Enter and Esc).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "win16/controls.h"
#include "win16/dialog.h"
#include "win16/dialog_internal.h"
#include "win16/font.h"

namespace win16::dlg {

namespace {

DialogUser gUser;
std::vector<HWND> gModal;   // open modal dialogs, innermost last
HWND gTableFocus = 0;       // the focus among windows that are not a dialog's

int mulDiv(int a, int b, int c) {
    long long p = (long long)a * b;
    return int(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

struct ControlClass {
    const char* name;
    Builtin builtin;
    WNDPROC proc;
};
// A template's class that is none of these makes a static.
constexpr ControlClass kClasses[] = {
    {WC_BUTTON, Builtin::Button, buttonProc},          {WC_EDIT, Builtin::Edit, editProc},
    {WC_COMBOBOX, Builtin::ComboBox, comboBoxProc},    {WC_SCROLLBAR, Builtin::ScrollBar, scrollBarProc},
    {WC_STATIC, Builtin::Static, staticProc},
};

const ControlClass& classOf(const char* name) {
    std::string c = name ? name : "";
    for (char& ch : c) ch = char(std::toupper(uint8_t(ch)));
    for (const ControlClass& k : kClasses)
        if (c == k.name) return k;
    return kClasses[4];
}

UINT codeOf(HWND h) { return UINT(SendMessage(h, WM_GETDLGCODE, 0, 0)); }

bool canFocus(const Window& c) { return c.enabled && c.visible && !(codeOf(c.hwnd) & DLGC_STATIC); }

bool tabStop(const Window& c) { return canFocus(c) && (c.style & WS_TABSTOP); }

// The next (or previous) control that Tab reaches, after from.
HWND nextTab(Window& d, HWND from, bool backwards) {
    std::vector<HWND> ch = childrenOf(d.hwnd);
    if (ch.empty()) return 0;
    int n = int(ch.size());
    int i = int(std::find(ch.begin(), ch.end(), from) - ch.begin());
    if (i >= n) i = backwards ? 0 : n - 1;
    for (int step = 1; step <= n; ++step) {
        int k = ((i + (backwards ? -step : step)) % n + n) % n;
        Window* c = findWindow(ch[size_t(k)]);
        if (c && tabStop(*c)) {
            // A radio group is entered at its checked button.
            if (codeOf(c->hwnd) & DLGC_RADIOBUTTON) {
                for (Window* g : groupOf(*c))
                    if ((codeOf(g->hwnd) & DLGC_RADIOBUTTON) && SendMessage(g->hwnd, BM_GETCHECK, 0, 0) && canFocus(*g))
                        return g->hwnd;
            }
            return c->hwnd;
        }
    }
    return 0;
}

HWND firstTabStop(Window& d) {
    for (HWND h : childrenOf(d.hwnd)) {
        Window* c = findWindow(h);
        if (c && tabStop(*c)) return h;
    }
    return 0;
}

// The focus moves: the control that loses it hears first, then the one that gains it (unless
// the first one's notification ended the dialog or moved the focus on).
void setFocusIn(Window& d, HWND to) {
    DialogData& dd = *d.dialog;
    if (dd.focus == to) return;
    HWND from = dd.focus;
    dd.focus = to;
    if (findWindow(from)) SendMessage(from, WM_KILLFOCUS, WPARAM(to), 0);
    if (dd.ended || dd.focus != to) return;
    if (findWindow(to)) SendMessage(to, WM_SETFOCUS, WPARAM(from), 0);
}

// The button Enter presses: the focused push button, else the default push button, else IDOK.
int defaultId(Window& d) {
    if (Window* f = findWindow(d.dialog->focus); f && (codeOf(f->hwnd) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
        return f->id;
    for (HWND h : childrenOf(d.hwnd))
        if (codeOf(h) & DLGC_DEFPUSHBUTTON) return findWindow(h)->id;
    return IDOK;
}

bool usable(HWND hDlg, Window*& d) {
    d = dialogOf(hDlg);
    return d && !d->dialog->ended;
}

bool usableControl(HWND hDlg, int id, Window*& d, Window*& c) {
    if (!usable(hDlg, d)) return false;
    c = findControl(hDlg, id);
    return c && c->enabled && c->visible;
}

void command(Window& d, int id) {
    Window* c = findControl(d.hwnd, id);
    d.dialog->proc(d.hwnd, WM_COMMAND, WPARAM(id), MAKELPARAM(c ? c->hwnd : 0, BN_CLICKED));
}

char mnemonic(const std::string& s) {
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == '&') {
            if (s[i + 1] == '&') {
                ++i;
                continue;
            }
            return char(std::tolower(uint8_t(s[i + 1])));
        }
    }
    return 0;
}

// Alt+letter, or the letter where the focused control does not take text: the control whose
// text holds the mnemonic acts; a label passes the focus to the control that follows it. The
// search starts after the control that has the focus and wraps, so that pressing the letter
// again moves on to the next control with the same mnemonic.
bool mnemonicKey(Window& d, char letter) {
    letter = char(std::tolower(uint8_t(letter)));
    std::vector<HWND> ch = childrenOf(d.hwnd);
    size_t n = ch.size(), from = 0;
    for (size_t i = 0; i < n; ++i)
        if (ch[i] == d.dialog->focus) from = i + 1;
    for (size_t step = 0; step < n; ++step) {
        size_t i = (from + step) % n;
        Window* c = findWindow(ch[i]);
        if (!c || !c->visible || mnemonic(c->text) != letter) continue;
        if (c->builtin == Builtin::Static && (c->style & SS_NOPREFIX)) continue;   // its '&' is a character
        UINT code = codeOf(c->hwnd);
        if (code & DLGC_STATIC) {
            for (size_t k = i + 1; k < n; ++k) {
                Window* next = findWindow(ch[k]);
                if (next && canFocus(*next)) {
                    setFocusIn(d, next->hwnd);
                    if (codeOf(next->hwnd) & DLGC_HASSETSEL) SendMessage(next->hwnd, CTL_SELECTALL, TRUE, 0);
                    return true;
                }
            }
            continue;
        }
        if (!c->enabled) continue;
        if (code & DLGC_BUTTON) {
            SendMessage(c->hwnd, CTL_CLICK, 0, 0);
            return true;
        }
        setFocusIn(d, c->hwnd);
        return true;
    }
    return false;
}

// Arrow keys in a group of buttons move to the next one; in a radio group they also check it.
bool groupArrow(Window& d, Window& c, bool forward) {
    std::vector<Window*> group = groupOf(c);
    int n = int(group.size());
    int i = int(std::find(group.begin(), group.end(), &c) - group.begin());
    for (int step = 1; step < n; ++step) {
        Window* g = group[size_t(((i + (forward ? step : -step)) % n + n) % n)];
        UINT code = codeOf(g->hwnd);
        if (!canFocus(*g) || !(code & DLGC_BUTTON)) continue;
        if (code & DLGC_RADIOBUTTON) SendMessage(g->hwnd, CTL_CLICK, 0, 0);
        else setFocusIn(d, g->hwnd);
        return true;
    }
    return true;
}

// A key as the message a control hears: a printable character as WM_CHAR, a named key as
// WM_KEYDOWN (with Alt, WM_SYSKEYDOWN) of its virtual key; msg 0 for the others.
struct KeyMessage {
    UINT msg = 0;
    WPARAM wParam = 0;
};

KeyMessage keyMessage(const std::string& key) {
    static const struct {
        const char* name;
        WPARAM vk;
    } kKeys[] = {{"Enter", VK_RETURN}, {"Esc", VK_ESCAPE}, {"Space", VK_SPACE}, {"Left", VK_LEFT},
                 {"Right", VK_RIGHT},  {"Up", VK_UP},      {"Down", VK_DOWN},   {"Home", VK_HOME},
                 {"End", VK_END},      {"PgUp", VK_PRIOR}, {"PgDn", VK_NEXT},   {"Backspace", VK_BACK},
                 {"Del", VK_DELETE},   {"F4", VK_F4}};
    if (key.size() == 1) return std::isprint(uint8_t(key[0])) ? KeyMessage{WM_CHAR, WPARAM(uint8_t(key[0]))} : KeyMessage{};
    bool alt = key.compare(0, 4, "Alt-") == 0;
    std::string name = alt ? key.substr(4) : key;
    for (auto& k : kKeys)
        if (name == k.name) return {UINT(alt ? WM_SYSKEYDOWN : WM_KEYDOWN), k.vk};
    return {};
}

// What the dialog does for a message its procedure left alone.
LRESULT dialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = dialogOf(hDlg);
    if (!w) return 0;
    LRESULT r = w->dialog->proc ? w->dialog->proc(hDlg, message, wParam, lParam) : 0;
    if (r) return r;
    w = dialogOf(hDlg);
    if (!w) return 0;
    switch (message) {
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return DefWindowProc(hDlg, message, wParam, lParam);
    case WM_CLOSE: command(*w, IDCANCEL); return 0;
    default: return 0;
    }
}

} // namespace

std::string plain(const std::string& s) {
    std::string out;
    bool space = false;
    for (char ch : s) {
        if (ch == '&') continue;
        if (std::isspace(uint8_t(ch))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += char(std::tolower(uint8_t(ch)));
    }
    return out;
}

void resetDialogs() { gModal.clear(); }

Window* dialogOf(HWND h) {
    Window* w = findWindow(h);
    return w && w->dialog ? w : nullptr;
}

Window* findControl(HWND hDlg, int id) {
    if (!dialogOf(hDlg)) return nullptr;
    for (HWND h : childrenOf(hDlg))
        if (Window* c = findWindow(h); c && c->id == id) return c;
    return nullptr;
}

bool ended(const Window& c) {
    Window* d = dialogOf(c.parent);
    return !d || d->dialog->ended;
}

HWND focusOf(const Window& c) {
    Window* d = dialogOf(c.parent);
    return d ? d->dialog->focus : 0;
}

void setCapture(const Window& c) {
    if (Window* d = dialogOf(c.parent)) d->dialog->capture = c.hwnd;
}

void releaseCapture(const Window& c) {
    if (Window* d = dialogOf(c.parent)) d->dialog->capture = 0;
}

HWND captureOf(const Window& c) {
    Window* d = dialogOf(c.parent);
    return d ? d->dialog->capture : 0;
}

std::vector<Window*> groupOf(const Window& c) {
    std::vector<Window*> group;
    if (!dialogOf(c.parent)) return group;
    std::vector<HWND> ch = childrenOf(c.parent);
    auto it = std::find(ch.begin(), ch.end(), c.hwnd);
    if (it == ch.end()) return group;
    size_t i = size_t(it - ch.begin());
    size_t first = i;
    while (first > 0 && !(findWindow(ch[first])->style & WS_GROUP)) --first;
    size_t last = i + 1;
    while (last < ch.size() && !(findWindow(ch[last])->style & WS_GROUP)) ++last;
    for (size_t k = first; k < last; ++k) group.push_back(findWindow(ch[k]));
    return group;
}

} // namespace win16::dlg

using namespace win16;
using namespace win16::dlg;

// ---- The Windows functions ----------------------------------------------------------------------

namespace {

HWND makeDialog(HINSTANCE hInstance, const DIALOGRESOURCE* t, HWND hWndParent, DLGPROC proc) {
    auto w = std::make_unique<Window>();
    w->parent = hWndParent;
    w->builtin = Builtin::Dialog;
    w->fromTemplate = true;
    w->proc = dialogProc;
    w->style = t->style;
    w->text = t->caption ? t->caption : "";
    w->x = t->x;
    w->y = t->y;
    w->cx = t->cx;
    w->cy = t->cy;
    w->hinst = hInstance;
    w->dialog = std::make_unique<DialogData>();
    DialogData& d = *w->dialog;
    d.proc = proc;
    d.instance = hInstance;
    if ((t->style & DS_SETFONT) && t->faceName) {
        // The base units of the template's font: its average letter width and its height.
        d.faceName = t->faceName;
        d.pointSize = t->pointSize;
        d.baseX = averageCharWidth();
        d.baseY = kHeight;
    }
    d.clientW = mulDiv(t->cx, d.baseX, 4);
    d.clientH = mulDiv(t->cy, d.baseY, 8);
    int baseX = d.baseX, baseY = d.baseY;
    HWND hDlg = addWindow(std::move(w));
    if (!hDlg) return 0;
    for (UINT i = 0; i < t->controlCount && t->controls; ++i) {
        const CONTROLRESOURCE& it = t->controls[i];
        const ControlClass& k = classOf(it.className);
        auto c = std::make_unique<Window>();
        c->className = k.name;
        c->builtin = k.builtin;
        c->proc = k.proc;
        c->fromTemplate = true;
        c->parent = hDlg;
        c->hinst = hInstance;
        c->style = it.style | WS_CHILD | WS_VISIBLE;   // implied by the template
        c->id = it.id;
        c->text = it.text && k.builtin != Builtin::ComboBox ? it.text : "";   // a drop-down list shows its selected entry
        c->x = it.x;
        c->y = it.y;
        c->cx = it.cx;
        c->cy = it.cy;
        c->rc.left = mulDiv(it.x, baseX, 4);
        c->rc.top = mulDiv(it.y, baseY, 8);
        c->rc.right = c->rc.left + mulDiv(it.cx, baseX, 4);
        c->rc.bottom = c->rc.top + mulDiv(it.cy, baseY, 8);
        c->enabled = !(it.style & WS_DISABLED);
        addWindow(std::move(c));
    }
    return hDlg;
}

int runDialog(HINSTANCE hInstance, const DIALOGRESOURCE* t, HWND hWndParent, DLGPROC proc, LPARAM param) {
    if (!t || !proc || (hWndParent && !IsWindow(hWndParent))) return -1;
    HWND hDlg = makeDialog(hInstance, t, hWndParent, proc);
    if (!hDlg) return -1;
    Window* dp = findWindow(hDlg);
    DialogData& d = *dp->dialog;
    gModal.push_back(hDlg);
    HWND first = firstTabStop(*dp);
    if (proc(hDlg, WM_INITDIALOG, WPARAM(first), param) && !d.ended && !d.focus) setFocusIn(*dp, first);
    if (!d.ended && gUser) {
        DialogUser user = gUser;   // the user may be replaced while it plays
        user(hDlg);
    }
    if (!d.ended) {
        // The user went away with the dialog open: close it as the close box does.
        command(*dp, IDCANCEL);
    }
    if (!d.ended) {
        std::fprintf(stderr, "win16: dialog \"%s\" left open by its user; closed with 0\n", dp->text.c_str());
        d.ended = true;
        d.result = 0;
    }
    int result = d.result;
    // Destroyed without telling the procedure of the focus that leaves: it has ended.
    for (HWND h : childrenOf(hDlg)) removeWindow(h);
    removeWindow(hDlg);
    gModal.pop_back();
    return result;
}

// The window's text as WM_GETTEXT gives it.
std::string windowText(HWND h) {
    std::string s(size_t(std::max<LRESULT>(0, SendMessage(h, WM_GETTEXTLENGTH, 0, 0))), '\0');
    if (s.empty()) return s;
    std::vector<char> buf(s.size() + 1);
    LRESULT n = SendMessage(h, WM_GETTEXT, WPARAM(std::min<size_t>(buf.size(), 0xFFFF)), reinterpret_cast<LPARAM>(buf.data()));
    return std::string(buf.data(), size_t(std::max<LRESULT>(0, n)));
}

} // namespace

int WINAPI DialogBoxParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                          LPARAM dwInitParam) {
    const DIALOGRESOURCE* t = Win16FindDialog(hInstance, lpTemplateName);
    if (!t) return -1;
    return runDialog(hInstance, t, hWndParent, lpDialogFunc, dwInitParam);
}

int WINAPI DialogBox(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc) {
    return DialogBoxParam(hInstance, lpTemplateName, hWndParent, lpDialogFunc, 0);
}

void WINAPI EndDialog(HWND hDlg, int nResult) {
    Window* d = dialogOf(hDlg);
    if (d && !d->dialog->ended) {
        d->dialog->ended = true;
        d->dialog->result = nResult;
    }
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    for (HWND h : childrenOf(hDlg))
        if (findWindow(h)->id == nIDDlgItem) return h;
    return 0;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    Window* w = findWindow(hWnd);
    return w ? w->id : 0;
}

LRESULT WINAPI SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessage(GetDlgItem(hDlg, nIDDlgItem), message, wParam, lParam);
}

void WINAPI SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString) { SetWindowText(GetDlgItem(hDlg, nIDDlgItem), lpString); }

int WINAPI GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int nMaxCount) {
    return GetWindowText(GetDlgItem(hDlg, nIDDlgItem), lpString, nMaxCount);
}

// The numbers go through the item's text, whichever kind of window the dialog is: one rule for
// both.
void WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    char buf[16];
    if (bSigned) std::snprintf(buf, sizeof buf, "%d", int(int16_t(uValue)));
    else std::snprintf(buf, sizeof buf, "%u", unsigned(uint16_t(uValue)));
    SetDlgItemText(hDlg, nIDDlgItem, buf);
}

UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    // Leading spaces, an optional minus sign when signed, then digits to the end of the text; a
    // value that does not fit in 16 bits fails.
    if (lpTranslated) *lpTranslated = FALSE;
    char buf[64];
    if (!GetDlgItem(hDlg, nIDDlgItem)) return 0;
    GetDlgItemText(hDlg, nIDDlgItem, buf, sizeof buf);
    const char* p = buf;
    while (*p == ' ') ++p;
    bool neg = false;
    if (bSigned && *p == '-') {
        neg = true;
        ++p;
    }
    if (!std::isdigit(uint8_t(*p))) return 0;
    long v = 0;
    for (; std::isdigit(uint8_t(*p)); ++p) {
        v = v * 10 + (*p - '0');
        if (v > 65535) return 0;
    }
    if (*p) return 0;
    if (neg) v = -v;
    if (bSigned && (v < -32768 || v > 32767)) return 0;
    if (lpTranslated) *lpTranslated = TRUE;
    return UINT(uint16_t(v));
}

// A button's check goes through its window procedure; a window without one keeps the value.
void WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND h = GetDlgItem(hDlg, nIDButton);
    if (Window* w = findWindow(h)) {
        if (w->proc) SendMessage(h, BM_SETCHECK, uCheck, 0);
        else w->check = uCheck;
    }
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND h = GetDlgItem(hDlg, nIDButton);
    Window* w = findWindow(h);
    if (!w) return 0;
    return w->proc ? UINT(SendMessage(h, BM_GETCHECK, 0, 0)) : w->check;
}

void WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    for (HWND h : childrenOf(hDlg)) {
        Window* c = findWindow(h);
        if (c->id < nIDFirstButton || c->id > nIDLastButton) continue;
        UINT check = c->id == nIDCheckButton ? 1 : 0;
        if (c->proc) SendMessage(h, BM_SETCHECK, check, 0);
        else c->check = check;
    }
}

// A dialog's control takes the focus within its dialog, which tells both controls; other
// windows share one focus of their own.
HWND WINAPI SetFocus(HWND hWnd) {
    Window* w = findWindow(hWnd);
    if (w && w->fromTemplate) {
        Window* d = w->dialog ? nullptr : dialogOf(w->parent);
        if (!d) return 0;
        HWND prev = d->dialog->focus;
        setFocusIn(*d, hWnd);
        return prev;
    }
    HWND old = gTableFocus;
    if (!hWnd || w) gTableFocus = hWnd;
    return old;
}

HWND WINAPI GetFocus() {
    if (gModal.empty()) return IsWindow(gTableFocus) ? gTableFocus : 0;
    Window* d = dialogOf(gModal.back());
    return d ? d->dialog->focus : 0;
}

// A dialog's scroll bar control keeps its range and position (SB_CTL); another window has one
// bar of its own, whichever bar is named.
int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL) {
    Window* w = findWindow(hWnd);
    if (!w) return 0;
    int prev = w->scrollPos;
    if (w->fromTemplate) {
        if (nBar != SB_CTL || w->builtin != Builtin::ScrollBar) return 0;
        w->scrollPos = std::clamp(nPos, std::min(w->scrollMin, w->scrollMax), std::max(w->scrollMin, w->scrollMax));
    } else {
        w->scrollPos = nPos < w->scrollMin ? w->scrollMin : nPos > w->scrollMax ? w->scrollMax : nPos;
    }
    return prev;
}

int WINAPI GetScrollPos(HWND hWnd, int nBar) {
    Window* w = findWindow(hWnd);
    if (!w || (w->fromTemplate && (nBar != SB_CTL || w->builtin != Builtin::ScrollBar))) return 0;
    return w->scrollPos;
}

void WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL) {
    Window* w = findWindow(hWnd);
    if (!w) return;
    if (w->fromTemplate) {
        if (nBar != SB_CTL || w->builtin != Builtin::ScrollBar) return;
        w->scrollMin = nMinPos;
        w->scrollMax = nMaxPos;
        w->scrollPos = std::clamp(w->scrollPos, std::min(nMinPos, nMaxPos), std::max(nMinPos, nMaxPos));
    } else {
        w->scrollMin = nMinPos;
        w->scrollMax = nMaxPos;
        if (w->scrollPos < nMinPos) w->scrollPos = nMinPos;
        if (w->scrollPos > nMaxPos) w->scrollPos = nMaxPos;
    }
}

void WINAPI GetScrollRange(HWND hWnd, int nBar, int* lpMinPos, int* lpMaxPos) {
    Window* w = findWindow(hWnd);
    bool ok = w && (!w->fromTemplate || (nBar == SB_CTL && w->builtin == Builtin::ScrollBar));
    if (lpMinPos) *lpMinPos = ok ? w->scrollMin : 0;
    if (lpMaxPos) *lpMaxPos = ok ? w->scrollMax : 0;
}

// ---- The host side ------------------------------------------------------------------------------

namespace win16 {

DialogUser setDialogUser(DialogUser user) {
    DialogUser prev = std::move(gUser);
    gUser = std::move(user);
    return prev;
}

int dialogBoxFromTemplate(HINSTANCE hinst, const DIALOGRESOURCE* tmpl, HWND hwndOwner, DLGPROC dlgprc, LPARAM lParamInit) {
    return runDialog(hinst, tmpl, hwndOwner, dlgprc, lParamInit);
}

bool dialogEnded(HWND hDlg) {
    Window* d = dialogOf(hDlg);
    return !d || d->dialog->ended;
}

std::string dialogCaption(HWND hDlg) {
    Window* d = dialogOf(hDlg);
    return d ? d->text : std::string();
}

bool userPress(HWND hDlg, int id) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || !(codeOf(c->hwnd) & DLGC_BUTTON)) return false;
    SendMessage(c->hwnd, CTL_CLICK, 0, 0);
    return true;
}

bool userPickIndex(HWND hDlg, int id, int index) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || c->builtin != Builtin::ComboBox) return false;
    if (index < 0 || index >= int(SendMessage(c->hwnd, CB_GETCOUNT, 0, 0))) return false;
    SendMessage(c->hwnd, CTL_PICK, 0, LPARAM(index));
    return true;
}

bool userPick(HWND hDlg, int id, const std::string& entry) {
    Window* c = findControl(hDlg, id);
    if (!c || c->builtin != Builtin::ComboBox) return false;
    std::vector<std::string> entries;
    int n = int(SendMessage(c->hwnd, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        std::vector<char> buf(size_t(std::max<LRESULT>(0, SendMessage(c->hwnd, CB_GETLBTEXTLEN, WPARAM(i), 0))) + 1);
        SendMessage(c->hwnd, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf.data()));
        entries.emplace_back(buf.data());
    }
    int index = -1;
    for (size_t i = 0; i < entries.size() && index < 0; ++i)
        if (entries[i] == entry) index = int(i);
    for (size_t i = 0; i < entries.size() && index < 0; ++i)
        if (plain(entries[i]) == plain(entry)) index = int(i);
    return index >= 0 && userPickIndex(hDlg, id, index);
}

bool userScroll(HWND hDlg, int id, int code) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || c->builtin != Builtin::ScrollBar) return false;
    if (code < SB_LINEUP || code > SB_BOTTOM || code == SB_THUMBPOSITION || code == SB_THUMBTRACK) return false;
    SendMessage(c->hwnd, CTL_SCROLL, WPARAM(code), 0);
    return true;
}

bool userDrag(HWND hDlg, int id, int pos) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || c->builtin != Builtin::ScrollBar) return false;
    SendMessage(c->hwnd, CTL_DRAG, 0, LPARAM(pos));
    return true;
}

bool userFocus(HWND hDlg, int id) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || !canFocus(*c)) return false;
    setFocusIn(*d, c->hwnd);
    if (codeOf(c->hwnd) & DLGC_HASSETSEL) SendMessage(c->hwnd, CTL_SELECTALL, FALSE, 0);
    return true;
}

bool userType(HWND hDlg, int id, const std::string& text) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || c->builtin != Builtin::Edit) return false;
    DialogData& dd = *d->dialog;
    setFocusIn(*d, c->hwnd);
    if (dd.ended || dd.focus != c->hwnd) return true;
    SendMessage(c->hwnd, CTL_SELECTALL, TRUE, 0);   // clicked in and the old text selected: typing replaces it
    for (char ch : text) {
        if (dd.ended) return true;
        SendMessage(c->hwnd, WM_CHAR, WPARAM(uint8_t(ch)), 0);
    }
    if (dd.ended) return true;
    // Leaving the box: the focus goes on to the next control, as Tab moves it.
    HWND next = nextTab(*d, c->hwnd, false);
    if (!next || next == c->hwnd) next = 0;
    setFocusIn(*d, next);
    return true;
}

bool userEndSession(HWND hDlg) {
    Window* d;
    if (!usable(hDlg, d)) return false;
    d->dialog->proc(hDlg, WM_ENDSESSION, TRUE, 0);
    return true;
}

bool userKey(HWND hDlg, const std::string& typed) {
    Window* d;
    if (!usable(hDlg, d)) return false;
    Window* f = findWindow(d->dialog->focus);
    if (f && (!f->enabled || !f->visible)) f = nullptr;
    UINT code = f ? codeOf(f->hwnd) : 0;
    // A space typed is a character where the control takes characters and the space bar elsewhere.
    std::string key = typed == " " && !(code & DLGC_WANTCHARS) ? "Space" : typed;
    if (key.size() == 5 && key.compare(0, 4, "Alt-") == 0) return mnemonicKey(*d, key[4]);
    KeyMessage m = keyMessage(key);
    // A control that wants every key hears it before the dialog does (a combo box: Enter and Esc
    // close its dropped list).
    if (f && (code & DLGC_WANTALLKEYS) && m.msg && SendMessage(f->hwnd, m.msg, m.wParam, 0)) return true;
    if (key == "Tab" || key == "Shift-Tab") {
        HWND n = nextTab(*d, d->dialog->focus, key == "Shift-Tab");
        if (n) {
            setFocusIn(*d, n);
            if (codeOf(n) & DLGC_HASSETSEL) SendMessage(n, CTL_SELECTALL, FALSE, 0);
        }
        return true;
    }
    if (key == "Enter") {
        int id = defaultId(*d);
        Window* b = findControl(hDlg, id);
        if (b && !b->enabled) return true;
        command(*d, id);
        return true;
    }
    if (key == "Esc") {
        Window* b = findControl(hDlg, IDCANCEL);
        if (b && !b->enabled) return true;
        command(*d, IDCANCEL);
        return true;
    }
    if (f && !(code & DLGC_WANTALLKEYS) && m.msg && SendMessage(f->hwnd, m.msg, m.wParam, 0)) return true;
    if (f && (code & DLGC_BUTTON)) {
        if (key == "Left" || key == "Up") return groupArrow(*d, *f, false);
        if (key == "Right" || key == "Down") return groupArrow(*d, *f, true);
    }
    if (key.size() == 1 && std::isalnum(uint8_t(key[0]))) return mnemonicKey(*d, key[0]);
    return false;
}

bool userMouse(HWND hDlg, Mouse what, int x, int y) {
    Window* d;
    if (!usable(hDlg, d)) return false;
    UINT msg = what == Mouse::Down ? WM_LBUTTONDOWN : what == Mouse::Up ? WM_LBUTTONUP : WM_MOUSEMOVE;
    std::vector<HWND> children = childrenOf(hDlg);
    // A dropped list takes the mouse first: it lies over the controls below its combo box.
    for (HWND h : children)
        if (Window* c = findWindow(h); c && SendMessage(h, CTL_LISTMOUSE, msg, controlPoint(*c, x, y))) return true;
    if (what != Mouse::Down) {
        // The control the button went down on has the mouse until it goes up.
        HWND h = d->dialog->capture;
        if (what == Mouse::Up) d->dialog->capture = 0;
        if (Window* c = findWindow(h)) SendMessage(h, msg, 0, controlPoint(*c, x, y));
        return true;
    }
    // Mouse down: the control under it, last in the template order lying on top.
    Window* hit = nullptr;
    for (HWND h : children) {
        Window* c = findWindow(h);
        if (c && c->visible && SendMessage(h, WM_NCHITTEST, 0, controlPoint(*c, x, y)) == HTCLIENT) hit = c;
    }
    if (!hit || !hit->enabled) return true;
    d->dialog->capture = 0;
    SendMessage(hit->hwnd, WM_LBUTTONDOWN, 0, controlPoint(*hit, x, y));
    return true;
}

bool userMouseHeld(HWND hDlg) {
    Window* d;
    if (!usable(hDlg, d)) return false;
    HWND h = d->dialog->capture;
    return findWindow(h) && SendMessage(h, WM_TIMER, 0, 0) != 0;
}

namespace {

void readWindow(const Window& d, const Window& c, ControlState& s) {
    s = ControlState{};
    s.hwnd = c.hwnd;
    s.id = c.id;
    s.kind = reinterpret_cast<const char*>(SendMessage(c.hwnd, CTL_KIND, 0, 0));
    s.text = windowText(c.hwnd);
    s.enabled = c.enabled;
    s.visible = c.visible;
    s.focused = d.dialog->focus == c.hwnd;
    s.checked = int(c.check);
    s.selection = c.selection;
    s.entries = c.entries;
    s.pos = c.scrollPos;
    s.min = c.scrollMin;
    s.max = c.scrollMax;
    s.x = c.x;
    s.y = c.y;
    s.cx = c.cx;
    s.cy = c.cy;
    s.style = c.style;
}

} // namespace

bool userRead(HWND hDlg, int id, ControlState& s) {
    Window* c = findControl(hDlg, id);
    if (!c) return false;
    readWindow(*dialogOf(hDlg), *c, s);
    return true;
}

std::vector<ControlState> userReadAll(HWND hDlg) {
    std::vector<ControlState> all;
    Window* d = dialogOf(hDlg);
    if (!d) return all;
    for (HWND h : childrenOf(hDlg)) {
        if (Window* c = findWindow(h)) {
            all.emplace_back();
            readWindow(*d, *c, all.back());
        }
    }
    return all;
}

std::string describeControl(const ControlState& c) {
    std::string line = std::to_string(c.id) + " " + c.kind;
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    if (c.kind == "scrollbar") {
        line += " pos " + std::to_string(c.pos) + " range " + std::to_string(c.min) + "-" + std::to_string(c.max);
    } else if (c.kind == "combo") {
        line += " " + quoted(c.text) + " selection " + std::to_string(c.selection) + " of " + std::to_string(c.entries.size());
    } else {
        line += " " + quoted(c.text);
    }
    if (c.kind == "radio" || c.kind == "checkbox") line += c.checked ? " checked" : " unchecked";
    if (!c.enabled) line += " disabled";
    if (!c.visible) line += " hidden";
    if (c.focused) line += " focused";
    return line;
}

} // namespace win16
