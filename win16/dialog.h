// The host side of USER's dialog manager (the Windows functions are in win16/user.h): who plays
// the user of a modal dialog, what the user sees of it, message boxes as dialogs, and scripts.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win16/resource.h"
#include "win16/user.h"

// ---- Host side: playing the user ----------------------------------------------------------------
namespace win16 {

// Runs a template that is not in a module's resources (a test's, a message box's) as DialogBoxParam
// runs a module's.
int dialogBoxFromTemplate(HINSTANCE hinst, const DIALOGRESOURCE* tmpl, HWND hwndOwner, DLGPROC dlgprc, LPARAM lParamInit);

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
// One pass of the user's loop with the mouse button still down: a held scroll arrow or shaft
// repeats its code after a pause (25 passes, then every 5). False when nothing is held.
bool userMouseHeld(HWND hDlg);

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

// ---- Host side: a window for people -------------------------------------------------------------
struct DialogWindowOptions {
    std::string title;                         // the host window's title
    int scale = 2;                             // host pixels per dialog pixel
    std::function<void()> idle;                // called between passes: the machine runs on
    std::function<const Image*()> side;        // a picture shown beside the dialog (a live preview)
    std::function<void(const Image&)> shown;   // each new picture of the window, as it is shown
};
bool dialogWindowAvailable();
// A user that shows each dialog (and the message boxes it opens) in one window and acts on the
// mouse and keyboard there; closing the window is the close box (Cancel). Null without a display.
DialogUser windowDialogUser(DialogWindowOptions opts);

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
    std::function<void(const std::string&)> print;   // shown states and messages
    std::function<void(const std::string&)> error;   // a line that failed (else print)
    std::function<void(HWND)> beforeLine;             // called with the dialog before each line
};
// Plays lines on the dialog until it ends, the lines run out or a line fails.
void playScript(HWND hDlg, Script& script);

} // namespace win16
