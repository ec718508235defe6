// VER of the Windows stand-in: the version information of a file.
//
// A file's version information is the version block of the module loaded from it (declared in
// its resources, win16/resource.h), laid out as 16-bit Windows lays out a VERSIONINFO resource:
// nested blocks of (WORD block length, WORD value length, key, padding to 4, value, children).
#pragma once
#include "win16/kernel.h"

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;   // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 52 bytes");

#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
#define VS_FFI_FILEFLAGSMASK 0x0000003FL

#define VS_FF_DEBUG 0x00000001L
#define VS_FF_PRERELEASE 0x00000002L
#define VS_FF_PATCHED 0x00000004L
#define VS_FF_PRIVATEBUILD 0x00000008L
#define VS_FF_INFOINFERRED 0x00000010L
#define VS_FF_SPECIALBUILD 0x00000020L

#define VOS_UNKNOWN 0x00000000L
#define VOS_DOS 0x00010000L
#define VOS__WINDOWS16 0x00000001L
#define VOS_DOS_WINDOWS16 0x00010001L

#define VFT_UNKNOWN 0x00000000L
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L
#define VFT_DRV 0x00000003L
#define VFT_FONT 0x00000004L
#define VFT_VXD 0x00000005L
#define VFT_STATIC_LIB 0x00000007L

#define VFT2_UNKNOWN 0x00000000L
#define VFT2_DRV_PRINTER 0x00000001L
#define VFT2_DRV_KEYBOARD 0x00000002L
#define VFT2_DRV_LANGUAGE 0x00000003L
#define VFT2_DRV_DISPLAY 0x00000004L
#define VFT2_DRV_MOUSE 0x00000005L
#define VFT2_DRV_NETWORK 0x00000006L
#define VFT2_DRV_SYSTEM 0x00000007L
#define VFT2_DRV_INSTALLABLE 0x00000008L
#define VFT2_DRV_SOUND 0x00000009L

extern "C" {

// The size of the file's version information, 0 when it has none (lpdwHandle, when not null,
// gets 0).
DWORD WINAPI GetFileVersionInfoSize(LPCSTR lpszFileName, LPDWORD lpdwHandle);
// Copies at most cbBuf bytes of it to lpvData; FALSE when the file has none or lpvData is null.
BOOL WINAPI GetFileVersionInfo(LPCSTR lpszFileName, DWORD dwHandle, DWORD cbBuf, LPVOID lpvData);
// A value of the block by path: "\" the VS_FIXEDFILEINFO, "\StringFileInfo\04090000\Key" a
// string (length with its null), "\VarFileInfo\Translation" the language and code page words.
// Keys match without regard to case. FALSE when the path names nothing or an argument is null.
BOOL WINAPI VerQueryValue(LPCVOID lpvBlock, LPCSTR lpszSubBlock, LPVOID* lplpBuffer, UINT* lpcb);

} // extern "C"
