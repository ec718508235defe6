// Heap blocks of the DOS program: a request never fails back to its caller.
#pragma once
#include <cstdint>

// A failed request prints its message and ends the program with status 1: never null.
// Blocks of any size are served, 64 KiB and more included.
void* MemAlloc(uint32_t size);
void* MemRealloc(void* block, uint32_t size);
void MemFree(void* block);   // null is accepted
