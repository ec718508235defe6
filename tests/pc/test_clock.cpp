// Virtual time: the BIOS tick rate, determinism of the fast clock, the idle skip, the real
// clock's sleeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "pc/bios.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

uint32_t userTicks = 0;
void countUserTick() { ++userTicks; }

TEST(Clock, UserTickFires182TimesIn10SecondsOfVirtualTime) {
    pc::Machine& m = pc::boot("clock=fast");
    userTicks = 0;
    pc::setvect(0x1C, pc::isrAddress(countUserTick));
    while (m.sched.now() < 10'000'000'000ull) pc::inp(0x3FF);
    EXPECT_NEAR(double(userTicks), 182.0, 1.0);
    EXPECT_EQ(m.mem.read32(pc::kBdaTicks), userTicks);
    pc::powerOff();
}

TEST(Clock, TickPeriodIs65536CyclesOfTheTimerInput) {
    EXPECT_EQ(pc::tickTime(1), 54925401u);
    EXPECT_EQ(pc::tickTime(1193182), 65536000000000ull);   // no drift over a long run
}

TEST(Clock, FastClockAdvancesPerInterruptPoint) {
    pc::Machine& m = pc::boot("clock=fast");
    uint64_t t0 = m.sched.now();
    for (int i = 0; i < 100; ++i) pc::inp(0x3FF);
    EXPECT_EQ(m.sched.now() - t0, 100 * pc::Scheduler::kPointCostNs);
    pc::powerOff();
    // A slower processor: the profile sets the cost.
    pc::Machine& slow = pc::boot("clock=fast clock.point=250000");
    t0 = slow.sched.now();
    for (int i = 0; i < 100; ++i) pc::inp(0x3FF);
    EXPECT_EQ(slow.sched.now() - t0, 100u * 250000u);
    pc::powerOff();
    std::string error;
    for (const char* bad : {"clock.point=0", "clock.point=1000001", "clock.point=fast"})
        EXPECT_FALSE(pc::Options::parse(bad, error)) << bad;
}

TEST(Clock, IdleKeyboardPollsSkipToTheNextEvent) {
    pc::Machine& m = pc::boot("clock=fast");
    userTicks = 0;
    pc::setvect(0x1C, pc::isrAddress(countUserTick));
    // A program that only polls the keyboard reaches 10 s in few polls: kIdlePolls after each
    // tick's interrupt and one after each quiet event (the display's refresh, the terminal's
    // poll: 1600 in 10 s), instead of one per microsecond.
    int polls = 0;
    while (m.sched.now() < 10'000'000'000ull) {
        pc::kbhit();
        ++polls;
    }
    EXPECT_NEAR(double(userTicks), 182.0, 1.0);
    EXPECT_LT(polls, 183 * int(pc::Scheduler::kIdlePolls + 1) + 1700);
    pc::powerOff();
}

// A timer armed again for later (as a device that moves its work in batches does) takes the
// idle skip to its new time, not to the old one over and over.
TEST(Clock, IdlePollsSkipToATimerArmedAgainForLater) {
    pc::Scheduler s(pc::Scheduler::Mode::Fast);
    int fired = 0;
    pc::Timer t([&] { ++fired; });
    s.arm(t, 1'000'000);
    s.arm(t, 5'000'000);
    for (int i = 0; i < 2000; ++i) s.step();   // past the first time: nothing fires
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(s.nextDue(), 5'000'000u);
    int polls = 0;
    while (fired == 0 && polls < 1000) {
        s.idlePoll();
        s.step();
        ++polls;
    }
    EXPECT_EQ(fired, 1);
    EXPECT_LE(polls, int(pc::Scheduler::kIdlePolls) + 1);
}

// A quiet timer (host work: the display's refresh, the terminal's poll) still bounds the idle
// skip, so a polling program looks at the machine at each one's time, but gives the program
// nothing to react to: one poll after it is enough to skip on. Any other timer ends idleness,
// and the program polls kIdlePolls times before the next skip.
TEST(Clock, QuietTimersBoundTheIdleSkipWithoutEndingIdleness) {
    constexpr uint64_t kMs = 1'000'000;
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        pc::Scheduler s(pc::Scheduler::Mode::Fast);
        std::vector<uint64_t> ticks;
        pc::Timer every([&] {
            ticks.push_back(s.now());
            if (ticks.size() < 10) s.arm(every, s.now() + kMs);
        });
        every.setQuiet(quiet);
        uint64_t loudAt = 0;
        pc::Timer loud([&] { loudAt = s.now(); });
        pc::Timer later([] {});
        s.arm(every, kMs);
        s.arm(loud, 10 * kMs + kMs / 2);
        s.arm(later, 50 * kMs);
        int polls = 0;
        while (!loudAt) {
            s.idlePoll();
            s.step();
            ++polls;
        }
        std::vector<uint64_t> expected;
        for (uint64_t i = 1; i <= 10; ++i) expected.push_back(i * kMs);
        EXPECT_EQ(ticks, expected);   // the skip stopped at each one
        EXPECT_EQ(loudAt, 10 * kMs + kMs / 2);
        if (quiet)
            EXPECT_LE(polls, int(pc::Scheduler::kIdlePolls) + 11);
        else
            EXPECT_GE(polls, 11 * int(pc::Scheduler::kIdlePolls) - 11);
        // After the loud timer the program gets its polls to react before the clock skips.
        const uint64_t after = s.now();
        for (uint32_t i = 0; i + 1 < pc::Scheduler::kIdlePolls; ++i) {
            s.idlePoll();
            s.step();
        }
        EXPECT_EQ(s.now() - after, (pc::Scheduler::kIdlePolls - 1) * pc::Scheduler::kPointCostNs);
        s.idlePoll();
        EXPECT_EQ(s.now(), 50 * kMs);
    }
}

// With the real clock an idle sleep ends at the earliest time a timer may fire, its slack taken:
// a timer due at 2 ms with slack fires at the wake-up of an event due at 10 ms when its slack
// reaches that far, alone otherwise; never before its time. The fast clock ignores slack.
TEST(Clock, IdleSleepSharesAWakeUpWithinATimersSlack) {
    using Mode = pc::Scheduler::Mode;
    struct Case {
        Mode mode;
        uint64_t slack;
        bool shared;   // fired at the same virtual time as the later event
    };
    for (Case c : {Case{Mode::Real, 15'000'000, true}, Case{Mode::Real, 3'000'000, false},
                   Case{Mode::Real, 0, false}, Case{Mode::Fast, 15'000'000, false}}) {
        SCOPED_TRACE(std::to_string(c.slack) + (c.mode == Mode::Real ? " real" : " fast"));
        pc::Scheduler s(c.mode);
        uint64_t lazyAt = 0, laterAt = 0;
        pc::Timer lazy([&] { lazyAt = s.now(); });
        pc::Timer later([&] { laterAt = s.now(); });
        const uint64_t t0 = s.now();
        s.arm(lazy, t0 + 2'000'000, c.slack);
        s.arm(later, t0 + 10'000'000);
        while (!laterAt) {
            s.idlePoll();
            s.step();
        }
        EXPECT_GE(lazyAt, t0 + 2'000'000);
        EXPECT_GE(laterAt, t0 + 10'000'000);
        if (c.shared) {
            EXPECT_EQ(lazyAt, laterAt);
        } else {
            EXPECT_LT(lazyAt, laterAt);
        }
        if (c.mode == Mode::Fast) {
            EXPECT_EQ(lazyAt, t0 + 2'000'000);
        }
    }
}

// With the real clock a timer armed to fire early fires at a wake-up from an idle sleep for
// another timer once its early time has come (before its own time), and at its own time when the
// wake-up comes before that; the fast clock fires it at its own time.
TEST(Clock, AnEarlyTimerSharesAnotherTimersWakeUpFromItsEarlyTime) {
    using Mode = pc::Scheduler::Mode;
    struct Case {
        Mode mode;
        uint64_t early;   // after t0
        bool shared;      // fired at the wake-up for the other timer
    };
    for (Case c : {Case{Mode::Real, 1'000'000, true}, Case{Mode::Real, 15'000'000, false},
                   Case{Mode::Real, UINT64_MAX, false}, Case{Mode::Fast, 1'000'000, false}}) {
        SCOPED_TRACE(std::to_string(c.early) + (c.mode == Mode::Real ? " real" : " fast"));
        pc::Scheduler s(c.mode);
        uint64_t earlyAt = 0, otherAt = 0;
        pc::Timer early([&] { earlyAt = s.now(); });
        pc::Timer other([&] { otherAt = s.now(); });
        const uint64_t t0 = s.now();
        s.arm(early, t0 + 30'000'000, 0, c.early == UINT64_MAX ? UINT64_MAX : t0 + c.early);
        s.arm(other, t0 + 10'000'000);
        while (!earlyAt) {
            s.idlePoll();
            s.step();
        }
        ASSERT_NE(otherAt, 0u);
        if (c.shared) {
            EXPECT_EQ(earlyAt, otherAt);
            EXPECT_LT(earlyAt, t0 + 30'000'000);
        } else {
            EXPECT_GE(earlyAt, t0 + 30'000'000);
        }
        if (c.mode == Mode::Fast) {
            EXPECT_EQ(earlyAt, t0 + 30'000'000);
        }
    }
}

uint64_t hostMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The real clock's idle sleep ends when the watched descriptor turns readable (host events),
// long before the next timer, and hands it to its callback after the timers due; without
// events it lasts until the timer. The fast clock never sleeps, so the descriptor is not read.
TEST(Clock, WatchedDescriptorEndsAnIdleSleepAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pc::Scheduler s(pc::Scheduler::Mode::Real);
    uint64_t readyAt = 0, timerAt = 0;
    s.watch(fds[0], [&] {
        char c;
        EXPECT_EQ(read(fds[0], &c, 1), 1);
        readyAt = hostMs();
    });
    pc::Timer timer([&] { timerAt = hostMs(); });
    const uint64_t t0 = hostMs();
    s.arm(timer, s.now() + 80'000'000);
    std::thread writer([&] {
        timespec ts{0, 20'000'000};
        nanosleep(&ts, nullptr);
        EXPECT_EQ(write(fds[1], "k", 1), 1);
    });
    while (!timerAt) {
        s.idlePoll();
        s.step();
    }
    writer.join();
    ASSERT_NE(readyAt, 0u);
    EXPECT_GE(readyAt, t0 + 20);
    EXPECT_LT(readyAt, t0 + 60);   // not at the timer's wake-up (80 ms)
    EXPECT_GE(timerAt, t0 + 80);
    s.watch(-1, nullptr);
    EXPECT_EQ(s.watched(), -1);
    close(fds[0]);
    close(fds[1]);
}

TEST(Clock, RealClockFollowsTheHost) {
    pc::Machine& m = pc::boot("clock=real");
    uint64_t t0 = m.sched.now();
    struct timespec ts{0, 20'000'000};
    nanosleep(&ts, nullptr);
    pc::inp(0x3FF);
    EXPECT_GE(m.sched.now() - t0, 20'000'000u);
    pc::powerOff();
}

// A scripted scenario: ticks, keys and a device line interleaved; the log records what the
// program saw and when.
std::vector<std::string> logLines;
pc::Machine* scenarioMachine;
void logTick() { logLines.push_back("tick " + std::to_string(scenarioMachine->sched.now())); }

std::vector<std::string> runScenario(const std::string& keyFile) {
    logLines.clear();
    pc::Machine& m = pc::boot("clock=fast keys=" + keyFile);
    scenarioMachine = &m;
    pc::setvect(0x1C, pc::isrAddress(logTick));
    while (m.sched.now() < 3'000'000'000ull) {
        if (pc::kbhit()) {
            int c = pc::getch();
            int scan = (c == 0 || c == 0xE0) ? pc::getch() : -1;
            logLines.push_back("key " + std::to_string(c) + "/" + std::to_string(scan) + " at " +
                               std::to_string(m.sched.now()));
        }
        pc::outp(0x80, 0);   // a diagnostic port write, as busy work
    }
    pc::powerOff();
    return logLines;
}

TEST(Clock, TwoRunsOfTheSameScenarioGiveIdenticalLogs) {
    std::string file = ::testing::TempDir() + "/scenario" + std::to_string(::getpid()) + ".keys";
    std::ofstream(file) << "0.5 Enter\n1.0 Grey-Left\n1.0 Left\n2.25 +\n";
    auto first = runScenario(file);
    auto second = runScenario(file);
    EXPECT_EQ(first, second);
    EXPECT_GT(first.size(), 50u);
}

} // namespace
