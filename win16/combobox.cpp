// The COMBOBOX class: a drop-down list. Its field shows the selected entry; a click on it drops
// the list (CBN_DROPDOWN), a click on an entry selects it (CBN_SELCHANGE) and closes the list
// (CBN_CLOSEUP). Keys move the selection, a letter to the next entry that starts with it.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "win16/controls.h"
#include "win16/dialog_internal.h"
#include "win16/font.h"

namespace win16 {

// Keeps a drop-down list in a single Window: the entries, a parallel array of item data, the
// selection (-1 for none), the first visible row and the dropped flag. The control's rectangle
// covers field and list together, and the geometry helpers split it into a field, a list box and a
// scroll bar strip. The window procedure handles the field itself and passes keys, mouse events
// over the list and CB_ messages to separate helpers. User actions notify the parent, while the
// CB_ messages change the state silently.
int comboFieldHeight() { return kHeight + 7; }

// The rows that fit below the field, after two pixels for the list's border; at least one, however
// low the control is.
int comboListRows(const Window& c) {
    int h = c.rc.height() - comboFieldHeight() - 2;
    return std::max(1, h / kHeight);
}

// The box shrinks to its entries: two entries with room for eight give two rows, and an empty list
// still shows one. The strip of kScrollArrow pixels on the right is left out because listMouse
// treats it as the scroll bar.
Rect comboListRect(const Window& c) {
    int rows = std::min<int>(comboListRows(c), std::max<int>(1, int(c.entries.size())));
    Rect r;
    r.left = c.rc.left;
    r.right = c.rc.right - kScrollArrow;
    r.top = c.rc.top + comboFieldHeight() - 1;
    r.bottom = r.top + rows * kHeight + 2;
    return r;
}

namespace {

std::string selected(const Window& c) { return c.selection >= 0 ? c.entries[size_t(c.selection)] : ""; }

// The flag is cleared before the parent is told, so a handler finds the list already closed.
void close(Window& c) {
    c.dropped = false;
    notifyParent(c, CBN_CLOSEUP);
}

// A key: nonzero when the box took it.
LRESULT key(Window& c, UINT msg, WPARAM wParam) {
    int n = int(c.entries.size());
    int sel = c.selection;
    if ((msg == WM_SYSKEYDOWN && wParam == VK_DOWN) || (msg == WM_KEYDOWN && wParam == VK_F4)) {
        c.dropped = !c.dropped;
        notifyParent(c, c.dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
        return 1;
    }
    if (msg == WM_SYSKEYDOWN) return 0;
    // Taken only while the list is down, and the selection stays as it is. With the list closed
    // both keys fall through to the switch below and are reported as not taken.
    if (msg == WM_KEYDOWN && c.dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        close(c);
        return 1;
    }
    // Paging moves one entry less than the visible rows, so six rows give steps of five.
    int page = std::max(1, comboListRows(c) - 1);
    if (msg == WM_CHAR) {
        if (!std::isprint(uint8_t(wParam)) || wParam == ' ') return 0;
        // The next entry that starts with the letter.
        char want = char(std::tolower(uint8_t(wParam)));
        for (int k = 1; k <= n; ++k) {
            // The search starts after the selection and wraps, trying the selected entry last:
            // with five entries and entry 3 selected the order is 4, 0, 1, 2, 3. With no selection
            // it starts at 0.
            int i = (sel + k + n) % n;
            std::string t = dlg::plain(c.entries[size_t(i)]);
            if (!t.empty() && t[0] == want) {
                sel = i;
                break;
            }
        }
    } else {
        switch (wParam) {
        case VK_UP:
        case VK_LEFT: sel = sel < 0 ? 0 : std::max(0, sel - 1); break;
        case VK_DOWN:
        case VK_RIGHT: sel = sel < 0 ? 0 : std::min(n - 1, sel + 1); break;
        case VK_HOME: sel = 0; break;
        case VK_END: sel = n - 1; break;
        case VK_PRIOR: sel = std::max(0, sel - page); break;
        case VK_NEXT: sel = std::min(n - 1, sel + page); break;
        default: return 0;
        }
    }
    // In an empty list the steps above may have produced 0 or -1, so the key is swallowed before
    // that index is stored.
    if (n == 0) return 1;
    // A key that leaves the selection where it was, such as Up on the first entry, sends no
    // CBN_SELCHANGE.
    if (sel != c.selection) {
        c.selection = sel;
        if (c.dropped) {
            int rows = comboListRows(c);
            // Scrolls just far enough to show the selection: with six rows from entry 0, moving to
            // entry 6 makes entry 1 the top.
            if (sel < c.listTop) c.listTop = sel;
            if (sel >= c.listTop + rows) c.listTop = sel - rows + 1;
        }
        notifyParent(c, CBN_SELCHANGE);
    }
    return 1;
}

// The mouse over the dropped list or beside it: nonzero when the list took it.
LRESULT listMouse(Window& c, UINT msg, int x, int y) {
    if (!c.dropped) return 0;
    Rect lr = comboListRect(c);
    int rows = comboListRows(c);
    int n = int(c.entries.size());
    if (lr.contains(x, y)) {
        // The extra pixel is the list's top border.
        int i = c.listTop + (y - lr.top - 1) / kHeight;
        if (i < 0 || i >= n) return 1;
        c.listHot = i;
        if (msg == WM_LBUTTONUP || msg == WM_LBUTTONDOWN) {
            // A release picks an entry only if this control holds the capture, as it does after a
            // press on the field. One press can therefore open the list, drag to an entry and
            // select it.
            if (msg == WM_LBUTTONUP && dlg::captureOf(c) != c.hwnd) return 1;
            c.selection = i;
            c.dropped = false;
            dlg::releaseCapture(c);
            notifyParent(c, CBN_SELCHANGE);
            // The CBN_SELCHANGE handler may have ended the dialog, so CBN_CLOSEUP is sent only if
            // it is still running.
            if (!dlg::ended(c)) notifyParent(c, CBN_CLOSEUP);
        }
        return 1;
    }
    // Beside the list: its scroll arrows, else a click anywhere else closes it.
    Rect sb{lr.right, lr.top, lr.right + kScrollArrow, lr.bottom};
    if (n > rows && sb.contains(x, y)) {
        if (msg == WM_LBUTTONDOWN) {
            // The end arrows scroll by one row, the halves between them by a full page. The top
            // row stays within 0 and n - rows: with 20 entries and six rows, a page down from 12
            // stops at 14.
            if (y < sb.top + kScrollArrow) c.listTop = std::max(0, c.listTop - 1);
            else if (y >= sb.bottom - kScrollArrow) c.listTop = std::min(n - rows, c.listTop + 1);
            else if (y < sb.top + sb.height() / 2) c.listTop = std::max(0, c.listTop - rows);
            else c.listTop = std::min(n - rows, c.listTop + rows);
        }
        return 1;
    }
    if (msg == WM_LBUTTONDOWN && !c.rc.contains(x, y)) {
        close(c);
        return 1;
    }
    return 0;
}

LRESULT listMessage(Window& c, UINT msg, WPARAM wp, LPARAM lp) {
    auto str = reinterpret_cast<LPCSTR>(lp);
    int n = int(c.entries.size());
    // The index is a signed 16-bit value, so 0xFFFF arrives as -1.
    int i = int(int16_t(wp));
    switch (msg) {
    case CB_ADDSTRING:
        if (!str) return CB_ERR;
        c.entries.push_back(str);
        c.entryData.push_back(0);
        return n;
    case CB_INSERTSTRING:
        if (!str) return CB_ERR;
        // A negative index appends.
        if (i < 0) i = n;
        if (i > n) return CB_ERR;
        c.entries.insert(c.entries.begin() + i, str);
        c.entryData.insert(c.entryData.begin() + i, 0);
        // Keeps the same entry selected: with entry 2 selected, an insertion at 1 makes it entry
        // 3.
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
        // Copies the terminator too, so the caller's buffer needs one byte more than the length
        // returned.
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
            // The search begins after entry i and wraps round to it last; -1 begins at entry 0.
            int at = ((i < 0 ? -1 : i) + k) % n;
            std::string e = c.entries[size_t(at)];
            for (char& ch : e) ch = char(std::tolower(uint8_t(ch)));
            // Both sides are in lower case by now. Only CB_FINDSTRINGEXACT needs the whole entry
            // to match; the other two accept a prefix.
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

} // namespace

LRESULT comboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* c = findWindow(hwnd);
    if (!c) return 0;
    switch (msg) {
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DLGC_WANTARROWS;
    case WM_NCHITTEST: {
        Rect field = c->rc;
        // Only the field counts as a hit here; the mouse over the list comes in through
        // CTL_LISTMOUSE.
        field.bottom = field.top + comboFieldHeight();
        return field.contains(pointX(*c, lParam), pointY(*c, lParam)) ? HTCLIENT : HTNOWHERE;
    }
    case WM_SETTEXT: return CB_ERR;   // a drop-down list shows its selection
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPSTR>(lParam);
        if (!out || wParam == 0) return 0;
        std::string t = selected(*c);
        // The size in wParam includes the terminator: a buffer of 5 receives at most four
        // characters, and 4 is returned.
        size_t n = std::min(t.size(), size_t(wParam - 1));
        std::memcpy(out, t.data(), n);
        out[n] = 0;
        return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: return LRESULT(selected(*c).size());
    case WM_LBUTTONDOWN: {
        dlg::setCapture(*c);
        SetFocus(hwnd);
        if (dlg::ended(*c)) return 0;
        c->dropped = true;
        int rows = comboListRows(*c);
        int n = int(c->entries.size());
        // Opens with the selection near the middle where possible: entry 10 of 20 with four rows
        // puts entry 8 on top. No selection, or a list that fits whole, starts at 0.
        c->listTop = std::clamp(c->selection - rows / 2, 0, std::max(0, n - rows));
        c->listHot = c->selection;
        notifyParent(*c, CBN_DROPDOWN);
        return 0;
    }
    case CTL_LISTMOUSE: return listMouse(*c, UINT(wParam), pointX(*c, lParam), pointY(*c, lParam));
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR: return key(*c, msg, wParam);
    case CTL_PICK:
        // Picks an entry by index, sending the parent the same notifications as a pick by mouse
        // without setting the dropped flag.
        if (lParam < 0 || lParam >= LPARAM(c->entries.size())) return 0;
        SetFocus(hwnd);
        if (dlg::ended(*c)) return 0;
        notifyParent(*c, CBN_DROPDOWN);
        c->selection = int(lParam);
        notifyParent(*c, CBN_SELCHANGE);
        notifyParent(*c, CBN_CLOSEUP);
        return 1;
    case WM_SETFOCUS: notifyParent(*c, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS:
        // CBN_CLOSEUP goes out ahead of CBN_KILLFOCUS.
        if (c->dropped) close(*c);
        notifyParent(*c, CBN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        if (!wParam) c->dropped = false;
        return 0;
    case CTL_KIND: return reinterpret_cast<LRESULT>("combo");
    default:
        // The CB_ messages lie in the range from WM_USER up to the CTL_ ones.
        if (msg >= WM_USER && msg < CTL_CLICK) return listMessage(*c, msg, wParam, lParam);
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace win16
