// The dialog functions for windows of the window table that are not the dialog manager's (a
// window made with CreateWindow and its children): the dialog manager passes those here.
#include <string>

#include "win16/internal.h"
#include "win16/resource.h"


namespace win16 {

// Finds a control by scanning its parent's children for the id, the first match winning, and
// builds the text, message and check functions on that lookup. An id without a match becomes
// handle 0, which the text and message functions pass on as it is. The scroll functions work
// straight on the window's own fields, and the focus is one handle shared by all windows here.
HWND tableGetDlgItem(HWND hwndDlg, int idControl) {
    for (HWND h : childrenOf(hwndDlg))
        if (findWindow(h)->id == idControl) return h;
    return 0;
}

int tableGetDlgCtrlID(HWND hwndCtl) {
    Window* w = findWindow(hwndCtl);
    return w ? w->id : 0;
}

void tableSetDlgItemText(HWND hwndDlg, int idControl, LPCSTR lpsz) { SetWindowText(tableGetDlgItem(hwndDlg, idControl), lpsz); }

int tableGetDlgItemText(HWND hwndDlg, int idControl, LPSTR lpsz, int cbMax) {
    return GetWindowText(tableGetDlgItem(hwndDlg, idControl), lpsz, cbMax);
}

LRESULT tableSendDlgItemMessage(HWND hwndDlg, int idControl, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return SendMessage(tableGetDlgItem(hwndDlg, idControl), uMsg, wParam, lParam);
}

// A window with a procedure gets the check as a message; only one without has its field written.
// tableIsDlgButtonChecked has to choose the same way to read back what was set here.
void tableCheckDlgButton(HWND hwndDlg, int idButton, UINT uCheck) {
    HWND h = tableGetDlgItem(hwndDlg, idButton);
    if (Window* w = findWindow(h)) {
        if (w->proc) SendMessage(h, BM_SETCHECK, uCheck, 0);
        else w->check = uCheck;
    }
}

UINT tableIsDlgButtonChecked(HWND hwndDlg, int idButton) {
    HWND h = tableGetDlgItem(hwndDlg, idButton);
    Window* w = findWindow(h);
    if (!w) return 0;
    return w->proc ? UINT(SendMessage(h, BM_GETCHECK, 0, 0)) : w->check;
}

void tableCheckRadioButton(HWND hwndDlg, int idFirstButton, int idLastButton, int idCheckButton) {
    // With ids 10 to 12 and 11 chosen, 10 and 12 are cleared and 11 is set; ids without a window
    // are skipped.
    for (int id = idFirstButton; id <= idLastButton; ++id) tableCheckDlgButton(hwndDlg, id, id == idCheckButton);
}

static HWND tableFocus = 0;

HWND tableSetFocus(HWND hwnd) {
    HWND old = tableFocus;
    // Zero clears the focus, while a handle that is no window leaves it unchanged.
    if (!hwnd || IsWindow(hwnd)) tableFocus = hwnd;
    return old;
}

// The stored handle can outlive its window, so it is tested at each read.
HWND tableGetFocus() { return IsWindow(tableFocus) ? tableFocus : 0; }

int tableSetScrollPos(HWND hwnd, int, int nPos, BOOL) {
    Window* w = findWindow(hwnd);
    if (!w) return 0;
    int old = w->scrollPos;
    // In a range of 0 to 10, 15 is stored as 10 and -3 as 0.
    w->scrollPos = nPos < w->scrollMin ? w->scrollMin : nPos > w->scrollMax ? w->scrollMax : nPos;
    return old;
}

int tableGetScrollPos(HWND hwnd, int) {
    Window* w = findWindow(hwnd);
    return w ? w->scrollPos : 0;
}

void tableSetScrollRange(HWND hwnd, int, int nMin, int nMax, BOOL) {
    Window* w = findWindow(hwnd);
    if (!w) return;
    w->scrollMin = nMin;
    w->scrollMax = nMax;
    // Narrowing 0..100 to 0..50 moves a position of 80 to 50.
    if (w->scrollPos < nMin) w->scrollPos = nMin;
    if (w->scrollPos > nMax) w->scrollPos = nMax;
}

void tableGetScrollRange(HWND hwnd, int, int* lpnMinPos, int* lpnMaxPos) {
    Window* w = findWindow(hwnd);
    if (lpnMinPos) *lpnMinPos = w ? w->scrollMin : 0;
    if (lpnMaxPos) *lpnMaxPos = w ? w->scrollMax : 0;
}

} // namespace win16
