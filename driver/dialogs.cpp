// The driver's dialogs: the templates of the setup, format and source dialogs, and their
// procedures. The source dialog works on copies of the picture settings and writes the card's
// registers as the user moves a bar; OK keeps the copies, Cancel puts the card back.
#include "driver/config.h"

#include "driver/format.h"
#include "driver/hardware.h"
#include "driver/resource.h"
#include "driver/settings.h"
#include "driver/state.h"
#include "win16/resource.h"
#include "win16/ver.h"

// ---- Templates ----------------------------------------------------------------------------------

#define DLG_STYLE_SETUP 0x80C800C0L    // popup, caption, system menu, modal frame, font
#define DLG_STYLE_VISIBLE 0x90C800C0L  // the same, visible
// CBS_SORT is left out on purpose of the index: FillList adds the strings in table order and
// ReadList uses the selected position as a table index, so a sorting list would return another
// entry's value.
#define COMBO_STYLE (CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP)
#define BAR_STYLE (SBS_HORZ | WS_TABSTOP)
#define EDIT_STYLE (ES_LEFT | WS_BORDER | WS_TABSTOP)

// The description and version lines start empty. ShowVersion fills them, and they stay blank when
// the driver's file has no matching version information.
static const CONTROLRESOURCE SetupControls[] = {
    {WC_BUTTON, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 196, 38, 45, 14},
    {WC_BUTTON, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 196, 56, 45, 14},
    {WC_STATIC, "&Interrupt Address:", IDC_STATIC, SS_LEFT, 6, 42, 82, 12},
    {WC_STATIC, "Base &Memory Address:", IDC_STATIC, SS_LEFT, 6, 60, 87, 12},
    {WC_STATIC, "&Port Base Address:", IDC_STATIC, SS_LEFT, 6, 78, 92, 12},
    {WC_COMBOBOX, nullptr, IDC_INTERRUPT, COMBO_STYLE, 98, 40, 85, 52},
    {WC_COMBOBOX, nullptr, IDC_MEMORYBASE, COMBO_STYLE, 98, 58, 85, 80},
    {WC_COMBOBOX, nullptr, IDC_PORTBASE, COMBO_STYLE, 98, 76, 85, 60},
    {WC_STATIC, "", IDC_DESCRIPTION, SS_CENTER, 6, 8, 238, 8},
    {WC_STATIC, "", IDC_VERSION, SS_CENTER, 6, 20, 238, 8},
    {WC_STATIC, "The Interrupt Address setting may not be shared with another device.", IDC_NOTE, SS_LEFT, 4, 102,
     238, 12},
    {WC_STATIC,
     "Make sure to configure any memory manager to exclude the selected Base Memory Address range.", IDC_NOTE,
     SS_LEFT, 4, 114, 238, 24},
};

static const CONTROLRESOURCE FormatControls[] = {
    {WC_STATIC, "Image &Dimensions:", IDC_STATIC, SS_LEFT, 4, 4, 94, 54},
    {WC_COMBOBOX, nullptr, IDC_DIMENSIONS, COMBO_STYLE, 12, 18, 80, 50},
    {WC_STATIC, "&Image Format:", IDC_STATIC, SS_LEFT, 4, 32, 94, 8},
    {WC_COMBOBOX, nullptr, IDC_IMAGEFORMAT, COMBO_STYLE, 12, 44, 80, 42},
    {WC_BUTTON, "OK", IDOK, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 104, 10, 34, 14},
    {WC_BUTTON, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 104, 28, 34, 14},
};

// A row of the source dialog: a right-aligned label, a bar and a box.
#define SOURCE_ROW(label, labelY, bar, box, y)                                   \
    {WC_STATIC, label, IDC_STATIC, SS_RIGHT, 2, labelY, 40, 10},                 \
        {WC_SCROLLBAR, nullptr, bar, BAR_STYLE, 44, y, 64, 12},                  \
        {WC_EDIT, nullptr, box, EDIT_STYLE, 112, y, 14, 12}

// WS_GROUP on Composite opens the radio group and WS_GROUP on OK ends it, so the automatic radio
// buttons switch off only each other. The procedure computes the input from the control id, so the
// ids of Composite and S-Video must stay consecutive.
static const CONTROLRESOURCE SourceControls[] = {
    {WC_BUTTON, "Input Format", IDC_INPUTGROUP, BS_GROUPBOX, 7, 2, 74, 54},
    {WC_BUTTON, "&Composite", IDC_COMPOSITE, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 12, 18, 54, 10},
    {WC_BUTTON, "&S-Video", IDC_SVIDEO, BS_AUTORADIOBUTTON, 12, 30, 54, 10},
    {WC_BUTTON, "OK", IDOK, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 88, 6, 38, 14},
    {WC_BUTTON, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 88, 24, 38, 14},
    {WC_BUTTON, "&Default", IDC_DEFAULT, BS_PUSHBUTTON | WS_TABSTOP, 88, 42, 38, 14},
    SOURCE_ROW("&Hue:", 64, IDC_HUEBAR, IDC_HUEBOX, 62),
    SOURCE_ROW("&Color:", 80, IDC_COLORBAR, IDC_COLORBOX, 78),
    SOURCE_ROW("&Contrast:", 96, IDC_CONTRASTBAR, IDC_CONTRASTBOX, 94),
    SOURCE_ROW("&Red:", 112, IDC_REDBAR, IDC_REDBOX, 110),
    SOURCE_ROW("&Green:", 124, IDC_GREENBAR, IDC_GREENBOX, 126),
    SOURCE_ROW("&Blue:", 140, IDC_BLUEBAR, IDC_BLUEBOX, 142),
    SOURCE_ROW("&Horz Start:", 156, IDC_HORZBAR, IDC_HORZBOX, 158),
    SOURCE_ROW("&Vert Start:", 172, IDC_VERTBAR, IDC_VERTBOX, 174),
};

// Needs a real array whose bound is visible at the point of use. For a pointer the division would
// give a meaningless count.
#define COUNT_OF(a) UINT(sizeof(a) / sizeof((a)[0]))

// The control counts come from the arrays, so a control can be added to a table without a change
// here. The extern declaration in config.h gives this const array external linkage; without it the
// name would be local to this file.
const DIALOGRESOURCE DriverDialogs[3] = {
    {IDD_SETUP, DLG_STYLE_SETUP, 10, 22, 248, 138, "Video Capture Device Setup", "MS Sans Serif", 8, SetupControls,
     COUNT_OF(SetupControls)},
    {IDD_FORMAT, DLG_STYLE_VISIBLE, 26, 38, 144, 62, "Video Format", "MS Sans Serif", 8, FormatControls,
     COUNT_OF(FormatControls)},
    {IDD_SOURCE, DLG_STYLE_VISIBLE, 56, 18, 130, 190, "Video Source", "MS Sans Serif", 8, SourceControls,
     COUNT_OF(SourceControls)},
};

// ---- Lists --------------------------------------------------------------------------------------

// Adds every entry's text in list order and selects the entry of the current value, or the first.
static void FillList(HWND hDlg, int id, const SETTINGVALUE* list, int count, uint16_t current) {
    // -1 means that no entry has matched yet, so that the first of several entries with an equal
    // value is the one selected.
    int select = -1;
    for (int i = 0; i < count; ++i) {
        SendDlgItemMessage(hDlg, id, CB_ADDSTRING, 0, (LPARAM)list[i].pText);
        if (select < 0 && list[i].wValue == current) select = i;
    }
    // A current value that is not in the list shows as the first entry, and pressing OK then takes
    // that first entry's value in its place.
    if (select < 0) select = 0;
    SendDlgItemMessage(hDlg, id, CB_SETCURSEL, (WPARAM)select, 0);
}

// The value of the selected entry, or of the first when nothing is selected.
static uint16_t ReadList(HWND hDlg, int id, const SETTINGVALUE* list, int count) {
    // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected. The range test turns that
    // into entry 0, so the table is never indexed outside its count.
    LRESULT sel = SendDlgItemMessage(hDlg, id, CB_GETCURSEL, 0, 0);
    if (sel < 0 || sel >= count) sel = 0;
    return list[sel].wValue;
}

// ---- Setup dialog -------------------------------------------------------------------------------

// The file version and description of the driver's own file, when it has version information.
static void ShowVersion(HWND hDlg) {
    char szFile[260];
    if (GetModuleFileName(hModuleInstance, szFile, sizeof szFile) <= 0) return;
    DWORD dwHandle = 0;
    // A size of 0 means that the file has no version resource; the dialog then opens with both
    // text lines empty.
    DWORD dwSize = GetFileVersionInfoSize(szFile, &dwHandle);
    if (dwSize == 0) return;
    // A moveable block has no usable address until it is locked. From here on the function has a
    // single way out, so that the block is freed even when the lock or the version query fails.
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE, dwSize);
    if (!hMem) return;
    LPVOID lpData = GlobalLock(hMem);
    if (lpData && GetFileVersionInfo(szFile, dwHandle, dwSize, lpData)) {
        VS_FIXEDFILEINFO* pFixed = nullptr;
        UINT cb = 0;
        // The root block holds the fixed file information. VerQueryValue returns a pointer into
        // lpData rather than a copy, so the result must be used before the block is unlocked and
        // freed below.
        if (VerQueryValue(lpData, "\\", (LPVOID*)&pFixed, &cb) && pFixed && cb >= sizeof(VS_FIXEDFILEINFO)) {
            char szVersion[64];
            // Each DWORD holds two parts, the high word first: 0x00010002 and 0x00030004 give
            // 1.2.3.4. Four parts of five digits with the label take 34 bytes with the terminator,
            // which fits szVersion.
            wsprintf(szVersion, "Version:  %d.%d.%d.%d", HIWORD(pFixed->dwFileVersionMS), LOWORD(pFixed->dwFileVersionMS),
                     HIWORD(pFixed->dwFileVersionLS), LOWORD(pFixed->dwFileVersionLS));
            SetDlgItemText(hDlg, IDC_VERSION, szVersion);
        }
        // Only the string block for language 0409 with code page 0000 is looked up. A file whose
        // strings stand under another pair shows its version number but no description.
        LPSTR lpDescription = nullptr;
        if (VerQueryValue(lpData, "\\StringFileInfo\\04090000\\FileDescription", (LPVOID*)&lpDescription, &cb) &&
            lpDescription && cb > 0 && lpDescription[0])
            SetDlgItemText(hDlg, IDC_DESCRIPTION, lpDescription);
    }
    // The lock can have failed while the allocation succeeded, so the unlock is conditional and
    // the free is not.
    if (lpData) GlobalUnlock(hMem);
    GlobalFree(hMem);
}

// TRUE tells the dialog manager that a message was handled, FALSE leaves it to the default
// handling. Nothing chosen in the lists takes effect before OK, so Cancel has nothing to undo.
static BOOL CALLBACK SetupDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        ShowVersion(hDlg);
        // The dialog works on the file's values; the ones in use change at the next bring-up.
        HARDWARESETTINGS hw;
        ReadHardwareRecord(&hw);
        FillList(hDlg, IDC_INTERRUPT, InterruptList, COUNT_OF(InterruptList), hw.bInterrupt);
        FillList(hDlg, IDC_MEMORYBASE, MemoryBaseList, COUNT_OF(MemoryBaseList), hw.wMemoryBase);
        FillList(hDlg, IDC_PORTBASE, PortBaseList, COUNT_OF(PortBaseList), hw.wPortBase);
        return TRUE;
    }
    case WM_COMMAND:
        switch (wParam) {
        case IDOK: {
            HARDWARESETTINGS hw;
            hw.wPortBase = ReadList(hDlg, IDC_PORTBASE, PortBaseList, COUNT_OF(PortBaseList));
            hw.bInterrupt = (uint8_t)ReadList(hDlg, IDC_INTERRUPT, InterruptList, COUNT_OF(InterruptList));
            hw.wMemoryBase = ReadList(hDlg, IDC_MEMORYBASE, MemoryBaseList, COUNT_OF(MemoryBaseList));
            // A negative result keeps the dialog open with the user's choices still in the lists.
            // Zero or more closes it and becomes the value that DoSetupDialog returns.
            int result = ConfirmHardwareSettings(hDlg, &hw);
            if (result >= 0) EndDialog(hDlg, result);
            return TRUE;
        }
        case IDCANCEL: EndDialog(hDlg, 0); return TRUE;
        default: return FALSE;
        }
    // wParam is nonzero only when the session really ends. When it is zero the shutdown was called
    // off, and the dialog stays open.
    case WM_ENDSESSION:
        if (wParam) EndDialog(hDlg, 0);
        return TRUE;
    default: return FALSE;
    }
}

// DialogBox is modal: it returns only once the procedure has called EndDialog, and passes on the
// value given there. A dialog that cannot be created gives -1, which reaches the caller unchanged.
LRESULT DoSetupDialog(HWND hwndParent) {
    return (LRESULT)DialogBox(hModuleInstance, MAKEINTRESOURCE(IDD_SETUP), hwndParent, SetupDlgProc);
}

// ---- Video Format dialog ------------------------------------------------------------------------

static BOOL CALLBACK FormatDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        // wSizeGran is the picture width in units of 80 pixels, so a width of 320 selects the
        // entry with the value 4.
        FillList(hDlg, IDC_DIMENSIONS, SizeGranList, COUNT_OF(SizeGranList), wSizeGran);
        FillList(hDlg, IDC_IMAGEFORMAT, VideoFormatList, COUNT_OF(VideoFormatList), wVideoFormat);
        return TRUE;
    case WM_COMMAND:
        switch (wParam) {
        case IDOK: {
            // The width comes from this value two steps below, so it is stored first: an entry of
            // 4 gives 4 * 80 = 320, and BuildFormatHeader adds the height 320 * 3 / 4 = 240.
            wSizeGran = ReadList(hDlg, IDC_DIMENSIONS, SizeGranList, COUNT_OF(SizeGranList));
            uint16_t format = ReadList(hDlg, IDC_IMAGEFORMAT, VideoFormatList, COUNT_OF(VideoFormatList));
            BITMAPINFOHEADER header;
            BuildFormatHeader(&header, format, (uint16_t)(wSizeGran * 80));
            SetCaptureFormat(&header, sizeof header);   // its result does not stop the dialog
            // Comes after SetCaptureFormat because that call is what moves the chosen format into
            // wVideoFormat; this procedure itself assigns only wSizeGran.
            WritePictureSettings();
            EndDialog(hDlg, 1);
            return TRUE;
        }
        case IDCANCEL: EndDialog(hDlg, 2); return TRUE;
        default: return FALSE;
        }
    case WM_ENDSESSION:
        if (wParam) EndDialog(hDlg, 2);
        return TRUE;
    default: return FALSE;
    }
}

LRESULT DoFormatDialog(HWND hwndParent) {
    return (LRESULT)DialogBox(hModuleInstance, MAKEINTRESOURCE(IDD_FORMAT), hwndParent, FormatDlgProc);
}

// ---- Video Source dialog ------------------------------------------------------------------------

#define WM_SOURCEREFRESH (WM_USER + 200)

// The working copies, taken when the dialog opens, and the vertical start kept for Cancel.
static uint16_t wWorkHue, wWorkColor, wWorkContrast, wWorkRed, wWorkGreen, wWorkBlue, wWorkHorzStart, wWorkInput;
// The vertical start has no working copy: the dialog changes wVertStart itself, so that a running
// capture follows the bar. The value at opening must therefore be saved for Cancel, while OK has
// nothing to copy back.
static uint16_t wKeptVertStart;

// The kind decides how SetRowValue passes a change on: through WritePictureRegister, as a plain
// register byte, or by storing the variable alone.
enum { ROW_PICTURE, ROW_HORZSTART, ROW_VERTSTART };

// Ties the two controls of a row to one value, so that scrolling, typing and refreshing share the
// same code for every row.
struct SOURCEROW {
    int idBar, idBox;
    uint16_t* pValue;   // the working value; the current vertical start for the last row
    uint8_t bReg;
    int iKind;
};

// The six picture rows must stay first: WM_INITDIALOG gives the bars at indexes 0 to 5 the range
// 0-63 and sets the ranges of the two start bars by their ids.
static const SOURCEROW SourceRows[8] = {
    {IDC_HUEBAR, IDC_HUEBOX, &wWorkHue, KXREG_HUE, ROW_PICTURE},
    {IDC_COLORBAR, IDC_COLORBOX, &wWorkColor, KXREG_COLOR, ROW_PICTURE},
    {IDC_CONTRASTBAR, IDC_CONTRASTBOX, &wWorkContrast, KXREG_CONTRAST, ROW_PICTURE},
    {IDC_REDBAR, IDC_REDBOX, &wWorkRed, KXREG_RED, ROW_PICTURE},
    {IDC_GREENBAR, IDC_GREENBOX, &wWorkGreen, KXREG_GREEN, ROW_PICTURE},
    {IDC_BLUEBAR, IDC_BLUEBOX, &wWorkBlue, KXREG_BLUE, ROW_PICTURE},
    {IDC_HORZBAR, IDC_HORZBOX, &wWorkHorzStart, KXREG_HORZSTART, ROW_HORZSTART},
    {IDC_VERTBAR, IDC_VERTBOX, &wVertStart, KXREG_VERTSTART, ROW_VERTSTART},
};

static const SOURCEROW* RowOfBar(int id) {
    for (const SOURCEROW& row : SourceRows)
        if (row.idBar == id) return &row;
    return nullptr;
}

// Null also serves as an answer: SourceDlgProc takes it to mean that the command came from a
// button and not from a box.
static const SOURCEROW* RowOfBox(int id) {
    for (const SOURCEROW& row : SourceRows)
        if (row.idBox == id) return &row;
    return nullptr;
}

// The card put to a set of source values: the six picture registers (times 4), the horizontal
// start and the input.
static void WriteSourceRegisters(uint16_t hue, uint16_t color, uint16_t contrast, uint16_t red, uint16_t green,
                                 uint16_t blue, uint16_t horzStart, uint16_t input) {
    WritePictureRegister(KXREG_HUE, hue);
    WritePictureRegister(KXREG_COLOR, color);
    WritePictureRegister(KXREG_CONTRAST, contrast);
    WritePictureRegister(KXREG_RED, red);
    WritePictureRegister(KXREG_GREEN, green);
    WritePictureRegister(KXREG_BLUE, blue);
    // The horizontal start goes out unscaled, unlike the picture values. The vertical start is not
    // among the parameters, so Default and Cancel set wVertStart themselves.
    WriteKinovex(KXREG_HORZSTART, (uint8_t)horzStart);
    KinovexSetVideoCableFormat(input);
}

// Brings the controls into line with the working values, overwriting whatever text the boxes hold.
// Of the card's settings it writes only the input; a caller that changes other values must send
// those to the card itself.
static void RefreshSource(HWND hDlg) {
    KinovexSetVideoCableFormat(wWorkInput);
    // The input is used as an offset from the first radio button: 0 checks Composite (345), 1
    // checks S-Video (346). Any other value would name a control outside the pair.
    CheckRadioButton(hDlg, IDC_COMPOSITE, IDC_SVIDEO, IDC_COMPOSITE + wWorkInput);
    for (const SOURCEROW& row : SourceRows) {
        SetScrollPos(GetDlgItem(hDlg, row.idBar), SB_CTL, *row.pValue, TRUE);
        SetDlgItemInt(hDlg, row.idBox, *row.pValue, FALSE);
    }
}

// A row's new value: the card follows at once, the picture registers and the horizontal start
// by register, the vertical start from the next slice the capture takes.
static void SetRowValue(const SOURCEROW* row, uint16_t value) {
    *row->pValue = value;
    // A vertical start matches neither branch: storing it through pValue, which points at
    // wVertStart, is all that is needed.
    if (row->iKind == ROW_PICTURE) WritePictureRegister(row->bReg, value);
    else if (row->iKind == ROW_HORZSTART) WriteKinovex(KXREG_HORZSTART, (uint8_t)value);
}

static BOOL SourceScroll(HWND hDlg, WPARAM code, LPARAM lParam) {
    // In the 16-bit form of WM_HSCROLL, lParam carries the bar's window handle in its high word
    // and the thumb position in its low word; the scroll code is in wParam.
    HWND hwndBar = (HWND)HIWORD(lParam);
    const SOURCEROW* row = RowOfBar(GetDlgCtrlID(hwndBar));
    if (!row) return FALSE;
    // A signed int, so that a step below zero can be seen and clamped: 3 with a page up becomes -4
    // and then 0. At the other end, 60 with a page down becomes 67 and then 63.
    int value = *row->pValue;
    switch (code) {
    case SB_LINEUP: value -= 1; break;
    case SB_LINEDOWN: value += 1; break;
    case SB_PAGEUP: value -= 7; break;
    case SB_PAGEDOWN: value += 7; break;
    case SB_THUMBTRACK: value = LOWORD(lParam); break;
    // Other codes, such as the end of a scroll, leave the value as it is; it is then shown and
    // written once more without effect on the setting.
    default: break;
    }
    if (value < 0) value = 0;
    if (value > 63) value = 63;
    // A scroll bar control does not keep its thumb at the new place by itself; without this call
    // it would spring back after the drag.
    SetScrollPos(hwndBar, SB_CTL, value, TRUE);
    SetDlgItemInt(hDlg, row->idBox, (UINT)value, FALSE);
    SetRowValue(row, (uint16_t)value);
    return TRUE;
}

// The number typed into a row's box, clamped as the bar clamps and taken as the bar takes it;
// false when the box holds no number.
static bool TakeTypedValue(HWND hDlg, const SOURCEROW* row) {
    BOOL translated = FALSE;
    // The last argument asks for an unsigned number, so an empty box, letters or a minus sign
    // leave translated FALSE, and the row's value is not touched.
    UINT value = GetDlgItemInt(hDlg, row->idBox, &translated, FALSE);
    if (!translated) return false;
    // The vertical start begins at 1, so a typed 0 becomes 1. A number that is too large is cut
    // for every row: 200 becomes 63.
    if (row->iKind == ROW_VERTSTART && value < 1) value = 1;
    if (value > 63) value = 63;
    // Leaving a box without changing it writes nothing to the card. This matters for OK too, which
    // runs through all eight rows.
    if (value != *row->pValue) SetRowValue(row, (uint16_t)value);
    return true;
}

// A box left: its number is taken, or, when it holds none, refused; the row shows its value.
static void SourceTyped(HWND hDlg, const SOURCEROW* row) {
    if (!TakeTypedValue(hDlg, row)) MessageBeep(0);
    // Sent in both cases: after a refusal it puts the old number back, and after a clamp it
    // replaces a typed 99 with the 63 that was taken.
    SendMessage(hDlg, WM_SOURCEREFRESH, 0, 0);
}

// The working values are file statics and not per window, so only one source dialog may be open at
// a time. Bars, boxes and Default change the working values and the card; the saved settings
// change only at OK, which is what lets Cancel restore the card from them.
static BOOL CALLBACK SourceDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        wWorkHue = wHue;
        wWorkColor = wColor;
        wWorkContrast = wContrast;
        wWorkRed = wRed;
        wWorkGreen = wGreen;
        wWorkBlue = wBlue;
        wWorkHorzStart = wHorzStart;
        wWorkInput = wVideoCable;
        wKeptVertStart = wVertStart;
        EnableWindow(GetDlgItem(hDlg, IDC_SVIDEO), TRUE);
        // The ranges must be set before the refresh below, because SetScrollPos limits a position
        // to the bar's current range. They are not redrawn here, as the refresh draws the bars.
        for (int i = 0; i < 6; ++i) SetScrollRange(GetDlgItem(hDlg, SourceRows[i].idBar), SB_CTL, 0, 63, FALSE);
        SetScrollRange(GetDlgItem(hDlg, IDC_HORZBAR), SB_CTL, 1, 63, FALSE);
        SetScrollRange(GetDlgItem(hDlg, IDC_VERTBAR), SB_CTL, 1, 63, FALSE);
        SendMessage(hDlg, WM_SOURCEREFRESH, 0, 0);
        return TRUE;
    case WM_SOURCEREFRESH: RefreshSource(hDlg); return TRUE;
    case WM_HSCROLL: return SourceScroll(hDlg, wParam, lParam);
    case WM_COMMAND: {
        int id = (int)wParam;
        if (const SOURCEROW* row = RowOfBox(id)) {
            // The high word of lParam is the notification code. Ignoring all but the loss of focus
            // keeps half-typed numbers off the card, and keeps the text that a refresh writes into
            // the boxes from starting another round.
            if (HIWORD(lParam) != EN_KILLFOCUS) return FALSE;
            SourceTyped(hDlg, row);
            return TRUE;
        }
        switch (id) {
        case IDC_COMPOSITE:
        case IDC_SVIDEO:
            // Composite gives 0 and S-Video 346 - 345 = 1. The refresh that follows switches the
            // card's input; wVideoCable keeps the old one until OK.
            wWorkInput = (uint16_t)(id - IDC_COMPOSITE);
            SendMessage(hDlg, WM_SOURCEREFRESH, 0, 0);
            return TRUE;
        case IDC_DEFAULT:
            wWorkColor = bOwnColor;
            wWorkContrast = bOwnContrast;
            wWorkRed = bOwnRed;
            wWorkGreen = bOwnGreen;
            wWorkBlue = bOwnBlue;
            wWorkHue = bOwnHue;
            wWorkInput = 0;
            wWorkHorzStart = kDefaultHorzStart;
            wVertStart = kDefaultVertStart;
            // The assignments above bypass SetRowValue, and the refresh sends only the input, so
            // the registers have to be written here for the picture to follow.
            WriteSourceRegisters(wWorkHue, wWorkColor, wWorkContrast, wWorkRed, wWorkGreen, wWorkBlue, wWorkHorzStart,
                                 wWorkInput);
            SendMessage(hDlg, WM_SOURCEREFRESH, 0, 0);
            return TRUE;
        case IDOK:
            // A box still being typed in (OK by Enter) counts as left.
            for (const SOURCEROW& row : SourceRows) TakeTypedValue(hDlg, &row);
            // Runs after the boxes have been read, so that a number still being typed is included.
            // A box without a number does not hold OK up: its row keeps the last value taken.
            wHue = wWorkHue;
            wColor = wWorkColor;
            wContrast = wWorkContrast;
            wRed = wWorkRed;
            wGreen = wWorkGreen;
            wBlue = wWorkBlue;
            wVideoCable = wWorkInput;
            wHorzStart = wWorkHorzStart;
            // Must follow the assignments above, since the working copies are private to this
            // dialog and the settings are what other code sees.
            WritePictureSettings();
            EndDialog(hDlg, 1);
            return TRUE;
        case IDCANCEL:
            // The settings still hold the values from before the dialog, as nothing but OK assigns
            // them. This also undoes a number taken from a box that lost the focus when Cancel was
            // clicked.
            WriteSourceRegisters(wHue, wColor, wContrast, wRed, wGreen, wBlue, wHorzStart, wVideoCable);
            wVertStart = wKeptVertStart;
            EndDialog(hDlg, 2);
            return TRUE;
        default: return FALSE;
        }
    }
    case WM_ENDSESSION:
        if (wParam) EndDialog(hDlg, 2);
        return TRUE;
    default: return FALSE;
    }
}

LRESULT DoSourceDialog(HWND hwndParent) {
    return (LRESULT)DialogBox(hModuleInstance, MAKEINTRESOURCE(IDD_SOURCE), hwndParent, SourceDlgProc);
}
