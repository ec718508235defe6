// Timing of two pieces of work side by side, for the benchmarks that are plain programs.
#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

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

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs of body in one timed sample, so that a sample lasts about the given seconds.
int repsFor(auto&& body, double seconds) {
    double t = once(body, 1);
    return t >= seconds ? 1 : int(seconds / std::max(t, 1e-9)) + 1;
}

// Medians of interleaved samples of both (a, b, a, b, ...), so that both see the same machine:
// seconds one run of each takes.
void interleaved(auto&& a, auto&& b, double& ta, double& tb, int rounds = 15, double sample = 0.01) {
    int ra = repsFor(a, sample), rb = repsFor(b, sample);
    std::vector<double> sa, sb;
    for (int r = 0; r < rounds; ++r) {
        sa.push_back(once(a, ra));
        sb.push_back(once(b, rb));
    }
    ta = median(sa);
    tb = median(sb);
}

} // namespace bench
