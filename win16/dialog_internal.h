// The dialog manager's side that USER's control classes and the dialog renderer use. Not for the
// driver.
#pragma once
#include <string>
#include <vector>

#include "win16/window.h"

namespace win16::dlg {

// Geometry of the frame around a dialog's client area.
constexpr int kBorder = 1;       // black line outside and inside the frame
constexpr int kFrame = 4;        // the frame band between the two lines
constexpr int kCaption = 18;     // caption bar, without the line below it

// The dialog window h is; null when h is not one.
Window* dialogOf(HWND h);
// The first control of a dialog with the id; null when there is none or hDlg is not a dialog.
Window* findControl(HWND hDlg, int id);
// Whether the dialog of a control has ended (true when the control is in none).
bool ended(const Window& c);
// The control that has the focus in c's dialog.
HWND focusOf(const Window& c);
// The mouse held down on a control: its dialog sends it the mouse until the button goes up.
void setCapture(const Window& c);
void releaseCapture(const Window& c);
HWND captureOf(const Window& c);
// The controls of c's group: from the control that starts the group (WS_GROUP) to the next
// that does, in template order.
std::vector<Window*> groupOf(const Window& c);
// A text as a user or a script names it: without '&', spaces collapsed, lower case.
std::string plain(const std::string& s);
// The open dialogs forgotten (win16::reset).
void resetDialogs();

} // namespace win16::dlg
