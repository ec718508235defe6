/*
 * Wrapped fread calls land here and, while logging is on, are noted before the real read moves the
 * position.
 */
#include "tests/quorvel/readlog.h"

ReadLog readLog;

extern "C" size_t __real_fread(void* buffer, size_t size, size_t count, std::FILE* stream);
extern "C" size_t __wrap_fread(void* buffer, size_t size, size_t count, std::FILE* stream) {
    if (readLog.on) readLog.reads.push_back({std::ftell(stream), size * count});
    return __real_fread(buffer, size, count, stream);
}
