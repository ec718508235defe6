// USER's dialog manager: modal dialogs from templates, the standard controls a dialog holds,
// and the host side that plays the user and draws what the user sees.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win16/wintypes.h"

// ---- Dialog templates -------------------------------------------------------------------------
// A template as the resource compiler lays it out, kept as records: the dialog's style, place and
// size in dialog units, caption and font, then its controls in tab order.

struct DLGITEMTEMPLATE {
    DWORD style;
    int16_t x, y, cx, cy;     // dialog units, relative to the dialog's client area
    int16_t id;               // -1 for controls nobody addresses
    const char* className;    // "BUTTON", "STATIC", "EDIT", "COMBOBOX", "SCROLLBAR"
    const char* text;
};

struct DLGTEMPLATE {
    DWORD style;
    int16_t x, y, cx, cy;
    const char* caption;
    int16_t pointSize;        // with DS_SETFONT
    const char* faceName;
    const DLGITEMTEMPLATE* items;
    int itemCount;
};

// Window styles.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_SETFONT = 0x40;
// Control styles.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_LEFTNOWORDWRAP = 0xC;
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr DWORD ES_LEFT = 0x0;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD CBS_DROPDOWNLIST = 0x3;
constexpr DWORD SBS_HORZ = 0x0;

// ---- Messages ---------------------------------------------------------------------------------
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_USER = 0x0400;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Message box styles.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;

// Notification codes in the high word of WM_COMMAND's lParam.
constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_SETFOCUS = 3;
constexpr UINT CBN_KILLFOCUS = 4;
constexpr UINT CBN_DROPDOWN = 7;
constexpr UINT CBN_CLOSEUP = 8;

// Scroll codes (WM_HSCROLL's wParam) and the bar a scroll function means.
constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_ENDSCROLL = 8;
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;

// Button messages and check states.
constexpr UINT BM_GETCHECK = WM_USER + 0;
constexpr UINT BM_SETCHECK = WM_USER + 1;
constexpr UINT BM_GETSTATE = WM_USER + 2;
constexpr UINT BM_SETSTATE = WM_USER + 3;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
// Edit messages.
constexpr UINT EM_GETSEL = WM_USER + 0;
constexpr UINT EM_SETSEL = WM_USER + 1;
constexpr UINT EM_LIMITTEXT = WM_USER + 21;
// Combo-box messages and results.
constexpr UINT CB_ADDSTRING = WM_USER + 3;
constexpr UINT CB_DELETESTRING = WM_USER + 4;
constexpr UINT CB_GETCOUNT = WM_USER + 6;
constexpr UINT CB_GETCURSEL = WM_USER + 7;
constexpr UINT CB_GETLBTEXT = WM_USER + 8;
constexpr UINT CB_GETLBTEXTLEN = WM_USER + 9;
constexpr UINT CB_INSERTSTRING = WM_USER + 10;
constexpr UINT CB_RESETCONTENT = WM_USER + 11;
constexpr UINT CB_FINDSTRING = WM_USER + 12;
constexpr UINT CB_SELECTSTRING = WM_USER + 13;
constexpr UINT CB_SETCURSEL = WM_USER + 14;
constexpr UINT CB_SHOWDROPDOWN = WM_USER + 15;
constexpr UINT CB_GETITEMDATA = WM_USER + 16;
constexpr UINT CB_SETITEMDATA = WM_USER + 17;
constexpr UINT CB_GETDROPPEDSTATE = WM_USER + 23;
constexpr UINT CB_FINDSTRINGEXACT = WM_USER + 24;
constexpr LRESULT CB_ERR = -1;
constexpr LRESULT CB_ERRSPACE = -2;

typedef BOOL (*DLGPROC)(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Functions ---------------------------------------------------------------------------------
// A template is named by MAKEINTRESOURCE(number) or by name, and found in hInstance's resources.
int DialogBox(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc);
int DialogBoxParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                   LPARAM dwInitParam);
int DialogBoxIndirectParam(HINSTANCE hInstance, const DLGTEMPLATE* lpTemplate, HWND hWndParent,
                           DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL EndDialog(HWND hDlg, int nResult);

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL IsWindow(HWND hWnd);
HWND GetParent(HWND hWnd);

void SetWindowText(HWND hWnd, LPCSTR lpString);
int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount);
int GetWindowTextLength(HWND hWnd);
void SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
int GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int nMaxCount);
void SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);

void CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
void CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);

BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
HWND SetFocus(HWND hWnd);
HWND GetFocus();

int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
int GetScrollPos(HWND hWnd, int nBar);
void SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);
void GetScrollRange(HWND hWnd, int nBar, int* lpMinPos, int* lpMaxPos);

// ---- Host side: playing the user ----------------------------------------------------------------
namespace win16 {

// Who plays the user while a modal dialog runs: called once per dialog, after WM_INITDIALOG, with
// the dialog's handle; it acts until the dialog has ended (a dialog still open when it returns is
// closed as the close box closes it: IDCANCEL). Tests and scripts act through the functions below;
// the window does it with the mouse and keyboard. Without a user a dialog is closed at once.
using DialogUser = std::function<void(HWND hDlg)>;
DialogUser setDialogUser(DialogUser user);   // returns the previous one

// The user's actions, as the mouse and keyboard would do them (focus moves first, so an edit box
// that is left reports EN_KILLFOCUS). False when the dialog has ended, the control does not exist,
// is disabled or hidden, or is not of the kind the action needs.
bool userPress(HWND hDlg, int id);                    // a button: push, radio, check box
bool userPick(HWND hDlg, int id, const std::string& entry);   // a combo-box entry by its text
bool userPickIndex(HWND hDlg, int id, int index);
bool userScroll(HWND hDlg, int id, int code);         // SB_LINEUP ... SB_BOTTOM, then SB_ENDSCROLL
bool userDrag(HWND hDlg, int id, int pos);            // thumb dragged to pos (within the range)
bool userType(HWND hDlg, int id, const std::string& text);    // into an edit box, then leave it
bool userFocus(HWND hDlg, int id);                    // click into a control without acting
bool userKey(HWND hDlg, const std::string& key);      // "Tab", "Shift-Tab", "Enter", "Esc", "Space",
                                                      // "Left", "Right", "Up", "Down", "Home", "End",
                                                      // "PgUp", "PgDn", "Backspace", "Del",
                                                      // "Alt-X", or one printable character
bool userEndSession(HWND hDlg);                       // Windows is ending: WM_ENDSESSION(TRUE)

// Mouse, in the dialog's client pixels.
enum class Mouse { Down, Move, Up };
bool userMouse(HWND hDlg, Mouse what, int x, int y);

// What the user sees of one control.
struct ControlState {
    HWND hwnd = 0;
    int id = 0;
    std::string kind;          // "button", "defbutton", "radio", "checkbox", "group", "text",
                               // "edit", "combo", "scrollbar"
    std::string text;          // the control's text; a combo box's selected entry
    bool enabled = true;
    bool visible = true;
    bool focused = false;
    int checked = 0;           // buttons
    int selection = -1;        // combo boxes
    std::vector<std::string> entries;
    int pos = 0, min = 0, max = 0;   // scroll bars
    int x = 0, y = 0, cx = 0, cy = 0;   // place in dialog units, from the template
    DWORD style = 0;
};
bool userRead(HWND hDlg, int id, ControlState& state);         // the first control with the id
std::vector<ControlState> userReadAll(HWND hDlg);              // every control, in template order
std::string describeControl(const ControlState& c);             // one line, as scripts print it
bool dialogEnded(HWND hDlg);
std::string dialogCaption(HWND hDlg);

// ---- Host side: what the dialog looks like ------------------------------------------------------
// Pixels 0x00RRGGBB, rows top first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    void resize(int w, int h, uint32_t fill) {
        width = w;
        height = h;
        pixels.assign(size_t(w) * size_t(h), fill);
    }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The dialog's window size in pixels (frame and caption included) and where its client area lies.
struct DialogGeometry {
    int width = 0, height = 0;     // the whole window
    int clientX = 0, clientY = 0;  // client area's top left inside the window
    int clientW = 0, clientH = 0;
};
bool dialogGeometry(HWND hDlg, DialogGeometry& g);
// Draws the dialog as the screen shows it: frame, caption, every control, a dropped list.
bool renderDialog(HWND hDlg, Image& out);
// The same into a larger picture, the window's top left at (x, y).
bool renderDialogAt(HWND hDlg, Image& img, int x, int y);
bool writeDialogPng(HWND hDlg, const std::string& path);

// Dialog units to pixels for the dialog's font: x * baseX / 4, y * baseY / 8.
int dluToPixelsX(HWND hDlg, int x);
int dluToPixelsY(HWND hDlg, int y);

// ---- Host side: message boxes -------------------------------------------------------------------
// A message box run as a small modal dialog of the dialog manager: its text, the icon of the style,
// the buttons of the style (MB_OK ... MB_RETRYCANCEL); the dialog's user answers it as it answers
// any dialog (the box's buttons carry the IDOK ... IDNO ids). Returns the button's id.
int dialogMessageBox(HWND hWndOwner, LPCSTR text, LPCSTR caption, UINT type);
bool isMessageBox(HWND hDlg);

// ---- Host side: a script of user actions --------------------------------------------------------
// One action a line ('#' starts a comment): press REF, pick REF "ENTRY", scroll REF CODE (lineup,
// linedown, pageup, pagedown, top, bottom), drag REF POS, type REF "TEXT", key NAME, focus REF,
// endsession, show [REF], render FILE.png, answer ok|cancel|yes|no|retry|abort|ignore (presses that
// button of the message box that is open). REF is a control's id or its text ('&' optional).
struct ScriptLine {
    int number = 0;
    std::string verb;
    std::vector<std::string> args;
};
bool parseScript(const std::string& text, std::vector<ScriptLine>& lines, std::string& error);

// A script being played. Its lines carry on across dialogs: a message box that opens while a line
// runs is answered by the lines that follow.
struct Script {
    std::vector<ScriptLine> lines;
    size_t next = 0;
    bool failed = false;
    std::function<void(const std::string&)> print;   // shown states, messages and failures
};
// Plays lines on the dialog until it ends, the lines run out or a line fails.
void playScript(HWND hDlg, Script& script);

// Where a template named by number or name is found in a module's resources.
using TemplateFinder = std::function<const DLGTEMPLATE*(HINSTANCE, LPCSTR)>;
void setTemplateFinder(TemplateFinder finder);

} // namespace win16
