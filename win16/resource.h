// The resources of a module (a driver or another library): its string table, dialog templates
// and version block, with its module name and description, declared as plain data in the module
// itself. The module defines them once, under the exported name Win16Resources:
//
//     extern "C" WIN16_EXPORT const MODULERESOURCES Win16Resources = {
//         "VIDCAPQ", "MSVIDEO: ...", strings, 3, dialogs, 1, &version};
//
// and the stand-in finds them through the module's handle (LoadString, DialogBox,
// GetFileVersionInfo, the module name for GetModuleHandle). A module without the symbol has no
// resources and is known by its file's base name.
#pragma once
#include "win16/kernel.h"
#include "win16/ver.h"

#define WIN16_EXPORT __attribute__((visibility("default")))
#define WIN16_RESOURCES_SYMBOL "Win16Resources"
#define WIN16_RESOURCES extern "C" WIN16_EXPORT const MODULERESOURCES Win16Resources

// One entry of the string table.
typedef struct tagSTRINGRESOURCE {
    UINT id;
    LPCSTR text;
} STRINGRESOURCE;

// One control of a dialog template, as a resource script gives it: its class (WC_BUTTON,
// WC_STATIC, WC_EDIT, WC_COMBOBOX, WC_LISTBOX, WC_SCROLLBAR), text, id (IDC_STATIC for labels),
// window and class style (WS_CHILD | WS_VISIBLE are implied), and place in dialog units.
typedef struct tagCONTROLRESOURCE {
    LPCSTR className;
    LPCSTR text;       // null: none
    int id;
    DWORD style;
    int16_t x, y, cx, cy;
} CONTROLRESOURCE;

// A dialog template: number, style, place in dialog units, caption, font, controls in tab order.
typedef struct tagDIALOGRESOURCE {
    UINT id;
    DWORD style;
    int16_t x, y, cx, cy;
    LPCSTR caption;
    LPCSTR faceName;   // with DS_SETFONT
    WORD pointSize;
    const CONTROLRESOURCE* controls;
    UINT controlCount;
} DIALOGRESOURCE;

// One value of a string block.
typedef struct tagVERSIONSTRING {
    LPCSTR key;        // "FileDescription", "InternalName", ...
    LPCSTR value;
} VERSIONSTRING;

// The version block: fixed part, one string block, one translation. The stand-in lays it out as
// a VERSIONINFO resource of 16-bit Windows (win16/ver.h) when the module is loaded.
typedef struct tagVERSIONRESOURCE {
    VS_FIXEDFILEINFO fixed;
    LPCSTR stringBlock;   // "04090000": language and code page as eight hex digits
    const VERSIONSTRING* strings;
    UINT stringCount;
    WORD language;        // \VarFileInfo\Translation
    WORD codePage;
} VERSIONRESOURCE;

typedef struct tagMODULERESOURCES {
    LPCSTR moduleName;    // the module definition's NAME
    LPCSTR description;   // its DESCRIPTION
    const STRINGRESOURCE* strings;
    UINT stringCount;
    const DIALOGRESOURCE* dialogs;
    UINT dialogCount;
    const VERSIONRESOURCE* version;   // null: no version information
} MODULERESOURCES;

extern "C" {

// The resources of a loaded module; null for a bad handle or a module without them.
const MODULERESOURCES* Win16ModuleResources(HINSTANCE hinst);
// A dialog template of a module by number (or name, matched against nothing: null).
const DIALOGRESOURCE* Win16FindDialog(HINSTANCE hinst, LPCSTR lpszTemplate);

} // extern "C"
