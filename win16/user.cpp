// USER's string resources. USER's other parts have files of their own: the windows and their
// queue (window.cpp), the dialog manager (dialog.cpp) and its control classes, message boxes
// (msgbox.cpp), wsprintf (format.cpp) and the installable drivers (driver.cpp).
//
// LoadString of a missing string, a bad module or a null or empty buffer gives 0.
#include <algorithm>
#include <cstring>

#include "win16/resource.h"
#include "win16/user.h"

extern "C" {

int WINAPI LoadString(HINSTANCE hinst, UINT idResource, LPSTR lpszBuffer, int cbBuffer) {
    if (!lpszBuffer || cbBuffer <= 0) return 0;
    const MODULERESOURCES* r = Win16ModuleResources(hinst);
    if (!r) return 0;
    for (UINT i = 0; i < r->stringCount; ++i) {
        if (r->strings[i].id != idResource || !r->strings[i].text) continue;
        size_t n = std::min(std::strlen(r->strings[i].text), size_t(cbBuffer - 1));
        std::memcpy(lpszBuffer, r->strings[i].text, n);
        lpszBuffer[n] = '\0';
        return int(n);
    }
    return 0;
}

} // extern "C"
