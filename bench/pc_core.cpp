// The cost of the machine's interrupt point: with nothing pending, and with an interrupt
// delivered to a handler that acknowledges it. Playback in clock=fast must run at least 50 times
// faster than real time; at the fast clock's cost of 1 µs of virtual time per interrupt point,
// that leaves a budget of 20 ns of host time per point. The program's key poll (kbhit, through
// the vector of INT 21h) is one interrupt point too, made at every turn of its loops.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

volatile uint32_t handled = 0;
void countingIsr() {
    handled = handled + 1;
    pc::outp(0x20, 0x20);
}

void BM_PointIdle(benchmark::State& state) {
    pc::boot("clock=fast");
    for (auto _ : state) pc::inp(0x3FF);
    pc::powerOff();
}
BENCHMARK(BM_PointIdle);

void BM_DeliveredInterrupt(benchmark::State& state) {
    pc::Machine& m = pc::boot("clock=fast");
    pc::setvect(0x0B, pc::isrAddress(countingIsr));
    pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x08));
    for (auto _ : state) {
        m.pic.raise(3);
        pc::inp(0x3FF);   // the interrupt point that delivers it
    }
    pc::powerOff();
}
BENCHMARK(BM_DeliveredInterrupt);

void BM_KeyPoll(benchmark::State& state) {
    pc::boot("clock=fast");
    for (auto _ : state) benchmark::DoNotOptimize(pc::kbhit());
    pc::powerOff();
}
BENCHMARK(BM_KeyPoll);

double nsPer(void (*body)(int), int n) {
    auto t0 = std::chrono::steady_clock::now();
    body(n);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    constexpr int n = 20'000'000;
    double idle = nsPer([](int k) {
        pc::boot("clock=fast");
        for (int i = 0; i < k; ++i) pc::inp(0x3FF);
        pc::powerOff();
    }, n);
    double budget = double(pc::Scheduler::kPointCostNs) / 50.0;
    std::printf("RESULT interrupt point, nothing pending: ours %.2f ns, 50x-real-time budget %.2f ns, ahead %.2f\n",
                idle, budget, budget / idle);
    double poll = nsPer([](int k) {
        pc::boot("clock=fast");
        int keys = 0;
        for (int i = 0; i < k; ++i) keys += pc::kbhit();
        pc::powerOff();
        if (keys != 0) {
            std::fprintf(stderr, "FAIL: a key was seen with none pressed\n");
            std::exit(1);
        }
    }, n);
    std::printf("RESULT key poll, no key: ours %.2f ns, 50x-real-time budget %.2f ns, ahead %.2f\n", poll, budget,
                budget / poll);
    return 0;
}
