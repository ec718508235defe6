// The services a real-mode program has, as the product calls them: ports, the interrupt flag,
// software interrupts, the vector table, real-mode memory, the keyboard, DOS memory and files,
// and the C library's path services. Every call is an interrupt point.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pc/dos.h"
#include "pc/types.h"

namespace pc {

using Isr = void (*)();

uint8_t inp(uint16_t port);
uint16_t inpw(uint16_t port);
void outp(uint16_t port, uint8_t value);
void outpw(uint16_t port, uint16_t value);

void disable();   // CLI
void enable();    // STI
bool interruptsEnabled();

// INT n with the registers in and out.
void int86(uint8_t n, Regs& regs);

// The far address of a handler, for the vector table.
FarPtr isrAddress(Isr handler);
// Passes control to an interrupt routine as its caller's INT would have (chaining to a saved
// vector from inside a handler).
void chainInterrupt(FarPtr routine);
// DOS get and set interrupt vector (INT 21h, 35h and 25h).
FarPtr getvect(uint8_t n);
void setvect(uint8_t n, FarPtr routine);

// Real-mode memory through segment:offset pointers, device windows included.
uint8_t peek8(FarPtr p);
uint16_t peek16(FarPtr p);
uint32_t peek32(FarPtr p);
void poke8(FarPtr p, uint8_t v);
void poke16(FarPtr p, uint16_t v);
void poke32(FarPtr p, uint32_t v);
void readFar(FarPtr p, void* dst, size_t len);
void writeFar(FarPtr p, const void* src, size_t len);
// A host pointer for len bytes at p when they are plain RAM (or a window that allows direct
// access); null otherwise.
uint8_t* farToHost(FarPtr p, uint32_t len, bool write);

// The keyboard through DOS: a key waiting (INT 21h, 0Bh), and the unbuffered read without echo
// (INT 21h, 07h) that gives 0 or E0h and then the scan code for extended keys.
bool kbhit();
int getch();

// DOS memory (INT 21h, 48h and 49h): 0 or the DOS error code.
uint16_t dosAllocMem(uint16_t paragraphs, uint16_t* segment, uint16_t* largest = nullptr);
uint16_t dosFreeMem(uint16_t segment);

// DOS file services as the C library offers them: 0 or the DOS error code.
uint16_t dosGetFileAttr(const char* path, uint16_t* attr);
uint16_t dosSetFileAttr(const char* path, uint16_t attr);
uint16_t dosFindFirst(const char* pattern, uint16_t attr, FindData* find);
uint16_t dosFindNext(FindData* find);
uint16_t dosDelete(const char* path);
// fopen on a DOS path.
std::FILE* dosFopen(const char* path, const char* mode);

// The C library's path services. Sizes as in DOS: drive 3, dir 256, name 256, ext 256, path 260.
constexpr size_t kMaxPath = 260, kMaxDrive = 3, kMaxDir = 256, kMaxFname = 256, kMaxExt = 256;
// The full path of path into out (outSize bytes); false when it does not fit.
bool fullPath(char* out, const char* path, size_t outSize);
// Splits a path into drive ("C:"), directory with its trailing separator, name and extension
// (with its dot); any of the outputs may be null. Each output is cut to its size above.
void splitPath(const char* path, char* drive, char* dir, char* name, char* ext);
// Joins the parts, adding the separator after the directory and the dot before the extension
// where they are missing; the result is cut to kMaxPath - 1 characters.
void makePath(char* out, const char* drive, const char* dir, const char* name, const char* ext);

} // namespace pc
