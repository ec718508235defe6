// KERNEL of the Windows stand-in: the basic types, global and local memory, selectors over the
// emulated PC's memory, private profiles, modules, strings, and the processor's and DOS's own
// services (ports, the interrupt flag, INT 21h) as a driver reaches them.
//
// Functions carry their Windows names and argument orders. Pointers are flat host pointers where
// Windows had far ones; parameters and fields that carry pointers are pointer-sized (LPARAM,
// DWORD_PTR), fields that are 32-bit stay 32-bit, and UINT, WPARAM, BOOL and handles are 16-bit
// as in 16-bit Windows. Handles are small integers into tables that the stand-in checks: a bad
// handle gets the failure result, never a crash.
//
// Memory behind a selector (the emulated PC's linear memory, device windows included) is not
// host memory. MAKELP(selector, offset) gives a pointer that stands for selector:offset; it must
// never be dereferenced. hmemcpy and the IsBad...Ptr checks accept such pointers and reach the
// machine through them, so a selector over the capture card's window reads what the card serves.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Basic types -----------------------------------------------------------------------------

#define FAR
#define NEAR
#define PASCAL
#define WINAPI
#define CALLBACK

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint16_t UINT;        // 16-bit, as in 16-bit Windows
typedef int16_t BOOL;         // 16-bit, as in 16-bit Windows
typedef int32_t LONG;
typedef char CHAR;
typedef uintptr_t DWORD_PTR;  // a 32-bit value that may carry a pointer: pointer-sized here
typedef UINT WPARAM;
typedef intptr_t LPARAM;      // pointer-sized
typedef intptr_t LRESULT;     // pointer-sized (DRV_OPEN returns an instance pointer)

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef WORD* LPWORD;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef BYTE* HPBYTE;         // a huge pointer: flat here, so it crosses 64 KiB freely

typedef UINT HANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HTASK;
typedef HANDLE HRSRC;

typedef intptr_t (*FARPROC)();

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

#define LOBYTE(w) ((BYTE)((w) & 0xFF))
#define HIBYTE(w) ((BYTE)(((WORD)(w) >> 8) & 0xFF))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xFFFF))
#define MAKEWORD(lo, hi) ((WORD)(((BYTE)(lo)) | ((WORD)((BYTE)(hi))) << 8))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | ((DWORD)((WORD)(hi))) << 16))

extern "C" {

// ---- Selectors -------------------------------------------------------------------------------
// A selector addresses [base, base + limit] of the emulated PC's linear memory (1 MiB + 64 KiB).
// Selectors are allocated by the stand-in, each with its own 64 KiB of reserved, inaccessible
// host address space that MAKELP pointers fall in; an access reaches only the part of it within
// the limit and within the machine's memory. A module's instance handle counts as its data
// segment's selector for AllocSelector.

// selector:offset as a pointer for hmemcpy and the IsBad...Ptr checks (never dereference it).
LPVOID MAKELP(UINT sel, UINT off);
// The selector and offset of a MAKELP pointer; 0 and the low word for any other pointer.
UINT SELECTOROF(LPCVOID p);
UINT OFFSETOF(LPCVOID p);

// A new selector, with the base and limit of uSelector (0: base 0, limit 0); 0 when none is left
// or uSelector is neither 0, a selector nor an instance handle.
UINT WINAPI AllocSelector(UINT uSelector);
// uSelector, or 0 when it is not an allocated selector or the base lies outside the machine.
UINT WINAPI SetSelectorBase(UINT uSelector, DWORD dwBase);
// 0 (success) or, for an unknown selector, uSelector. Limits above 0FFFFh reach no further than
// the selector's 64 KiB through a MAKELP pointer.
UINT WINAPI SetSelectorLimit(UINT uSelector, DWORD dwLimit);
DWORD WINAPI GetSelectorBase(UINT uSelector);    // 0 for an unknown selector
DWORD WINAPI GetSelectorLimit(UINT uSelector);   // 0 for an unknown selector
// 0 on success; uSelector when it is not an allocated selector.
UINT WINAPI FreeSelector(UINT uSelector);

// TRUE when any byte of [lp, lp + cb) cannot be read (written): null, a freed or unknown selector,
// beyond the limit or the machine's memory, or outside the global block it starts in. Other host
// pointers are the caller's own memory and count as good.
BOOL WINAPI IsBadReadPtr(LPCVOID lp, UINT cb);
BOOL WINAPI IsBadWritePtr(LPVOID lp, UINT cb);
BOOL WINAPI IsBadHugeReadPtr(LPCVOID lp, DWORD cb);
BOOL WINAPI IsBadHugeWritePtr(LPVOID lp, DWORD cb);

// Copies cb bytes; either side may be a MAKELP pointer (then the machine is reached byte for byte
// through its accessors, device windows with their side effects, and the copy is an interrupt
// point). A range that a selector does not cover is a protection fault: nothing is copied and
// the stand-in reports it (Windows would end the application).
void WINAPI hmemcpy(LPVOID dst, LPCVOID src, LONG cb);

// ---- Global memory ---------------------------------------------------------------------------

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_NOT_BANKED 0x1000
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_NOTIFY 0x4000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_DISCARDED 0x4000   // GlobalFlags
#define GMEM_LOCKCOUNT 0x00FF   // GlobalFlags

// 0 when dwBytes is 0 or above 16 MiB or the host has no memory.
HGLOBAL WINAPI GlobalAlloc(UINT fuAlloc, DWORD dwBytes);
// The handle (the same one) or 0; a locked block keeps its address only with GMEM_MOVEABLE unset.
HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hglb, DWORD dwBytes, UINT fuAlloc);
// The block's address, lock count + 1; null for a bad handle.
LPVOID WINAPI GlobalLock(HGLOBAL hglb);
// Lock count − 1 (never below 0); TRUE while still locked, FALSE when unlocked or bad.
BOOL WINAPI GlobalUnlock(HGLOBAL hglb);
// 0 on success; the handle when it is bad (a locked block is freed, as Windows 3.1 did).
HGLOBAL WINAPI GlobalFree(HGLOBAL hglb);
DWORD WINAPI GlobalSize(HGLOBAL hglb);   // 0 for a bad handle
UINT WINAPI GlobalFlags(HGLOBAL hglb);   // lock count in the low byte; 0 for a bad handle
// The handle of a block from its address (any address inside it); 0 when none.
HGLOBAL WINAPI GlobalHandle(LPCVOID p);
// Page-lock count + 1, or 0 for a bad handle.
UINT WINAPI GlobalPageLock(HGLOBAL hglb);
// Page-lock count − 1 (never below 0), or 0 for a bad handle.
UINT WINAPI GlobalPageUnlock(HGLOBAL hglb);
// The page-lock count (the stand-in's own query, for tests and the host).
UINT Win16GlobalPageLockCount(HGLOBAL hglb);
DWORD WINAPI GlobalCompact(DWORD dwMinFree);

// ---- Local heap ------------------------------------------------------------------------------
// One local heap of 64 KiB for the program and its drivers (a data segment's worth).

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_NOCOMPACT 0x0010
#define LMEM_NODISCARD 0x0020
#define LMEM_ZEROINIT 0x0040
#define LMEM_MODIFY 0x0080
#define LMEM_DISCARDABLE 0x0F00
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

BOOL WINAPI LocalInit(UINT uSegment, UINT uStartAddr, UINT uEndAddr);   // TRUE
// 0 when uBytes is 0 or the heap has no room.
HLOCAL WINAPI LocalAlloc(UINT fuAllocFlags, UINT uBytes);
HLOCAL WINAPI LocalReAlloc(HLOCAL hloc, UINT uBytes, UINT fuFlags);
void* WINAPI LocalLock(HLOCAL hloc);     // null for a bad handle
BOOL WINAPI LocalUnlock(HLOCAL hloc);    // as GlobalUnlock
HLOCAL WINAPI LocalFree(HLOCAL hloc);    // 0, or the handle when it is bad
UINT WINAPI LocalSize(HLOCAL hloc);      // 0 for a bad handle
UINT WINAPI LocalFlags(HLOCAL hloc);
HLOCAL WINAPI LocalHandle(const void* p);   // from an address inside the block; 0 when none

// ---- Private profiles ------------------------------------------------------------------------
// INI files; a name without a directory lies in the Windows directory (the profile's windir).
// Sections and keys match without regard to case; the file is created when a write needs it.

// With lpszEntry null: every key of the section, each ended by a null, then one more null. The
// result is the number of characters copied without the last null; a value that does not fit is
// cut to cbReturnBuffer − 1 characters (for a key list, to cbReturnBuffer − 2 and two nulls). A
// null or empty buffer gets nothing and the result 0. Values lose surrounding blanks and one pair
// of surrounding quotes.
int WINAPI GetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault,
                                   LPSTR lpszReturnBuffer, int cbReturnBuffer, LPCSTR lpszFilename);
// The value's leading decimal number (a sign allowed), cut to 16 bits: -5 reads as 65531; a value
// without digits gives 0; a missing key gives nDefault.
UINT WINAPI GetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault, LPCSTR lpszFilename);
// lpszEntry null deletes the section; lpszString null deletes the key. FALSE when the section is
// null or the file cannot be written.
BOOL WINAPI WritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString,
                                      LPCSTR lpszFilename);
// The same on WIN.INI.
int WINAPI GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault, LPSTR lpszReturnBuffer,
                            int cbReturnBuffer);
UINT WINAPI GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault);
BOOL WINAPI WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString);

// The Windows directory, without a trailing separator; the length, or 0 when it does not fit.
UINT WINAPI GetWindowsDirectory(LPSTR lpszBuffer, UINT cbBuffer);
UINT WINAPI GetSystemDirectory(LPSTR lpszBuffer, UINT cbBuffer);

// ---- Modules ---------------------------------------------------------------------------------

// A library (a host shared object). At the first load its start-up runs: the exported
// `LibMain(HINSTANCE, WORD wDataSeg, WORD cbHeapSize, LPSTR lpszCmdLine)` when it has one; a
// start-up that returns 0 fails the load. The result is the instance handle (32 or above), or an
// error below 32: 2 file not found, 11 not a shared object, 20 start-up failed.
HINSTANCE WINAPI LoadLibrary(LPCSTR lpszLibFileName);
// Drops one use; at the last one calls the exported `WEP(WEP_FREE_DLL)` and unloads.
void WINAPI FreeLibrary(HINSTANCE hinst);
FARPROC WINAPI GetProcAddress(HINSTANCE hinst, LPCSTR lpszProcName);   // null when missing
HMODULE WINAPI GetModuleHandle(LPCSTR lpszModuleName);   // by module name; 0 when none
int WINAPI GetModuleUsage(HINSTANCE hinst);
// The module's full file name (a DOS path); the length copied, 0 for a bad handle.
int WINAPI GetModuleFileName(HINSTANCE hinst, LPSTR lpszFilename, int cbFileName);
#define WEP_SYSTEM_EXIT 1
#define WEP_FREE_DLL 0

// ---- Strings ---------------------------------------------------------------------------------
// Null pointers give 0 or an unchanged destination instead of a fault.

int WINAPI lstrlen(LPCSTR lpszString);
LPSTR WINAPI lstrcpy(LPSTR lpszString1, LPCSTR lpszString2);
LPSTR WINAPI lstrcpyn(LPSTR lpszString1, LPCSTR lpszString2, int cChars);
LPSTR WINAPI lstrcat(LPSTR lpszString1, LPCSTR lpszString2);
int WINAPI lstrcmp(LPCSTR lpszString1, LPCSTR lpszString2);
int WINAPI lstrcmpi(LPCSTR lpszString1, LPCSTR lpszString2);

// ---- System ----------------------------------------------------------------------------------

#define WF_PMODE 0x0001
#define WF_CPU286 0x0002
#define WF_CPU386 0x0004
#define WF_CPU486 0x0008
#define WF_STANDARD 0x0010
#define WF_ENHANCED 0x0020
#define WF_80x87 0x0400
DWORD WINAPI GetWinFlags();   // protected mode, enhanced mode, a 486 with its coprocessor
DWORD WINAPI GetVersion();    // Windows 3.10 on DOS 5.0: 0x0500'0A03
HTASK WINAPI GetCurrentTask();
void WINAPI Yield();          // no other task runs: an interrupt point

// ---- The processor and DOS -------------------------------------------------------------------
// What a driver does with its own instructions under Windows: port I/O, CLI and STI, INT 21h.
// Each call is an interrupt point of the emulated PC, as for the DOS program.

BYTE inp(WORD port);
WORD inpw(WORD port);
void outp(WORD port, BYTE value);
void outpw(WORD port, WORD value);
void DisableInterrupts();       // CLI
void EnableInterrupts();        // STI
BOOL InterruptsEnabled();       // the interrupt flag (PUSHF)

// An interrupt handler of the driver: delivered by the machine at interrupt points with the
// interrupt flag clear; it acknowledges its interrupt controller itself and returns (IRET).
typedef void (*INTERRUPTPROC)();
// The far address (segment in the high word, offset in the low) under which the machine runs
// proc: what DS:DX gives DOS function 25h. The same each time for the same handler.
DWORD GetInterruptAddress(INTERRUPTPROC proc);

// INT 21h with these registers in and out (DOS3Call takes them in the processor's registers).
typedef struct tagDOSREGS {
    WORD ax, bx, cx, dx, si, di, ds, es;
    WORD cflag;   // carry out: non-zero on error
} DOSREGS;
void WINAPI DOS3Call(DOSREGS* regs);

} // extern "C"
