// The driver's resources: module identity, string table, dialog templates (with the dialogs)
// and version block.
#include "driver/resource.h"

#include "driver/config.h"

#include "win16/resource.h"
#include "win16/user.h"
#include "win16/vfw.h"

// Texts are found by number, so their order here does not matter to LoadString. DriverMessageId
// loads into 256 bytes, which leaves 255 characters for a message. IDS_SWITCHES must keep exactly
// six %s, as ConfirmHardwareSettings passes six words to it. An error number without an entry here
// makes GetErrorText answer DV_ERR_PARAM1.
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
    {IDS_EMMOTHER,
     "EMMExclude in the [386Enh] section of SYSTEM.INI excludes another region.  You need to modify SYSTEM.INI to "
     "exclude this region as well."},
    {IDS_CAPTION, "Zenvale Kinovex"},
    {IDS_SWITCHES, "DIP switch block SW2 should be set to:\n1:%s 2:%s 3:%s 4:%s 5:%s 6:%s\nPlease verify that this "
                   "is correct."},
    {IDS_SWITCH_ON, "ON"},
    {IDS_SWITCH_OFF, "OFF"},
    // Error texts for DVM_GETERRORTEXT, by error number.
    {IDS_ERRORTEXT + DV_ERR_NONSPECIFIC, "The capture driver cannot do this in its present state."},
    {IDS_ERRORTEXT + DV_ERR_BADFORMAT,
     "The Kinovex card cannot capture this image format. It captures 80 x 60, 160 x 120, 320 x 240 and 640 x 480 "
     "pixels at 8, 16 or 24 bits per pixel."},
    {IDS_ERRORTEXT + DV_ERR_UNPREPARED, "The video buffer has not been prepared."},
    {IDS_ERRORTEXT + DV_ERR_CREATEPALETTE, "The palette could not be created."},
    {IDS_ERRORTEXT + DV_ERR_SIZEFIELD, "The buffer or record given is too small."},
    {IDS_ERRORTEXT + DV_ERR_PARAM1, "The first parameter is missing or not valid."},
    {IDS_ERRORTEXT + DV_ERR_PARAM2, "The second parameter is missing or not valid."},
    {IDS_ERRORTEXT + DV_ERR_FLAGS, "The flags given are not valid for this request."},
    {IDS_ERRORTEXT + DV_ERR_NOTSUPPORTED, "This channel does not support the request."},
    {IDS_ERRORTEXT + DV_ERR_NOMEM, "There is not enough memory for the capture buffers."},
    {IDS_ERRORTEXT + DV_ERR_ALLOCATED, "This video channel is already open."},
    {IDS_ERRORTEXT + DV_ERR_NO_BUFFERS, "Frames were lost because no video buffer was ready for them."},
    {IDS_ERRORTEXT + DV_ERR_MEM_CONFLICT,
     "The Kinovex card does not answer at the Base Memory Address setting. Check the card's address switches and your "
     "memory manager, and then try again."},
    {IDS_ERRORTEXT + DV_ERR_IO_CONFLICT,
     "The Kinovex card does not answer at the Port Base Address setting. Check your hardware settings, and then try "
     "again."},
    {IDS_ERRORTEXT + DV_ERR_INT_CONFLICT,
     "The Kinovex card's interrupt does not arrive at the Interrupt Address setting. Check your hardware settings, "
     "and then try again."},
};

// Name and value pairs for the version block. The count is taken from the array's size, so a pair
// can be added here without a change elsewhere. The ProductVersion text repeats the number held in
// binary in VersionBlock, and the two must be changed together.
static const VERSIONSTRING VersionStrings[] = {
    {"FileDescription", "Zenvale Kinovex Driver"},
    {"InternalName", "Kinovex.drv"},
    {"ProductName", "Video Capture Driver"},
    {"ProductVersion", "Version 1.00"},
};

// The file version and the product version are each a pair of 32-bit values with two 16-bit parts.
// 0x00010000 has 1 in its high word and 0 in its low word, which reads as 1.0, and the second
// value of each pair is zero. The type fields mark the module as an installable driver for 16-bit
// Windows.
static const VERSIONRESOURCE VersionBlock = {
    {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, 0x00010000, 0x00000000, 0x00010000, 0x00000000, VS_FFI_FILEFLAGSMASK,
     0, VOS_DOS_WINDOWS16, VFT_DRV, VFT2_DRV_INSTALLABLE, 0, 0},
    "04090000",
    VersionStrings,
    sizeof VersionStrings / sizeof VersionStrings[0],
    0x0409,
    0x04E4,
};

// The extern "C" gives this constant external linkage under its plain name; a namespace-scope
// const would otherwise be local to its source file. The string count follows the table by itself,
// but the 3 for DriverDialogs is written by hand and must be changed when a dialog is added or
// removed.
extern "C" WIN16_EXPORT const MODULERESOURCES Win16Resources = {
    "VIDCAPQ",
    "MSVIDEO: Zenvale Kinovex Driver",
    StringTable,
    sizeof StringTable / sizeof StringTable[0],
    DriverDialogs,
    3,
    &VersionBlock,
};
