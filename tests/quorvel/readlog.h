// The block reads the engine makes, for the tests that link with -Wl,--wrap=fread (quorvel_read_log
// in tests/quorvel/CMakeLists.txt): each read is logged as (file position, length) while on.
#pragma once
#include <cstdio>
#include <utility>
#include <vector>

struct ReadLog {
    bool on = false;
    std::vector<std::pair<long, size_t>> reads;
};
extern ReadLog readLog;
