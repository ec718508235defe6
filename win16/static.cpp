// The STATIC class: labels, and the icon of a message box. A static takes neither the mouse nor
// the focus; its mnemonic passes the focus to the control that follows it.
#include "win16/controls.h"

namespace win16 {

LRESULT staticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case CTL_KIND: return reinterpret_cast<LRESULT>("text");
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace win16
