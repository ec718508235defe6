// The driver's dialogs: setup (DRV_CONFIGURE), video format and video source (DVM_DIALOG).
// Each returns its end code: setup 0 or 2, format and source 1 for OK and 2 for Cancel.
#pragma once
#include "win16/resource.h"
#include "win16/user.h"

LRESULT DoSetupDialog(HWND hwndParent);
LRESULT DoFormatDialog(HWND hwndParent);
LRESULT DoSourceDialog(HWND hwndParent);

// The templates of dialogs 100, 200 and 300, in the driver's resources.
extern const DIALOGRESOURCE DriverDialogs[3];

// Controls of the setup dialog.
#define IDC_PORTBASE 101
#define IDC_INTERRUPT 102
#define IDC_MEMORYBASE 103
#define IDC_DESCRIPTION 106
#define IDC_VERSION 107
#define IDC_NOTE 108

// Controls of the format dialog.
#define IDC_IMAGEFORMAT 201
#define IDC_DIMENSIONS 202

// Controls of the source dialog: the input group, the bars and boxes of the eight rows.
#define IDC_INPUTGROUP 301
#define IDC_HUEBAR 310
#define IDC_COLORBAR 311
#define IDC_CONTRASTBAR 313
#define IDC_REDBAR 314
#define IDC_GREENBAR 315
#define IDC_BLUEBAR 316
#define IDC_HORZBAR 317
#define IDC_VERTBAR 318
#define IDC_HUEBOX 320
#define IDC_COLORBOX 321
#define IDC_CONTRASTBOX 323
#define IDC_REDBOX 324
#define IDC_GREENBOX 325
#define IDC_BLUEBOX 326
#define IDC_HORZBOX 327
#define IDC_VERTBOX 328
#define IDC_COMPOSITE 345
#define IDC_SVIDEO 346
#define IDC_DEFAULT 350
