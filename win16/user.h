// USER of the Windows stand-in: windows and their message queue, message boxes, string
// resources, wsprintf, the installable-driver functions, and dialog boxes with their controls.
//
// Message parameters keep their 16-bit Windows packing: WM_COMMAND has the control's id in
// wParam, its window in LOWORD(lParam) and the notification in HIWORD(lParam); WM_HSCROLL has
// the scroll code in wParam, the thumb position in LOWORD(lParam) and the bar's window in
// HIWORD(lParam).
#pragma once
#include "win16/kernel.h"

typedef HANDLE HWND;
typedef HANDLE HMENU;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef HANDLE HBRUSH;
typedef HANDLE HDC;

// ---- Installable drivers ---------------------------------------------------------------------

typedef HANDLE HDRVR;

// Installable-driver messages.
#define DRV_LOAD 0x0001
#define DRV_ENABLE 0x0002
#define DRV_OPEN 0x0003
#define DRV_CLOSE 0x0004
#define DRV_DISABLE 0x0005
#define DRV_FREE 0x0006
#define DRV_CONFIGURE 0x0007
#define DRV_QUERYCONFIGURE 0x0008
#define DRV_INSTALL 0x0009
#define DRV_REMOVE 0x000A
#define DRV_EXITSESSION 0x000B
#define DRV_POWER 0x000F
#define DRV_RESERVED 0x0800
#define DRV_USER 0x4000

// Results of DRV_CONFIGURE, DRV_INSTALL and DRV_REMOVE.
#define DRVCNF_CANCEL 0x0000
#define DRVCNF_OK 0x0001
#define DRVCNF_RESTART 0x0002

// The entry point every installable driver exports under the name DRIVERPROC.
typedef LRESULT (*DRIVERPROC_T)(DWORD_PTR dwDriverID, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2);

// ---- Windows ---------------------------------------------------------------------------------

typedef struct tagRECT {
    int16_t left, top, right, bottom;   // 16-bit, as in 16-bit Windows
} RECT;
typedef RECT* LPRECT;

typedef struct tagPOINT {
    int16_t x, y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;   // timeGetTime when posted
    POINT pt;
} MSG;
typedef MSG* LPMSG;

typedef LRESULT (*WNDPROC)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
typedef BOOL (*DLGPROC)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A resource named by number, where a name is expected.
#define MAKEINTRESOURCE(i) ((LPCSTR)(DWORD_PTR)(WORD)(i))
#define IS_INTRESOURCE(p) (((DWORD_PTR)(p) >> 16) == 0)
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))

// ---- Messages --------------------------------------------------------------------------------

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_SETFONT 0x0030
#define WM_NCHITTEST 0x0084
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_USER 0x0400

// WM_NCHITTEST results.
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1

// WM_GETDLGCODE results: what a control wants of the keyboard and what kind it is to the dialog.
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// Virtual keys (WM_KEYDOWN, WM_SYSKEYDOWN).
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F4 0x73

// Scroll codes (WM_HSCROLL, WM_VSCROLL) and bars.
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2

// Notifications (HIWORD of WM_COMMAND's lParam).
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_DROPDOWN 7

// Button messages and states.
#define BM_GETCHECK (WM_USER + 0)
#define BM_SETCHECK (WM_USER + 1)
#define BM_GETSTATE (WM_USER + 2)
#define BM_SETSTATE (WM_USER + 3)
#define BM_SETSTYLE (WM_USER + 4)
#define BST_UNCHECKED 0
#define BST_CHECKED 1

// Edit control messages.
#define EM_GETSEL (WM_USER + 0)
#define EM_SETSEL (WM_USER + 1)
#define EM_LIMITTEXT (WM_USER + 21)

// Combo box messages and results.
#define CB_GETEDITSEL (WM_USER + 0)
#define CB_LIMITTEXT (WM_USER + 1)
#define CB_SETEDITSEL (WM_USER + 2)
#define CB_ADDSTRING (WM_USER + 3)
#define CB_DELETESTRING (WM_USER + 4)
#define CB_DIR (WM_USER + 5)
#define CB_GETCOUNT (WM_USER + 6)
#define CB_GETCURSEL (WM_USER + 7)
#define CB_GETLBTEXT (WM_USER + 8)
#define CB_GETLBTEXTLEN (WM_USER + 9)
#define CB_INSERTSTRING (WM_USER + 10)
#define CB_RESETCONTENT (WM_USER + 11)
#define CB_FINDSTRING (WM_USER + 12)
#define CB_SELECTSTRING (WM_USER + 13)
#define CB_SETCURSEL (WM_USER + 14)
#define CB_SHOWDROPDOWN (WM_USER + 15)
#define CB_GETITEMDATA (WM_USER + 16)
#define CB_SETITEMDATA (WM_USER + 17)
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

// ---- Window and control styles ---------------------------------------------------------------

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L

#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L

#define BS_PUSHBUTTON 0x00L
#define BS_DEFPUSHBUTTON 0x01L
#define BS_CHECKBOX 0x02L
#define BS_AUTOCHECKBOX 0x03L
#define BS_RADIOBUTTON 0x04L
#define BS_3STATE 0x05L
#define BS_AUTO3STATE 0x06L
#define BS_GROUPBOX 0x07L
#define BS_USERBUTTON 0x08L
#define BS_AUTORADIOBUTTON 0x09L
#define BS_LEFTTEXT 0x20L

#define SS_LEFT 0x00L
#define SS_CENTER 0x01L
#define SS_RIGHT 0x02L
#define SS_ICON 0x03L
#define SS_NOPREFIX 0x80L

#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_AUTOHSCROLL 0x0080L

#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L

#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L

// Control classes of dialog templates.
#define WC_BUTTON "BUTTON"
#define WC_STATIC "STATIC"
#define WC_EDIT "EDIT"
#define WC_COMBOBOX "COMBOBOX"
#define WC_LISTBOX "LISTBOX"
#define WC_SCROLLBAR "SCROLLBAR"

#define IDC_STATIC (-1)

// Dialog and message box results.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Message box styles.
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_TYPEMASK 0x000F
#define MB_ICONHAND 0x0010
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONASTERISK 0x0040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x00F0
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_DEFMASK 0x0F00
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_TASKMODAL 0x2000
#define MB_NOFOCUS 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

typedef struct tagWNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASS;

extern "C" {

// ---- Windows and the message queue -----------------------------------------------------------
// Windows are entries of the stand-in's window table. A class registered with RegisterClass
// gives its windows a window procedure; other windows (the host's own, made with a class name
// that is not registered) take posted messages for the host only.

UINT WINAPI RegisterClass(const WNDCLASS* lpwc);   // an atom, 0 when bad or already registered
// 0 when the parent is not a window.
HWND WINAPI CreateWindow(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int cx, int cy,
                         HWND hwndParent, HMENU hmenu, HINSTANCE hinst, LPVOID lpvParam);
BOOL WINAPI DestroyWindow(HWND hwnd);    // also its children; FALSE when not a window
BOOL WINAPI IsWindow(HWND hwnd);
HWND WINAPI GetParent(HWND hwnd);
BOOL WINAPI EnableWindow(HWND hwnd, BOOL fEnable);   // TRUE when it was disabled before
BOOL WINAPI IsWindowEnabled(HWND hwnd);
void WINAPI SetWindowText(HWND hwnd, LPCSTR lpsz);
int WINAPI GetWindowText(HWND hwnd, LPSTR lpsz, int cbMax);
int WINAPI GetWindowTextLength(HWND hwnd);
// The window procedure's result; 0 for a window without one or a bad handle.
LRESULT WINAPI SendMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI DefWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Queues a message; FALSE when hwnd is neither 0 nor a window.
BOOL WINAPI PostMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Queues a message for a task; FALSE when htask is not the current task.
BOOL WINAPI PostAppMessage(HTASK htask, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Takes (PM_REMOVE) or looks at the oldest queued message for hwnd (0: any) within
// [uFilterFirst, uFilterLast] (both 0: all); FALSE when there is none. Never waits.
BOOL WINAPI PeekMessage(LPMSG lpmsg, HWND hwnd, UINT uFilterFirst, UINT uFilterLast, UINT fuRemove);
void WINAPI PostQuitMessage(int nExitCode);

// ---- Message boxes ---------------------------------------------------------------------------
// Shown on standard error (and by the host's view when it shows one) and answered by the host:
// by the script tests give (win16/host.h), else with the box's default button.
int WINAPI MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle);
void WINAPI MessageBeep(UINT uAlert);

// ---- Strings ---------------------------------------------------------------------------------

// String idResource of the module's string table into lpszBuffer, cut to cbBuffer − 1 characters;
// the number copied. 0 when the module has no such string (the buffer is left as it was), or the
// buffer is null or cbBuffer is below 1.
int WINAPI LoadString(HINSTANCE hinst, UINT idResource, LPSTR lpszBuffer, int cbBuffer);

// Formats into lpszOutput, at most 1024 characters with the null, as Windows does; the number of
// characters written without it. Codes: %c %d %i %u %x %X %s, with flags '-' '0' '#', a width and
// a precision; 'l' before d i u x X takes a LONG or DWORD. Without 'l' the number is a 16-bit int,
// as in 16-bit Windows: its low 16 bits are used. %s of a null pointer writes "(null)".
int wsprintf(LPSTR lpszOutput, LPCSTR lpszFormat, ...);
int WINAPI wvsprintf(LPSTR lpszOutput, LPCSTR lpszFormat, va_list args);

// ---- Installable drivers ---------------------------------------------------------------------
// OpenDriver loads a driver as the multimedia system does: szDriverName is a key of
// szSectionName (null: "drivers") in SYSTEM.INI naming the file, or else the file itself (a path,
// or a name in the Windows directory or its SYSTEM directory). The first open of a module sends
// DRV_LOAD (0 fails the open) and DRV_ENABLE; every open sends DRV_OPEN with lParam1 the rest of
// the SYSTEM.INI line after the file name (or "") and lParam2 as given, and its result becomes the
// driver identifier of the handle. A DRV_OPEN result of 0 fails the open. CloseDriver sends
// DRV_CLOSE with lParam1 and lParam2, and after the module's last close DRV_DISABLE and
// DRV_FREE, then unloads it. Each message goes to the driver's exported DRIVERPROC.
HDRVR WINAPI OpenDriver(LPCSTR szDriverName, LPCSTR szSectionName, LPARAM lParam2);
LRESULT WINAPI CloseDriver(HDRVR hdrvr, LPARAM lParam1, LPARAM lParam2);   // 0 for a bad handle
LRESULT WINAPI SendDriverMessage(HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);   // 0 for a bad handle
HINSTANCE WINAPI GetDriverModuleHandle(HDRVR hdrvr);   // 0 for a bad handle
// What a driver returns for messages it leaves to the system: 1 for DRV_LOAD, DRV_FREE,
// DRV_ENABLE, DRV_DISABLE, DRV_OPEN and DRV_CLOSE; DRVCNF_OK for DRV_INSTALL and DRV_REMOVE; 0
// for everything else (DRV_QUERYCONFIGURE: no configuration dialog).
LRESULT WINAPI DefDriverProc(DWORD_PTR dwDriverID, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);

// ---- Dialog boxes ----------------------------------------------------------------------------
// Run the module's dialog template lpszTemplate (MAKEINTRESOURCE(number)) modally. The result
// is EndDialog's value, or -1 when the template is missing or the dialog cannot be shown.
int WINAPI DialogBox(HINSTANCE hinst, LPCSTR lpszTemplate, HWND hwndOwner, DLGPROC dlgprc);
int WINAPI DialogBoxParam(HINSTANCE hinst, LPCSTR lpszTemplate, HWND hwndOwner, DLGPROC dlgprc, LPARAM lParamInit);
void WINAPI EndDialog(HWND hwndDlg, int nResult);
HWND WINAPI GetDlgItem(HWND hwndDlg, int idControl);
int WINAPI GetDlgCtrlID(HWND hwndCtl);
void WINAPI SetDlgItemText(HWND hwndDlg, int idControl, LPCSTR lpsz);
int WINAPI GetDlgItemText(HWND hwndDlg, int idControl, LPSTR lpsz, int cbMax);
void WINAPI SetDlgItemInt(HWND hwndDlg, int idControl, UINT uValue, BOOL fSigned);
UINT WINAPI GetDlgItemInt(HWND hwndDlg, int idControl, BOOL* lpfTranslated, BOOL fSigned);
LRESULT WINAPI SendDlgItemMessage(HWND hwndDlg, int idControl, UINT uMsg, WPARAM wParam, LPARAM lParam);
void WINAPI CheckRadioButton(HWND hwndDlg, int idFirstButton, int idLastButton, int idCheckButton);
void WINAPI CheckDlgButton(HWND hwndDlg, int idButton, UINT uCheck);
UINT WINAPI IsDlgButtonChecked(HWND hwndDlg, int idButton);
HWND WINAPI SetFocus(HWND hwnd);
HWND WINAPI GetFocus();
int WINAPI SetScrollPos(HWND hwnd, int fnBar, int nPos, BOOL fRedraw);   // the previous position
int WINAPI GetScrollPos(HWND hwnd, int fnBar);
void WINAPI SetScrollRange(HWND hwnd, int fnBar, int nMin, int nMax, BOOL fRedraw);
void WINAPI GetScrollRange(HWND hwnd, int fnBar, int* lpnMinPos, int* lpnMaxPos);

} // extern "C"

// ---- Dialog manager: what the dialogs use beyond the above -----------------------------------
#define CBN_CLOSEUP 8
#define CB_GETDROPPEDSTATE (WM_USER + 23)
#define CB_FINDSTRINGEXACT (WM_USER + 24)
#define SS_LEFTNOWORDWRAP 0x0CL
