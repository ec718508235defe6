// USER's window table: every window — the host's own, a dialog, a dialog's control — is an entry
// here, found by its handle. Not for drivers or applications.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "win16/user.h"

namespace win16 {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The window classes USER itself provides for dialogs; None for the others (a registered class's,
// or the host's own windows).
enum class Builtin { None, Dialog, Button, Static, Edit, ComboBox, ScrollBar };

// A dialog's own state, beside its window.
struct DialogData {
    DLGPROC proc = nullptr;
    HINSTANCE instance = 0;
    HWND focus = 0;
    bool ended = false;
    int result = 0;
    int baseX = 8, baseY = 16;     // dialog base units of the dialog's font
    int clientW = 0, clientH = 0;
    std::string faceName;
    int pointSize = 0;
    HWND capture = 0;              // the control that has the mouse while its button is held
};

struct Window {
    HWND hwnd = 0;
    std::string className;
    std::string text;
    DWORD style = 0;
    HWND parent = 0;            // a child's parent (a control's dialog); a dialog's owner
    int id = 0;                 // a child's control id
    HINSTANCE hinst = 0;
    WNDPROC proc = nullptr;     // the class's window procedure; null: none
    Builtin builtin = Builtin::None;
    bool fromTemplate = false;  // a dialog or a control the dialog manager made: it alone destroys them
    bool enabled = true;
    bool visible = true;
    int scrollMin = 0, scrollMax = 100, scrollPos = 0;   // a scroll bar's, or a window's own bar
    UINT check = 0;             // a button's check state

    // A dialog's control: its place in pixels of the dialog's client area, and in the template's
    // dialog units.
    Rect rc;
    int x = 0, y = 0, cx = 0, cy = 0;

    // The state of USER's control classes (button.cpp, combobox.cpp, scrollbar.cpp, edit.cpp).
    bool pushed = false;           // a button held down under the mouse or the space bar
    std::vector<std::string> entries;   // a combo box's list
    std::vector<LPARAM> entryData;
    int selection = -1;
    bool dropped = false;
    int listTop = 0;               // first entry shown in the dropped list
    int listHot = -1;              // entry under the mouse in the dropped list
    bool tracking = false;         // a scroll bar's thumb being dragged
    int trackPos = 0;
    int grabOffset = 0;
    int holdCode = -1;             // the scroll code an arrow or the shaft repeats while held
    int holdPasses = 0;
    bool allSelected = false;      // an edit box's whole text selected
    int limit = 30000;

    std::unique_ptr<DialogData> dialog;   // a dialog's
};

Window* findWindow(HWND hwnd);
// The children of a window, in creation order.
std::vector<HWND> childrenOf(HWND hwnd);
// Enters a window into the table as it is (no WM_CREATE); 0 when the table is full.
HWND addWindow(std::unique_ptr<Window> w);
// Drops a window from the table without a message (the dialog manager's windows when a dialog ends).
void removeWindow(HWND hwnd);

} // namespace win16
