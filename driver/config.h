// The driver's dialogs: setup (DRV_CONFIGURE), video format and video source (DVM_DIALOG).
// Each returns its end code: setup 0 or 2, format and source 1 for OK and 2 for Cancel.
#pragma once
#include "win16/user.h"

LRESULT DoSetupDialog(HWND hwndParent);
LRESULT DoFormatDialog(HWND hwndParent);
LRESULT DoSourceDialog(HWND hwndParent);
