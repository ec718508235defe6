// Numbers of the driver's resources.
#pragma once

// String table.
#define IDS_HWPROBLEM 1       // configuration or hardware problem
#define IDS_BADSETTINGS 2     // port and/or interrupt settings do not match the card
#define IDS_EMMMULTIPLE 8     // several EMMExcludes
#define IDS_EMMSET 9          // EMMExclude already set for the region
#define IDS_EMMDONE 10        // EMMExclude modified
#define IDS_EMMOTHER 11       // the one EMMExclude names another region
#define IDS_CAPTION 16        // "Zenvale Kinovex"
#define IDS_SWITCHES 32       // the DIP switch settings, six %s
#define IDS_SWITCH_ON 33
#define IDS_SWITCH_OFF 34
// The text of error number n (DV_ERR_) is string IDS_ERRORTEXT + n, where there is one.
#define IDS_ERRORTEXT 256

// Dialog templates.
#define IDD_SETUP 100
#define IDD_FORMAT 200
#define IDD_SOURCE 300
