// USER's dialog functions over the window table. Running a template (DialogBox) is the dialog
// manager's; until it is present a dialog cannot be shown, which DialogBox reports with -1, as
// Windows did for a dialog it could not create.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win16/internal.h"
#include "win16/resource.h"

using namespace win16;

extern "C" {

int WINAPI DialogBox(HINSTANCE hinst, LPCSTR lpszTemplate, HWND hwndOwner, DLGPROC dlgprc) {
    return DialogBoxParam(hinst, lpszTemplate, hwndOwner, dlgprc, 0);
}

int WINAPI DialogBoxParam(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM) { return -1; }

void WINAPI EndDialog(HWND, int) {}

HWND WINAPI GetDlgItem(HWND hwndDlg, int idControl) {
    for (HWND h : childrenOf(hwndDlg))
        if (findWindow(h)->id == idControl) return h;
    return 0;
}

int WINAPI GetDlgCtrlID(HWND hwndCtl) {
    Window* w = findWindow(hwndCtl);
    return w ? w->id : 0;
}

void WINAPI SetDlgItemText(HWND hwndDlg, int idControl, LPCSTR lpsz) { SetWindowText(GetDlgItem(hwndDlg, idControl), lpsz); }

int WINAPI GetDlgItemText(HWND hwndDlg, int idControl, LPSTR lpsz, int cbMax) {
    return GetWindowText(GetDlgItem(hwndDlg, idControl), lpsz, cbMax);
}

void WINAPI SetDlgItemInt(HWND hwndDlg, int idControl, UINT uValue, BOOL fSigned) {
    char text[16];
    if (fSigned) std::snprintf(text, sizeof text, "%d", int(int16_t(uValue)));
    else std::snprintf(text, sizeof text, "%u", unsigned(uValue));
    SetDlgItemText(hwndDlg, idControl, text);
}

UINT WINAPI GetDlgItemInt(HWND hwndDlg, int idControl, BOOL* lpfTranslated, BOOL fSigned) {
    char text[64];
    if (lpfTranslated) *lpfTranslated = FALSE;
    HWND h = GetDlgItem(hwndDlg, idControl);
    if (!h) return 0;
    GetWindowText(h, text, sizeof text);
    const char* p = text;
    while (*p == ' ') ++p;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    while (end && *end == ' ') ++end;
    if (end == p || (end && *end) || (!fSigned && *p == '-') || v > (fSigned ? 32767 : 65535) ||
        v < (fSigned ? -32768 : 0))
        return 0;
    if (lpfTranslated) *lpfTranslated = TRUE;
    return UINT(v);
}

LRESULT WINAPI SendDlgItemMessage(HWND hwndDlg, int idControl, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return SendMessage(GetDlgItem(hwndDlg, idControl), uMsg, wParam, lParam);
}

void WINAPI CheckDlgButton(HWND hwndDlg, int idButton, UINT uCheck) {
    HWND h = GetDlgItem(hwndDlg, idButton);
    if (Window* w = findWindow(h)) {
        if (w->proc) SendMessage(h, BM_SETCHECK, uCheck, 0);
        else w->check = uCheck;
    }
}

UINT WINAPI IsDlgButtonChecked(HWND hwndDlg, int idButton) {
    HWND h = GetDlgItem(hwndDlg, idButton);
    Window* w = findWindow(h);
    if (!w) return 0;
    return w->proc ? UINT(SendMessage(h, BM_GETCHECK, 0, 0)) : w->check;
}

void WINAPI CheckRadioButton(HWND hwndDlg, int idFirstButton, int idLastButton, int idCheckButton) {
    for (int id = idFirstButton; id <= idLastButton; ++id) CheckDlgButton(hwndDlg, id, id == idCheckButton);
}

static HWND focus = 0;

HWND WINAPI SetFocus(HWND hwnd) {
    HWND old = focus;
    if (!hwnd || IsWindow(hwnd)) focus = hwnd;
    return old;
}

HWND WINAPI GetFocus() { return IsWindow(focus) ? focus : 0; }

int WINAPI SetScrollPos(HWND hwnd, int, int nPos, BOOL) {
    Window* w = findWindow(hwnd);
    if (!w) return 0;
    int old = w->scrollPos;
    w->scrollPos = nPos < w->scrollMin ? w->scrollMin : nPos > w->scrollMax ? w->scrollMax : nPos;
    return old;
}

int WINAPI GetScrollPos(HWND hwnd, int) {
    Window* w = findWindow(hwnd);
    return w ? w->scrollPos : 0;
}

void WINAPI SetScrollRange(HWND hwnd, int, int nMin, int nMax, BOOL) {
    Window* w = findWindow(hwnd);
    if (!w) return;
    w->scrollMin = nMin;
    w->scrollMax = nMax;
    if (w->scrollPos < nMin) w->scrollPos = nMin;
    if (w->scrollPos > nMax) w->scrollPos = nMax;
}

void WINAPI GetScrollRange(HWND hwnd, int, int* lpnMinPos, int* lpnMaxPos) {
    Window* w = findWindow(hwnd);
    if (lpnMinPos) *lpnMinPos = w ? w->scrollMin : 0;
    if (lpnMaxPos) *lpnMaxPos = w ? w->scrollMax : 0;
}

} // extern "C"
