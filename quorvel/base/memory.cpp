// Heap blocks. The host heap serves any size; a zero-byte request still gets a block of its own,
// so that a null result always means the heap is exhausted.
#include "quorvel/base/memory.h"

#include <cstdio>
#include <cstdlib>

void* MemAlloc(uint32_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) {
        std::printf("Failed attempt to allocate %ld bytes.\n", long(size));
        std::fflush(stdout);
        std::exit(1);
    }
    return block;
}

void* MemRealloc(void* block, uint32_t size) {
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown) {
        std::printf("Failed attempt to reallocate %ld bytes.\n", long(size));
        std::fflush(stdout);
        std::exit(1);
    }
    return grown;
}

void MemFree(void* block) {
    std::free(block);
}
