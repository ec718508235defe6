// MMSYSTEM of the Windows stand-in: the multimedia timer and the callbacks of a driver to its
// application (the installable drivers themselves are USER's: win16/user.h).
#pragma once
#include "win16/kernel.h"
#include "win16/user.h"

// Callback messages of a driver to its application.
#define MM_DRVM_OPEN 0x03D0
#define MM_DRVM_CLOSE 0x03D1
#define MM_DRVM_DATA 0x03D2
#define MM_DRVM_ERROR 0x03D3

// DriverCallback kinds (the low bits of uFlags).
#define DCB_NULL 0x0000
#define DCB_WINDOW 0x0001
#define DCB_TASK 0x0002
#define DCB_FUNCTION 0x0003
#define DCB_TYPEMASK 0x0007
#define DCB_NOSWITCH 0x0008

// The open flags that choose a callback kind; their high word is the DCB_ kind.
#define CALLBACK_TYPEMASK 0x00070000L
#define CALLBACK_NULL 0x00000000L
#define CALLBACK_WINDOW 0x00010000L
#define CALLBACK_TASK 0x00020000L
#define CALLBACK_FUNCTION 0x00030000L

// A function callback, called with the five values.
typedef void (*DRVCALLBACK)(HDRVR hdrvr, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);

// MMTIME kinds.
#define TIME_MS 0x0001
#define TIME_SAMPLES 0x0002
#define TIME_BYTES 0x0004
#define TIME_SMPTE 0x0008
#define TIME_MIDI 0x0010

// 8 bytes, as in 16-bit Windows.
#pragma pack(push, 2)
typedef struct mmtime_tag {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        struct {
            BYTE hour, min, sec, frame, fps, dummy;
        } smpte;
        struct {
            DWORD songptrpos;
        } midi;
    } u;
} MMTIME;
#pragma pack(pop)
typedef MMTIME* LPMMTIME;
static_assert(sizeof(MMTIME) == 8, "MMTIME is 8 bytes");

typedef DWORD FOURCC;
#define mmioFOURCC(a, b, c, d) \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))

extern "C" {

// Virtual milliseconds since the machine was switched on.
DWORD WINAPI timeGetTime();

// Calls back the application: DCB_FUNCTION calls dwCallback (a DRVCALLBACK) with hDevice,
// uMessage, dwUser, dwParam1 and dwParam2; DCB_WINDOW posts uMessage to the window dwCallback
// (wParam hDevice, lParam dwParam1) and DCB_TASK to the task, for the host to take from the
// queue (PeekMessage). TRUE when a callback was made or queued; FALSE for DCB_NULL, a null
// callback, an unknown kind, or a window or task that does not exist.
BOOL WINAPI DriverCallback(DWORD_PTR dwCallback, UINT uFlags, HANDLE hDevice, UINT uMessage, DWORD_PTR dwUser,
                           DWORD_PTR dwParam1, DWORD_PTR dwParam2);

} // extern "C"
