// The dialogs until their templates and procedures are in place: each ends as Cancel would.
#include "driver/config.h"

LRESULT DoSetupDialog(HWND) { return 0; }
LRESULT DoFormatDialog(HWND) { return 2; }
LRESULT DoSourceDialog(HWND) { return 2; }
