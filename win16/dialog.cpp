// The dialog manager: dialogs and their controls as windows in one handle table, the messages
// between them and the dialog procedure, and the user's mouse and keyboard.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "win16/dialog_internal.h"
#include "win16/font.h"

namespace win16::dlg {

namespace {

std::map<HWND, Window> gWindows;
// Dialogs and controls take handles from their own range, apart from the other windows'.
constexpr HWND kFirstHandle = 0xC000;
HWND gLastHandle = kFirstHandle;
DialogUser gUser;
std::vector<HWND> gModal;   // open modal dialogs, innermost last

HWND newHandle() {
    // Handles are not reused while a window holds one; 0 is never a handle.
    do {
        gLastHandle = HWND(gLastHandle + 1);
        if (gLastHandle < kFirstHandle) gLastHandle = kFirstHandle;
    } while (gWindows.count(gLastHandle));
    return gLastHandle;
}

int mulDiv(int a, int b, int c) {
    long long p = (long long)a * b;
    return int(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

Kind kindOf(const char* cls, DWORD style) {
    std::string c = cls ? cls : "";
    for (char& ch : c) ch = char(std::toupper(uint8_t(ch)));
    if (c == "BUTTON") {
        switch (style & 0xF) {
        case BS_DEFPUSHBUTTON: return Kind::DefPushButton;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX: return Kind::CheckBox;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return Kind::RadioButton;
        case BS_GROUPBOX: return Kind::GroupBox;
        default: return Kind::PushButton;
        }
    }
    if (c == "EDIT") return Kind::Edit;
    if (c == "COMBOBOX") return Kind::Combo;
    if (c == "SCROLLBAR") return Kind::ScrollBar;
    return Kind::Static;
}

bool isButton(Kind k) {
    return k == Kind::PushButton || k == Kind::DefPushButton || k == Kind::RadioButton || k == Kind::CheckBox;
}
bool isPush(Kind k) { return k == Kind::PushButton || k == Kind::DefPushButton; }

LRESULT notify(Window& c, UINT code) {
    Window* d = find(c.parent);
    if (!d || d->kind != Kind::Dialog || !d->proc) return 0;
    return d->proc(d->hwnd, WM_COMMAND, WPARAM(c.id), MAKELPARAM(c.hwnd, WORD(code)));
}

void scrollNotify(Window& c, int code, int pos) {
    Window* d = find(c.parent);
    if (!d || !d->proc) return;
    d->proc(d->hwnd, WM_HSCROLL, WPARAM(code), MAKELPARAM(WORD(pos), c.hwnd));
}

int copyText(const std::string& s, LPSTR out, int max) {
    if (!out || max <= 0) return 0;
    int n = std::min<int>(int(s.size()), max - 1);
    std::memcpy(out, s.data(), size_t(n));
    out[n] = 0;
    return n;
}

// The radio buttons of c's group: from the control that starts the group to the next that does.
std::vector<Window*> groupOf(Window& c) {
    std::vector<Window*> group;
    Window* d = find(c.parent);
    if (!d) return group;
    auto& ch = d->children;
    auto it = std::find(ch.begin(), ch.end(), c.hwnd);
    if (it == ch.end()) return group;
    size_t i = size_t(it - ch.begin());
    size_t first = i;
    while (first > 0 && !(find(ch[first])->style & WS_GROUP)) --first;
    size_t last = i + 1;
    while (last < ch.size() && !(find(ch[last])->style & WS_GROUP)) ++last;
    for (size_t k = first; k < last; ++k) group.push_back(find(ch[k]));
    return group;
}

bool canFocus(const Window& c) {
    return c.enabled && c.visible && c.kind != Kind::Static && c.kind != Kind::GroupBox;
}

bool tabStop(const Window& c) { return canFocus(c) && (c.style & WS_TABSTOP); }

// The next (or previous) control that Tab reaches, after from.
HWND nextTab(Window& d, HWND from, bool backwards) {
    auto& ch = d.children;
    if (ch.empty()) return 0;
    int n = int(ch.size());
    int i = int(std::find(ch.begin(), ch.end(), from) - ch.begin());
    if (i >= n) i = backwards ? 0 : n - 1;
    for (int step = 1; step <= n; ++step) {
        int k = ((i + (backwards ? -step : step)) % n + n) % n;
        Window* c = find(ch[size_t(k)]);
        if (c && tabStop(*c)) {
            // A radio group is entered at its checked button.
            if (c->kind == Kind::RadioButton) {
                for (Window* g : groupOf(*c))
                    if (g->kind == Kind::RadioButton && g->check && canFocus(*g)) return g->hwnd;
            }
            return c->hwnd;
        }
    }
    return 0;
}

HWND firstTabStop(Window& d) {
    for (HWND h : d.children) {
        Window* c = find(h);
        if (c && tabStop(*c)) return h;
    }
    return 0;
}

void setFocusIn(Window& d, HWND to) {
    if (d.focus == to) return;
    HWND from = d.focus;
    d.focus = to;
    if (Window* old = find(from)) {
        old->pushed = false;
        if (old->kind == Kind::Combo) {
            if (old->dropped) {
                old->dropped = false;
                notify(*old, CBN_CLOSEUP);
            }
            notify(*old, CBN_KILLFOCUS);
        } else if (old->kind == Kind::Edit) {
            old->allSelected = false;
            notify(*old, EN_KILLFOCUS);
        }
    }
    if (d.ended || d.focus != to) return;
    if (Window* now = find(to)) {
        if (now->kind == Kind::Combo) notify(*now, CBN_SETFOCUS);
        else if (now->kind == Kind::Edit) notify(*now, EN_SETFOCUS);
    }
}

// The button Enter presses: the focused push button, else the default push button, else IDOK.
int defaultId(Window& d) {
    if (Window* f = find(d.focus); f && isPush(f->kind)) return f->id;
    for (HWND h : d.children)
        if (Window* c = find(h); c && c->kind == Kind::DefPushButton) return c->id;
    return IDOK;
}

bool usable(HWND hDlg, Window*& d) {
    d = find(hDlg);
    return d && d->kind == Kind::Dialog && !d->ended;
}

bool usableControl(HWND hDlg, int id, Window*& d, Window*& c) {
    if (!usable(hDlg, d)) return false;
    c = findControl(hDlg, id);
    return c && c->enabled && c->visible;
}

// A button clicked: focus, the auto behaviour, BN_CLICKED.
void click(Window& d, Window& c) {
    setFocusIn(d, c.hwnd);   // a button takes the focus when it is clicked
    if (d.ended) return;
    if (c.autoButton) {
        if (c.kind == Kind::RadioButton) {
            for (Window* g : groupOf(c))
                if (g->kind == Kind::RadioButton && g->autoButton) g->check = g == &c ? 1 : 0;
        } else if (c.kind == Kind::CheckBox) {
            c.check = c.check ? 0 : 1;
        }
    }
    notify(c, BN_CLICKED);
}

void pickEntry(Window& d, Window& c, int index) {
    setFocusIn(d, c.hwnd);
    if (d.ended) return;
    notify(c, CBN_DROPDOWN);
    c.selection = index;
    notify(c, CBN_SELCHANGE);
    notify(c, CBN_CLOSEUP);
}

void scrollBar(Window& d, Window& c, int code, int pos) {
    if (c.style & WS_TABSTOP) setFocusIn(d, c.hwnd);
    if (d.ended) return;
    scrollNotify(c, code, (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) ? pos : 0);
    if (!d.ended) scrollNotify(c, SB_ENDSCROLL, 0);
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
    auto& ch = d.children;
    size_t n = ch.size(), from = 0;
    for (size_t i = 0; i < n; ++i)
        if (ch[i] == d.focus) from = i + 1;
    for (size_t step = 0; step < n; ++step) {
        size_t i = (from + step) % n;
        Window* c = find(ch[i]);
        if (!c || !c->visible || mnemonic(c->text) != letter) continue;
        if (c->kind == Kind::Static && (c->style & SS_NOPREFIX)) continue;   // its '&' is a character
        if (c->kind == Kind::Static || c->kind == Kind::GroupBox) {
            for (size_t k = i + 1; k < n; ++k) {
                Window* next = find(ch[k]);
                if (next && canFocus(*next)) {
                    setFocusIn(d, next->hwnd);
                    if (next->kind == Kind::Edit) next->allSelected = true;
                    return true;
                }
            }
            continue;
        }
        if (!c->enabled) continue;
        if (isButton(c->kind)) {
            click(d, *c);
            return true;
        }
        setFocusIn(d, c->hwnd);
        return true;
    }
    return false;
}

void command(Window& d, int id) {
    Window* c = findControl(d.hwnd, id);
    d.proc(d.hwnd, WM_COMMAND, WPARAM(id), MAKELPARAM(c ? c->hwnd : 0, BN_CLICKED));
}

bool editKey(Window& d, Window& e, const std::string& key) {
    if (key.size() == 1 && std::isprint(uint8_t(key[0]))) {
        if (e.allSelected) e.text.clear();
        e.allSelected = false;
        if (int(e.text.size()) >= e.limit) return true;
        e.text += key;
        notify(e, EN_CHANGE);
        return true;
    }
    if (key == "Backspace") {
        if (e.allSelected) e.text.clear();
        else if (!e.text.empty()) e.text.pop_back();
        e.allSelected = false;
        notify(e, EN_CHANGE);
        return true;
    }
    if (key == "Del") {
        if (e.allSelected) {
            e.text.clear();
            e.allSelected = false;
            notify(e, EN_CHANGE);
        }
        return true;
    }
    if (key == "Left" || key == "Right" || key == "Home" || key == "End") {
        e.allSelected = false;
        return true;
    }
    return false;
}

bool comboKey(Window& d, Window& c, const std::string& key) {
    int n = int(c.entries.size());
    int sel = c.selection;
    if (key == "Alt-Down" || key == "F4") {
        c.dropped = !c.dropped;
        notify(c, c.dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
        return true;
    }
    if (c.dropped && (key == "Enter" || key == "Esc")) {
        c.dropped = false;
        notify(c, CBN_CLOSEUP);
        return true;
    }
    if (key == "Up" || key == "Left") sel = sel < 0 ? 0 : std::max(0, sel - 1);
    else if (key == "Down" || key == "Right") sel = sel < 0 ? 0 : std::min(n - 1, sel + 1);
    else if (key == "Home") sel = 0;
    else if (key == "End") sel = n - 1;
    else if (key == "PgUp") sel = std::max(0, sel - std::max(1, comboListRows(c) - 1));
    else if (key == "PgDn") sel = std::min(n - 1, sel + std::max(1, comboListRows(c) - 1));
    else if (key.size() == 1 && std::isprint(uint8_t(key[0])) && key[0] != ' ') {
        // The next entry that starts with the letter.
        char want = char(std::tolower(uint8_t(key[0])));
        for (int k = 1; k <= n; ++k) {
            int i = (sel + k + n) % n;
            std::string t = plain(c.entries[size_t(i)]);
            if (!t.empty() && t[0] == want) {
                sel = i;
                break;
            }
        }
    } else {
        return false;
    }
    if (n == 0) return true;
    if (sel != c.selection) {
        c.selection = sel;
        if (c.dropped) {
            int rows = comboListRows(c);
            if (sel < c.listTop) c.listTop = sel;
            if (sel >= c.listTop + rows) c.listTop = sel - rows + 1;
        }
        notify(c, CBN_SELCHANGE);
    }
    return true;
}

bool scrollKey(Window& d, Window& c, const std::string& key) {
    int code = -1;
    if (key == "Left" || key == "Up") code = SB_LINEUP;
    else if (key == "Right" || key == "Down") code = SB_LINEDOWN;
    else if (key == "PgUp") code = SB_PAGEUP;
    else if (key == "PgDn") code = SB_PAGEDOWN;
    else if (key == "Home") code = SB_TOP;
    else if (key == "End") code = SB_BOTTOM;
    if (code < 0) return false;
    scrollBar(d, c, code, 0);
    return true;
}

// Arrow keys in a group of buttons move to the next one; in a radio group they also check it.
bool groupArrow(Window& d, Window& c, bool forward) {
    std::vector<Window*> group = groupOf(c);
    int n = int(group.size());
    int i = int(std::find(group.begin(), group.end(), &c) - group.begin());
    for (int step = 1; step < n; ++step) {
        Window* g = group[size_t(((i + (forward ? step : -step)) % n + n) % n)];
        if (!canFocus(*g) || !isButton(g->kind)) continue;
        if (g->kind == Kind::RadioButton) click(d, *g);
        else setFocusIn(d, g->hwnd);
        return true;
    }
    return true;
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

bool owns(HWND h) { return gWindows.count(h) != 0; }

void resetDialogs() {
    gWindows.clear();
    gModal.clear();
}

Window* find(HWND h) {
    if (!h) return nullptr;
    auto it = gWindows.find(h);
    return it == gWindows.end() ? nullptr : &it->second;
}

Window* findControl(HWND hDlg, int id) {
    Window* d = find(hDlg);
    if (!d || d->kind != Kind::Dialog) return nullptr;
    for (HWND h : d->children)
        if (Window* c = find(h); c && c->id == id) return c;
    return nullptr;
}

int comboFieldHeight() { return kHeight + 7; }

int comboListRows(const Window& c) {
    int h = c.rc.height() - comboFieldHeight() - 2;
    return std::max(1, h / kHeight);
}

Rect comboListRect(const Window& c) {
    int rows = std::min<int>(comboListRows(c), std::max<int>(1, int(c.entries.size())));
    Rect r;
    r.left = c.rc.left;
    r.right = c.rc.right - kScrollArrow;
    r.top = c.rc.top + comboFieldHeight() - 1;
    r.bottom = r.top + rows * kHeight + 2;
    return r;
}

Rect thumbRect(const Window& c, int pos) {
    int arrow = std::min(kScrollArrow, c.rc.width() / 2);
    int track = c.rc.width() - 2 * arrow;
    int thumb = std::min(arrow, std::max(0, track));
    int span = c.maxPos - c.minPos;
    int off = span > 0 ? int((long long)(std::clamp(pos, c.minPos, c.maxPos) - c.minPos) * (track - thumb) / span) : 0;
    Rect r;
    r.left = c.rc.left + arrow + off;
    r.right = r.left + thumb;
    r.top = c.rc.top;
    r.bottom = c.rc.bottom;
    return r;
}

} // namespace win16::dlg

using namespace win16::dlg;

// ---- The Windows functions ----------------------------------------------------------------------

namespace {

int runDialog(HINSTANCE hInstance, const DIALOGRESOURCE* t, HWND hWndParent, DLGPROC proc, LPARAM param) {
    if (!t || !proc || (hWndParent && !find(hWndParent) && !IsWindow(hWndParent))) return -1;
    HWND hDlg = newHandle();
    Window& d = gWindows[hDlg];
    d.hwnd = hDlg;
    d.parent = hWndParent;
    d.kind = Kind::Dialog;
    d.style = t->style;
    d.text = t->caption ? t->caption : "";
    d.x = t->x;
    d.y = t->y;
    d.cx = t->cx;
    d.cy = t->cy;
    d.proc = proc;
    d.instance = hInstance;
    if ((t->style & DS_SETFONT) && t->faceName) {
        // The base units of the template's font: its average letter width and its height.
        d.faceName = t->faceName;
        d.pointSize = t->pointSize;
        d.baseX = win16::averageCharWidth();
        d.baseY = win16::kHeight;
    }
    d.clientW = mulDiv(t->cx, d.baseX, 4);
    d.clientH = mulDiv(t->cy, d.baseY, 8);
    for (UINT i = 0; i < t->controlCount && t->controls; ++i) {
        const CONTROLRESOURCE& it = t->controls[i];
        HWND h = newHandle();
        Window& c = gWindows[h];
        c.hwnd = h;
        c.parent = hDlg;
        c.style = it.style | WS_CHILD | WS_VISIBLE;   // implied by the template
        c.kind = kindOf(it.className, it.style);
        c.id = it.id;
        c.text = it.text ? it.text : "";
        c.x = it.x;
        c.y = it.y;
        c.cx = it.cx;
        c.cy = it.cy;
        c.rc.left = mulDiv(it.x, d.baseX, 4);
        c.rc.top = mulDiv(it.y, d.baseY, 8);
        c.rc.right = c.rc.left + mulDiv(it.cx, d.baseX, 4);
        c.rc.bottom = c.rc.top + mulDiv(it.cy, d.baseY, 8);
        c.enabled = !(it.style & WS_DISABLED);
        c.visible = true;
        c.autoButton = (it.style & 0xF) == BS_AUTORADIOBUTTON || (it.style & 0xF) == BS_AUTOCHECKBOX;
        if (c.kind == Kind::Combo) c.text.clear();   // a drop-down list shows its selected entry
        gWindows[hDlg].children.push_back(h);
    }
    Window* dp = find(hDlg);
    gModal.push_back(hDlg);
    HWND first = firstTabStop(*dp);
    if (proc(hDlg, WM_INITDIALOG, WPARAM(first), param) && !dp->ended && !dp->focus) setFocusIn(*dp, first);
    if (!dp->ended && gUser) {
        win16::DialogUser user = gUser;   // the user may be replaced while it plays
        user(hDlg);
    }
    if (!dp->ended) {
        // The user went away with the dialog open: close it as the close box does.
        command(*dp, IDCANCEL);
    }
    if (!dp->ended) {
        std::fprintf(stderr, "win16: dialog \"%s\" left open by its user; closed with 0\n", dp->text.c_str());
        dp->ended = true;
        dp->result = 0;
    }
    int result = dp->result;
    // Destroyed without telling the procedure of the focus that leaves: it has ended.
    for (HWND h : dp->children) gWindows.erase(h);
    gWindows.erase(hDlg);
    gModal.pop_back();
    return result;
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
    Window* d = find(hDlg);
    if (!d || d->kind != Kind::Dialog) return;
    if (!d->ended) {
        d->ended = true;
        d->result = nResult;
    }
}

namespace {

LRESULT controlMessage(Window& c, UINT msg, WPARAM wp, LPARAM lp) {
    auto str = reinterpret_cast<LPCSTR>(lp);
    switch (msg) {
    case WM_SETTEXT:
        if (c.kind == Kind::Combo) return CB_ERR;   // a drop-down list shows its selection
        c.text = str ? str : "";
        if (c.kind == Kind::Edit && int(c.text.size()) > c.limit) c.text.resize(size_t(c.limit));
        c.allSelected = false;
        return TRUE;
    case WM_GETTEXT: {
        std::string t = c.text;
        if (c.kind == Kind::Combo) t = c.selection >= 0 ? c.entries[size_t(c.selection)] : "";
        return copyText(t, reinterpret_cast<LPSTR>(lp), int(wp));
    }
    case WM_GETTEXTLENGTH:
        if (c.kind == Kind::Combo) return c.selection >= 0 ? LRESULT(c.entries[size_t(c.selection)].size()) : 0;
        return LRESULT(c.text.size());
    default: break;
    }
    if (isButton(c.kind) || c.kind == Kind::GroupBox) {
        switch (msg) {
        case BM_GETCHECK: return (c.kind == Kind::RadioButton || c.kind == Kind::CheckBox) ? c.check : 0;
        case BM_SETCHECK:
            if (c.kind == Kind::RadioButton || c.kind == Kind::CheckBox) c.check = wp ? 1 : 0;
            return 0;
        case BM_GETSTATE: {
            Window* d = find(c.parent);
            return LRESULT(c.check | (c.pushed ? 4 : 0) | (d && d->focus == c.hwnd ? 8 : 0));
        }
        case BM_SETSTATE: c.pushed = wp != 0; return 0;
        default: return 0;
        }
    }
    if (c.kind == Kind::Edit) {
        switch (msg) {
        case EM_GETSEL: return c.allSelected ? MAKELPARAM(0, WORD(c.text.size())) : MAKELPARAM(WORD(c.text.size()), WORD(c.text.size()));
        case EM_SETSEL: c.allSelected = LOWORD(lp) == 0 && (HIWORD(lp) >= c.text.size() || HIWORD(lp) == 0xFFFF) && !c.text.empty(); return TRUE;
        case EM_LIMITTEXT: c.limit = wp ? int(wp) : 30000; return 0;
        default: return 0;
        }
    }
    if (c.kind == Kind::Combo) {
        int n = int(c.entries.size());
        int i = int(int16_t(wp));
        switch (msg) {
        case CB_ADDSTRING:
            if (!str) return CB_ERR;
            c.entries.push_back(str);
            c.entryData.push_back(0);
            return n;
        case CB_INSERTSTRING:
            if (!str) return CB_ERR;
            if (i < 0) i = n;
            if (i > n) return CB_ERR;
            c.entries.insert(c.entries.begin() + i, str);
            c.entryData.insert(c.entryData.begin() + i, 0);
            if (c.selection >= i) ++c.selection;
            return i;
        case CB_DELETESTRING:
            if (i < 0 || i >= n) return CB_ERR;
            c.entries.erase(c.entries.begin() + i);
            c.entryData.erase(c.entryData.begin() + i);
            if (c.selection == i) c.selection = -1;
            else if (c.selection > i) --c.selection;
            return n - 1;
        case CB_GETCOUNT: return n;
        case CB_GETCURSEL: return c.selection >= 0 ? c.selection : CB_ERR;
        case CB_SETCURSEL:
            if (i < 0 || i >= n) {
                c.selection = -1;
                return CB_ERR;
            }
            c.selection = i;
            return i;
        case CB_GETLBTEXT:
            if (i < 0 || i >= n || !lp) return CB_ERR;
            std::memcpy(reinterpret_cast<LPSTR>(lp), c.entries[size_t(i)].c_str(), c.entries[size_t(i)].size() + 1);
            return LRESULT(c.entries[size_t(i)].size());
        case CB_GETLBTEXTLEN:
            if (i < 0 || i >= n) return CB_ERR;
            return LRESULT(c.entries[size_t(i)].size());
        case CB_RESETCONTENT:
            c.entries.clear();
            c.entryData.clear();
            c.selection = -1;
            c.listTop = 0;
            return TRUE;
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
        case CB_SELECTSTRING: {
            if (!str || n == 0) return CB_ERR;
            std::string want = str;
            for (char& ch : want) ch = char(std::tolower(uint8_t(ch)));
            for (int k = 1; k <= n; ++k) {
                int at = ((i < 0 ? -1 : i) + k) % n;
                std::string e = c.entries[size_t(at)];
                for (char& ch : e) ch = char(std::tolower(uint8_t(ch)));
                bool hit = msg == CB_FINDSTRINGEXACT ? e == want : e.compare(0, want.size(), want) == 0;
                if (hit) {
                    if (msg == CB_SELECTSTRING) c.selection = at;
                    return at;
                }
            }
            return CB_ERR;
        }
        case CB_GETITEMDATA:
            if (i < 0 || i >= n) return CB_ERR;
            return c.entryData[size_t(i)];
        case CB_SETITEMDATA:
            if (i < 0 || i >= n) return CB_ERR;
            c.entryData[size_t(i)] = lp;
            return TRUE;
        case CB_SHOWDROPDOWN: c.dropped = wp != 0; return TRUE;
        case CB_GETDROPPEDSTATE: return c.dropped ? TRUE : FALSE;
        default: return 0;
        }
    }
    return 0;
}

} // namespace

LRESULT win16::dlg::sendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = find(hWnd);
    if (!w) return 0;
    if (w->kind != Kind::Dialog) return controlMessage(*w, message, wParam, lParam);
    LRESULT r = w->proc ? w->proc(hWnd, message, wParam, lParam) : 0;
    if (r) return r;
    // What the dialog manager does for a message the procedure left alone.
    w = find(hWnd);
    if (!w) return 0;
    switch (message) {
    case WM_SETTEXT: w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : ""; return TRUE;
    case WM_GETTEXT: return copyText(w->text, reinterpret_cast<LPSTR>(lParam), int(wParam));
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    case WM_CLOSE: command(*w, IDCANCEL); return 0;
    default: return 0;
    }
}

LRESULT WINAPI SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!owns(hDlg)) return win16::tableSendDlgItemMessage(hDlg, nIDDlgItem, message, wParam, lParam);
    Window* c = findControl(hDlg, nIDDlgItem);
    return c ? SendMessage(c->hwnd, message, wParam, lParam) : 0;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    if (!owns(hDlg)) return win16::tableGetDlgItem(hDlg, nIDDlgItem);
    Window* c = findControl(hDlg, nIDDlgItem);
    return c ? c->hwnd : 0;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    if (!owns(hWnd)) return win16::tableGetDlgCtrlID(hWnd);
    Window* w = find(hWnd);
    return w && w->kind != Kind::Dialog ? w->id : 0;
}

BOOL win16::dlg::isWindow(HWND hWnd) { return find(hWnd) ? TRUE : FALSE; }

HWND win16::dlg::getParent(HWND hWnd) {
    Window* w = find(hWnd);
    return w ? w->parent : 0;
}

void win16::dlg::setWindowText(HWND hWnd, LPCSTR lpString) { SendMessage(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)); }

int win16::dlg::getWindowText(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    lpString[0] = 0;
    return int(SendMessage(hWnd, WM_GETTEXT, WPARAM(std::min(nMaxCount, 0xFFFF)), reinterpret_cast<LPARAM>(lpString)));
}

int win16::dlg::getWindowTextLength(HWND hWnd) { return int(SendMessage(hWnd, WM_GETTEXTLENGTH, 0, 0)); }

void WINAPI SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    if (!owns(hDlg)) return win16::tableSetDlgItemText(hDlg, nIDDlgItem, lpString);
    win16::dlg::setWindowText(GetDlgItem(hDlg, nIDDlgItem), lpString);
}

int WINAPI GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int nMaxCount) {
    if (!owns(hDlg)) return win16::tableGetDlgItemText(hDlg, nIDDlgItem, lpString, nMaxCount);
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    if (!h) {
        if (lpString && nMaxCount > 0) lpString[0] = 0;
        return 0;
    }
    return GetWindowText(h, lpString, nMaxCount);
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

void WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    if (!owns(hDlg)) return win16::tableCheckDlgButton(hDlg, nIDButton, uCheck);
    SendDlgItemMessage(hDlg, nIDButton, BM_SETCHECK, WPARAM(uCheck), 0);
}

void WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    if (!owns(hDlg)) return win16::tableCheckRadioButton(hDlg, nIDFirstButton, nIDLastButton, nIDCheckButton);
    Window* d = find(hDlg);
    if (!d || d->kind != Kind::Dialog) return;
    for (HWND h : d->children) {
        Window* c = find(h);
        if (c && c->id >= nIDFirstButton && c->id <= nIDLastButton) SendMessage(h, BM_SETCHECK, c->id == nIDCheckButton ? 1 : 0, 0);
    }
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    if (!owns(hDlg)) return win16::tableIsDlgButtonChecked(hDlg, nIDButton);
    return UINT(SendDlgItemMessage(hDlg, nIDButton, BM_GETCHECK, 0, 0));
}

BOOL win16::dlg::enableWindow(HWND hWnd, BOOL bEnable) {
    Window* w = find(hWnd);
    if (!w) return FALSE;
    BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    w->enabled = bEnable != 0;
    if (!w->enabled) {
        w->pushed = false;
        w->dropped = false;
        w->tracking = false;
    }
    return wasDisabled;
}

BOOL win16::dlg::isWindowEnabled(HWND hWnd) {
    Window* w = find(hWnd);
    return w && w->enabled ? TRUE : FALSE;
}

HWND WINAPI SetFocus(HWND hWnd) {
    if (!owns(hWnd)) return win16::tableSetFocus(hWnd);
    Window* w = find(hWnd);
    if (!w || w->kind == Kind::Dialog) return 0;
    Window* d = find(w->parent);
    if (!d) return 0;
    HWND prev = d->focus;
    setFocusIn(*d, hWnd);
    return prev;
}

HWND WINAPI GetFocus() {
    if (gModal.empty()) return win16::tableGetFocus();
    Window* d = find(gModal.back());
    return d ? d->focus : 0;
}

int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw) {
    if (!owns(hWnd)) return win16::tableSetScrollPos(hWnd, nBar, nPos, bRedraw);
    Window* w = find(hWnd);
    if (!w || nBar != SB_CTL || w->kind != Kind::ScrollBar) return 0;
    int prev = w->pos;
    w->pos = std::clamp(nPos, std::min(w->minPos, w->maxPos), std::max(w->minPos, w->maxPos));
    return prev;
}

int WINAPI GetScrollPos(HWND hWnd, int nBar) {
    if (!owns(hWnd)) return win16::tableGetScrollPos(hWnd, nBar);
    Window* w = find(hWnd);
    if (!w || nBar != SB_CTL || w->kind != Kind::ScrollBar) return 0;
    return w->pos;
}

void WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw) {
    if (!owns(hWnd)) return win16::tableSetScrollRange(hWnd, nBar, nMinPos, nMaxPos, bRedraw);
    Window* w = find(hWnd);
    if (!w || nBar != SB_CTL || w->kind != Kind::ScrollBar) return;
    w->minPos = nMinPos;
    w->maxPos = nMaxPos;
    w->pos = std::clamp(w->pos, std::min(nMinPos, nMaxPos), std::max(nMinPos, nMaxPos));
}

void WINAPI GetScrollRange(HWND hWnd, int nBar, int* lpMinPos, int* lpMaxPos) {
    if (!owns(hWnd)) return win16::tableGetScrollRange(hWnd, nBar, lpMinPos, lpMaxPos);
    Window* w = find(hWnd);
    bool ok = w && nBar == SB_CTL && w->kind == Kind::ScrollBar;
    if (lpMinPos) *lpMinPos = ok ? w->minPos : 0;
    if (lpMaxPos) *lpMaxPos = ok ? w->maxPos : 0;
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
    Window* d = find(hDlg);
    return !d || d->kind != Kind::Dialog || d->ended;
}

std::string dialogCaption(HWND hDlg) {
    Window* d = find(hDlg);
    return d && d->kind == Kind::Dialog ? d->text : std::string();
}

bool userPress(HWND hDlg, int id) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || !isButton(c->kind)) return false;
    click(*d, *c);
    return true;
}

bool userPickIndex(HWND hDlg, int id, int index) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || c->kind != Kind::Combo) return false;
    if (index < 0 || index >= int(c->entries.size())) return false;
    pickEntry(*d, *c, index);
    return true;
}

bool userPick(HWND hDlg, int id, const std::string& entry) {
    Window* c = findControl(hDlg, id);
    if (!c || c->kind != Kind::Combo) return false;
    int index = -1;
    for (size_t i = 0; i < c->entries.size() && index < 0; ++i)
        if (c->entries[i] == entry) index = int(i);
    for (size_t i = 0; i < c->entries.size() && index < 0; ++i)
        if (dlg::plain(c->entries[i]) == dlg::plain(entry)) index = int(i);
    return index >= 0 && userPickIndex(hDlg, id, index);
}

bool userScroll(HWND hDlg, int id, int code) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || c->kind != Kind::ScrollBar) return false;
    if (code < SB_LINEUP || code > SB_BOTTOM || code == SB_THUMBPOSITION || code == SB_THUMBTRACK) return false;
    scrollBar(*d, *c, code, 0);
    return true;
}

bool userDrag(HWND hDlg, int id, int pos) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || c->kind != Kind::ScrollBar) return false;
    pos = std::clamp(pos, std::min(c->minPos, c->maxPos), std::max(c->minPos, c->maxPos));
    if (c->style & WS_TABSTOP) setFocusIn(*d, c->hwnd);
    if (d->ended) return true;
    scrollNotify(*c, SB_THUMBTRACK, pos);
    if (!d->ended) scrollNotify(*c, SB_THUMBPOSITION, pos);
    if (!d->ended) scrollNotify(*c, SB_ENDSCROLL, 0);
    return true;
}

bool userFocus(HWND hDlg, int id) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || !canFocus(*c)) return false;
    setFocusIn(*d, c->hwnd);
    if (c->kind == Kind::Edit) c->allSelected = !c->text.empty();
    return true;
}

bool userType(HWND hDlg, int id, const std::string& text) {
    Window *d, *c;
    if (!usableControl(hDlg, id, d, c) || c->kind != Kind::Edit) return false;
    setFocusIn(*d, c->hwnd);
    if (d->ended || d->focus != c->hwnd) return true;
    c->allSelected = true;   // clicked in and the old text selected: typing replaces it
    for (char ch : text) {
        if (d->ended) return true;
        editKey(*d, *c, std::string(1, ch));
    }
    if (d->ended) return true;
    // Leaving the box: the focus goes on to the next control, as Tab moves it.
    HWND next = nextTab(*d, c->hwnd, false);
    if (!next || next == c->hwnd) next = 0;
    setFocusIn(*d, next);
    return true;
}

bool userEndSession(HWND hDlg) {
    Window* d;
    if (!usable(hDlg, d)) return false;
    d->proc(hDlg, WM_ENDSESSION, TRUE, 0);
    return true;
}

bool userKey(HWND hDlg, const std::string& typed) {
    Window* d;
    if (!usable(hDlg, d)) return false;
    Window* f = find(d->focus);
    if (f && (!f->enabled || !f->visible)) f = nullptr;
    // A space typed is a character in an edit box and the space bar elsewhere.
    std::string key = typed == " " && !(f && f->kind == Kind::Edit) ? "Space" : typed;
    if (key.size() > 4 && key.compare(0, 4, "Alt-") == 0 && key.size() == 5) return mnemonicKey(*d, key[4]);
    if (f && f->kind == Kind::Combo && comboKey(*d, *f, key)) return true;
    if (key == "Tab" || key == "Shift-Tab") {
        HWND n = nextTab(*d, d->focus, key == "Shift-Tab");
        if (n) {
            setFocusIn(*d, n);
            if (Window* e = find(n); e && e->kind == Kind::Edit) e->allSelected = !e->text.empty();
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
    if (f && f->kind == Kind::Edit && editKey(*d, *f, key)) return true;
    if (f && f->kind == Kind::ScrollBar && scrollKey(*d, *f, key)) return true;
    if (f && isButton(f->kind)) {
        if (key == "Space") {
            click(*d, *f);
            return true;
        }
        if (key == "Left" || key == "Up") return groupArrow(*d, *f, false);
        if (key == "Right" || key == "Down") return groupArrow(*d, *f, true);
    }
    if (key.size() == 1 && std::isalnum(uint8_t(key[0]))) return mnemonicKey(*d, key[0]);
    return false;
}

bool userMouse(HWND hDlg, Mouse what, int x, int y) {
    Window* d;
    if (!usable(hDlg, d)) return false;
    // A dropped list takes the mouse first: it lies over the controls below its combo box.
    for (HWND h : d->children) {
        Window* c = find(h);
        if (!c || c->kind != Kind::Combo || !c->dropped) continue;
        Rect lr = comboListRect(*c);
        int rows = comboListRows(*c);
        int n = int(c->entries.size());
        if (lr.contains(x, y)) {
            int i = c->listTop + (y - lr.top - 1) / kHeight;
            if (i < 0 || i >= n) return true;
            c->listHot = i;
            if (what == Mouse::Up || what == Mouse::Down) {
                if (what == Mouse::Up && d->mouseCapture != c->hwnd) return true;
                c->selection = i;
                c->dropped = false;
                d->mouseCapture = 0;
                notify(*c, CBN_SELCHANGE);
                if (!d->ended) notify(*c, CBN_CLOSEUP);
            }
            return true;
        }
        // Beside the list: its scroll arrows, else a click anywhere else closes it.
        Rect sb{lr.right, lr.top, lr.right + kScrollArrow, lr.bottom};
        if (n > rows && sb.contains(x, y)) {
            if (what == Mouse::Down) {
                if (y < sb.top + kScrollArrow) c->listTop = std::max(0, c->listTop - 1);
                else if (y >= sb.bottom - kScrollArrow) c->listTop = std::min(n - rows, c->listTop + 1);
                else if (y < sb.top + sb.height() / 2) c->listTop = std::max(0, c->listTop - rows);
                else c->listTop = std::min(n - rows, c->listTop + rows);
            }
            return true;
        }
        if (what == Mouse::Down && !c->rc.contains(x, y)) {
            c->dropped = false;
            notify(*c, CBN_CLOSEUP);
            return true;
        }
    }
    if (what == Mouse::Move) {
        Window* c = find(d->mouseCapture);
        if (!c) return true;
        if (c->kind == Kind::ScrollBar && c->tracking) {
            int arrow = std::min(kScrollArrow, c->rc.width() / 2);
            int track = c->rc.width() - 2 * arrow;
            int thumb = std::min(arrow, std::max(0, track));
            int span = c->maxPos - c->minPos;
            int off = x - c->grabOffset - (c->rc.left + arrow);
            int pos = track > thumb ? c->minPos + int(((long long)off * span + (track - thumb) / 2) / (track - thumb)) : c->minPos;
            pos = std::clamp(pos, std::min(c->minPos, c->maxPos), std::max(c->minPos, c->maxPos));
            if (pos != c->trackPos) {
                c->trackPos = pos;
                scrollNotify(*c, SB_THUMBTRACK, pos);
            }
        } else if (isButton(c->kind)) {
            c->pushed = c->rc.contains(x, y);
        }
        return true;
    }
    if (what == Mouse::Up) {
        Window* c = find(d->mouseCapture);
        d->mouseCapture = 0;
        if (!c) return true;
        if (c->kind == Kind::ScrollBar) {
            c->holdCode = -1;
            if (c->tracking) {
                c->tracking = false;
                scrollNotify(*c, SB_THUMBPOSITION, c->trackPos);
            }
            if (!d->ended) scrollNotify(*c, SB_ENDSCROLL, 0);
        } else if (isButton(c->kind)) {
            bool inside = c->rc.contains(x, y);
            c->pushed = false;
            if (inside && c->enabled) click(*d, *c);
        }
        return true;
    }
    // Mouse down: the control under it, last in the template order lying on top.
    Window* hit = nullptr;
    for (HWND h : d->children) {
        Window* c = find(h);
        if (!c || !c->visible || c->kind == Kind::Static || c->kind == Kind::GroupBox) continue;
        Rect r = c->rc;
        if (c->kind == Kind::Combo) r.bottom = r.top + comboFieldHeight();
        if (r.contains(x, y)) hit = c;
    }
    if (!hit || !hit->enabled) return true;
    d->mouseCapture = hit->hwnd;
    if (isButton(hit->kind)) {
        hit->pushed = true;
        if (isPush(hit->kind) || hit->style & WS_TABSTOP) setFocusIn(*d, hit->hwnd);
        return true;
    }
    if (hit->kind == Kind::Edit) {
        setFocusIn(*d, hit->hwnd);
        hit->allSelected = false;
        d->mouseCapture = 0;
        return true;
    }
    if (hit->kind == Kind::Combo) {
        setFocusIn(*d, hit->hwnd);
        if (d->ended) return true;
        hit->dropped = true;
        int rows = comboListRows(*hit);
        int n = int(hit->entries.size());
        hit->listTop = std::clamp(hit->selection - rows / 2, 0, std::max(0, n - rows));
        hit->listHot = hit->selection;
        notify(*hit, CBN_DROPDOWN);
        return true;
    }
    if (hit->kind == Kind::ScrollBar) {
        if (hit->style & WS_TABSTOP) setFocusIn(*d, hit->hwnd);
        if (d->ended) return true;
        int arrow = std::min(kScrollArrow, hit->rc.width() / 2);
        Rect th = thumbRect(*hit, hit->pos);
        hit->holdCode = -1;
        hit->holdPasses = 0;
        if (x < hit->rc.left + arrow) hit->holdCode = SB_LINEUP;
        else if (x >= hit->rc.right - arrow) hit->holdCode = SB_LINEDOWN;
        else if (x < th.left) hit->holdCode = SB_PAGEUP;
        else if (x >= th.right) hit->holdCode = SB_PAGEDOWN;
        if (hit->holdCode >= 0) {
            scrollNotify(*hit, hit->holdCode, 0);
        } else {
            hit->tracking = true;
            hit->trackPos = hit->pos;
            hit->grabOffset = x - th.left;
        }
        return true;
    }
    return true;
}

namespace {

void readWindow(const Window& d, const Window& c, ControlState& s) {
    s = ControlState{};
    s.hwnd = c.hwnd;
    s.id = c.id;
    switch (c.kind) {
    case Kind::PushButton: s.kind = "button"; break;
    case Kind::DefPushButton: s.kind = "defbutton"; break;
    case Kind::RadioButton: s.kind = "radio"; break;
    case Kind::CheckBox: s.kind = "checkbox"; break;
    case Kind::GroupBox: s.kind = "group"; break;
    case Kind::Edit: s.kind = "edit"; break;
    case Kind::Combo: s.kind = "combo"; break;
    case Kind::ScrollBar: s.kind = "scrollbar"; break;
    default: s.kind = "text"; break;
    }
    s.text = c.kind == Kind::Combo ? (c.selection >= 0 ? c.entries[size_t(c.selection)] : "") : c.text;
    s.enabled = c.enabled;
    s.visible = c.visible;
    s.focused = d.focus == c.hwnd;
    s.checked = int(c.check);
    s.selection = c.selection;
    s.entries = c.entries;
    s.pos = c.pos;
    s.min = c.minPos;
    s.max = c.maxPos;
    s.x = c.x;
    s.y = c.y;
    s.cx = c.cx;
    s.cy = c.cy;
    s.style = c.style;
}

} // namespace

bool userMouseHeld(HWND hDlg) {
    Window* d;
    if (!usable(hDlg, d)) return false;
    Window* c = find(d->mouseCapture);
    if (!c || c->kind != Kind::ScrollBar || c->holdCode < 0 || !c->enabled) return false;
    // After a pause the arrow or the shaft repeats, as long as the button is held.
    ++c->holdPasses;
    if (c->holdPasses >= kRepeatDelay && (c->holdPasses - kRepeatDelay) % kRepeatEvery == 0) scrollNotify(*c, c->holdCode, 0);
    return true;
}

bool userRead(HWND hDlg, int id, ControlState& s) {
    Window* c = findControl(hDlg, id);
    if (!c) return false;
    readWindow(*find(hDlg), *c, s);
    return true;
}

std::vector<ControlState> userReadAll(HWND hDlg) {
    std::vector<ControlState> all;
    Window* d = find(hDlg);
    if (!d || d->kind != Kind::Dialog) return all;
    for (HWND h : d->children) {
        if (Window* c = find(h)) {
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
