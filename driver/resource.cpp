// The driver's resources: module identity, string table, dialog templates (with the dialogs)
// and version block.
#include "driver/resource.h"

#include "driver/config.h"

#include "win16/resource.h"
#include "win16/user.h"

static const STRINGRESOURCE StringTable[] = {
    {IDS_HWPROBLEM,
     "A configuration or hardware problem has occurred.\nUse the Drivers option in the Control Panel\nto "
     "re-configure the Kinovex driver."},
    {IDS_BADSETTINGS,
     "The port and/or interrupt settings do not match those on the card. Check your hardware settings, and then "
     "try again."},
    {IDS_EMMMULTIPLE,
     "Multiple EMMExcludes present in the [386Enh] section of SYSTEM.INI.  You need to modify SYSTEM.INI to "
     "exclude this region."},
    {IDS_EMMSET,
     "EMMExclude in the [386Enh] section of SYSTEM.INI previously set to exclude region.  You may wish to verify "
     "that this is correct."},
    {IDS_EMMDONE,
     "Modification of EMMExclude in the [386Enh] section of SYSTEM.INI successful.  Verify that any DOS EMM "
     "driver installed in your CONFIG.SYS also excludes this region."},
    {IDS_CAPTION, "Zenvale Kinovex"},
    {IDS_SWITCHES, "DIP switch block SW2 should be set to:\n1:%s 2:%s 3:%s 4:%s 5:%s 6:%s\nPlease verify that this "
                   "is correct."},
    {IDS_SWITCH_ON, "ON"},
    {IDS_SWITCH_OFF, "OFF"},
};

static const VERSIONSTRING VersionStrings[] = {
    {"FileDescription", "Zenvale Kinovex Driver"},
    {"InternalName", "Kinovex.drv"},
    {"ProductName", "Video Capture Driver"},
    {"ProductVersion", "Version 1.00"},
};

static const VERSIONRESOURCE VersionBlock = {
    {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, 0x00010000, 0x00000000, 0x00010000, 0x00000000, VS_FFI_FILEFLAGSMASK,
     0, VOS_DOS_WINDOWS16, VFT_DRV, VFT2_DRV_INSTALLABLE, 0, 0},
    "04090000",
    VersionStrings,
    sizeof VersionStrings / sizeof VersionStrings[0],
    0x0409,
    0x04E4,
};

extern "C" WIN16_EXPORT const MODULERESOURCES Win16Resources = {
    "VIDCAPQ",
    "MSVIDEO: Zenvale Kinovex Driver",
    StringTable,
    sizeof StringTable / sizeof StringTable[0],
    DriverDialogs,
    3,
    &VersionBlock,
};
