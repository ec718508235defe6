// The dialog manager's windows, shared by the manager and its renderer. Not for the driver.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "win16/dialog.h"

namespace win16::dlg {

enum class Kind { Dialog, PushButton, DefPushButton, RadioButton, CheckBox, GroupBox, Static, Edit, Combo, ScrollBar };

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct Window {
    HWND hwnd = 0;
    HWND parent = 0;               // a control's dialog; a dialog's owner
    Kind kind = Kind::Static;
    DWORD style = 0;
    int id = 0;
    std::string text;
    Rect rc;                       // pixels: a control's place in its dialog's client area
    int x = 0, y = 0, cx = 0, cy = 0;   // the template's dialog units
    bool enabled = true;
    bool visible = true;

    // Buttons.
    UINT check = 0;
    bool pushed = false;           // held down under the mouse or the space bar
    bool autoButton = false;       // an auto radio button or auto check box
    // Combo boxes.
    std::vector<std::string> entries;
    std::vector<LPARAM> entryData;
    int selection = -1;
    bool dropped = false;
    int listTop = 0;               // first entry shown in the dropped list
    int listHot = -1;              // entry under the mouse in the dropped list
    // Scroll bars.
    int minPos = 0, maxPos = 100, pos = 0;
    bool tracking = false;         // the thumb is being dragged
    int trackPos = 0;
    int grabOffset = 0;
    int holdCode = -1;             // the scroll code an arrow or the shaft repeats while held
    int holdPasses = 0;
    // Edit boxes.
    bool allSelected = false;
    int limit = 30000;

    // Dialogs.
    DLGPROC proc = nullptr;
    HINSTANCE instance = 0;
    std::vector<HWND> children;    // in template order
    HWND focus = 0;
    bool ended = false;
    int result = 0;
    int baseX = 8, baseY = 16;     // dialog base units of the dialog's font
    int clientW = 0, clientH = 0;
    std::string faceName;
    int pointSize = 0;
    HWND mouseCapture = 0;         // control the mouse went down on
};

Window* find(HWND h);
Window* findControl(HWND hDlg, int id);
// A text as a user or a script names it: without '&', spaces collapsed, lower case.
std::string plain(const std::string& s);
// Geometry of the frame around a dialog's client area.
constexpr int kBorder = 1;       // black line outside and inside the frame
constexpr int kFrame = 4;        // the frame band between the two lines
constexpr int kCaption = 18;     // caption bar, without the line below it
constexpr int kScrollArrow = 17; // a scroll arrow's and a combo button's width
constexpr int kRepeatDelay = 25; // passes of the user's loop before a held scroll part repeats
constexpr int kRepeatEvery = 5;  // and then every so many passes
int comboFieldHeight();
Rect comboListRect(const Window& c);
int comboListRows(const Window& c);
// Where a horizontal scroll bar's thumb lies for a position.
Rect thumbRect(const Window& c, int pos);

// Whether a handle is one of the dialog manager's windows.
bool owns(HWND h);
// The window functions for the dialog manager's windows; the window table calls them for those.
LRESULT sendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL isWindow(HWND hWnd);
HWND getParent(HWND hWnd);
BOOL enableWindow(HWND hWnd, BOOL bEnable);
BOOL isWindowEnabled(HWND hWnd);
void setWindowText(HWND hWnd, LPCSTR lpString);
int getWindowText(HWND hWnd, LPSTR lpString, int nMaxCount);
int getWindowTextLength(HWND hWnd);
// Every window the dialog manager has, dropped (win16::reset).
void resetDialogs();

} // namespace win16::dlg

namespace win16 {
// The dialog functions over the window table, for windows that are not the dialog manager's.
HWND tableGetDlgItem(HWND hwndDlg, int idControl);
int tableGetDlgCtrlID(HWND hwndCtl);
void tableSetDlgItemText(HWND hwndDlg, int idControl, LPCSTR lpsz);
int tableGetDlgItemText(HWND hwndDlg, int idControl, LPSTR lpsz, int cbMax);
LRESULT tableSendDlgItemMessage(HWND hwndDlg, int idControl, UINT uMsg, WPARAM wParam, LPARAM lParam);
void tableCheckDlgButton(HWND hwndDlg, int idButton, UINT uCheck);
UINT tableIsDlgButtonChecked(HWND hwndDlg, int idButton);
void tableCheckRadioButton(HWND hwndDlg, int idFirstButton, int idLastButton, int idCheckButton);
HWND tableSetFocus(HWND hwnd);
HWND tableGetFocus();
int tableSetScrollPos(HWND hwnd, int fnBar, int nPos, BOOL fRedraw);
int tableGetScrollPos(HWND hwnd, int fnBar);
void tableSetScrollRange(HWND hwnd, int fnBar, int nMin, int nMax, BOOL fRedraw);
void tableGetScrollRange(HWND hwnd, int fnBar, int* lpnMinPos, int* lpnMaxPos);
} // namespace win16
