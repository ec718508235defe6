// Timing of two pieces of work side by side, for the benchmarks that are plain programs.
#pragma once
#include <algorithm>
#include <chrono>

namespace bench {

// Seconds one run of body takes, the mean of reps runs.
double once(auto&& body, int reps) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) body();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / reps;
}

// Best of several alternating runs of both, so that both see the same machine.
void bestOf(auto&& a, auto&& b, double& ta, double& tb, int reps) {
    ta = tb = 1e9;
    for (int r = 0; r < 7; ++r) {
        ta = std::min(ta, once(a, reps));
        tb = std::min(tb, once(b, reps));
    }
}

} // namespace bench
