// The Windows types the stand-in's headers share.
#pragma once
#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef uint16_t HANDLE;
typedef uint16_t HWND;
typedef uint16_t HINSTANCE;
// Wider values lose their upper bits when converted, so callers must clamp sizes first.
typedef uint16_t WPARAM;
typedef intptr_t LPARAM;      // pointer-sized: it carries pointers as well as two words
typedef intptr_t LRESULT;
typedef const char* LPCSTR;
typedef char* LPSTR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

inline WORD LOWORD(LPARAM l) { return WORD(uintptr_t(l) & 0xFFFF); }
inline WORD HIWORD(LPARAM l) { return WORD((uintptr_t(l) >> 16) & 0xFFFF); }
// Widened before the shift because a WORD promotes to signed int, which a high word of 0x8000 or
// more would overflow.
inline LPARAM MAKELPARAM(WORD lo, WORD hi) { return LPARAM(uint32_t(lo) | (uint32_t(hi) << 16)); }
#define MAKEINTRESOURCE(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
// True when nothing is set above the low 16 bits, so a null pointer also counts.
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)
