// Virtual time and the scheduler of device events.
//
// Devices own Timers; the scheduler fires each armed timer whose time has come, in time order
// (ties in arming order), at interrupt points. Time is virtual nanoseconds since power-on:
// with clock=real it follows the host's monotonic clock, with clock=fast every interrupt point
// costs a fixed amount, and a program that only polls skips ahead to the next event.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

class Scheduler;

class Timer {
public:
    explicit Timer(std::function<void()> fn) : fn_(std::move(fn)) {}
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    bool armed() const { return armed_; }
    // A quiet timer's firing gives the program nothing to react to (host work, a presentation):
    // it does not end the program's idleness. What it raises (an interrupt) still does.
    void setQuiet(bool quiet) { quiet_ = quiet; }
    uint64_t due() const { return due_; }

private:
    friend class Scheduler;
    std::function<void()> fn_;
    Scheduler* owner_ = nullptr;
    uint64_t due_ = 0;
    uint64_t slack_ = 0;
    uint64_t early_ = UINT64_MAX;
    uint64_t order_ = 0;
    bool armed_ = false;
    bool quiet_ = false;
};

class Scheduler {
public:
    enum class Mode { Real, Fast };

    // Virtual cost of one interrupt point in fast mode, unless the profile sets another: a
    // higher cost makes a slower processor.
    static constexpr uint64_t kPointCostNs = 1000;
    // Idle polls (keyboard polls that found nothing) in a row, with no event between them (a
    // quiet timer is none), after which the program counts as idle: it can see nothing new
    // before the next event.
    static constexpr uint32_t kIdlePolls = 8;
    // The real clock's longest sleep while idle. Nothing the program can see changes before the
    // next event (host input arrives by events too, or wakes the sleep through the watched
    // descriptor), so the sleep lasts until the next event (later by the slack it was armed
    // with), within this bound.
    static constexpr uint64_t kIdleSleepNs = 100'000'000;

    explicit Scheduler(Mode mode);
    ~Scheduler();

    Mode mode() const { return mode_; }
    void setPointCost(uint64_t ns) { pointCost_ = ns; }
    uint64_t pointCost() const { return pointCost_; }
    uint64_t now() const { return now_; }

    // (Re)arms the timer for virtual time 'at'. With the real clock it may fire up to 'slack'
    // later, so that one wake-up from an idle sleep serves it and the events after it, and, when
    // 'early' is given, as early as that at a wake-up from an idle sleep for another timer, so
    // that it need not wake the process itself (a timer whose work only catches up with time).
    void arm(Timer& t, uint64_t at, uint64_t slack = 0, uint64_t early = UINT64_MAX);
    void armIn(Timer& t, uint64_t delay) { arm(t, now_ + delay); }
    void disarm(Timer& t);
    // Changes the slack of an armed timer, keeping its time and its place among ties.
    void setSlack(Timer& t, uint64_t slack) {
        if (t.armed_) t.slack_ = slack;
    }
    uint64_t nextDue() const { return nextDue_; }
    // The latest time an idle sleep of the real clock may end: the earliest time a timer may
    // fire at, its slack taken (UINT64_MAX when none is armed).
    uint64_t wakeBy() const;

    // One interrupt point's worth of time: advances the clock and fires what is due.
    void step() {
        if (mode_ == Mode::Fast) now_ += pointCost_;
        else followHost();
        if (now_ >= nextDue_) fireDue();
    }
    // The program polled for input and found none. Once idle, the fast clock skips to the next
    // event and the real clock sleeps until it (kIdleSleepNs at most).
    void idlePoll() {
        if (++idlePolls_ < kIdlePolls || nextDue_ == UINT64_MAX || nextDue_ <= now_) return;
        skipToNext();
    }
    // Fires every timer due at or before 'until', advancing the clock there (tests, bring-up).
    void advanceTo(uint64_t until);
    void advanceBy(uint64_t ns) { advanceTo(now_ + ns); }

    // Counts activity (an interrupt delivered) so that the idle skip does not engage.
    void noteActivity() { idlePolls_ = 0; }

    // The real clock's sleeps also end when fd (the host display's connection) becomes readable;
    // 'ready' is then called, after the timers due have fired. fd -1: none.
    void watch(int fd, std::function<void()> ready);
    int watched() const { return watchFd_; }
    // The real clock: sleeps ns at most (ending early when the watched descriptor is readable),
    // then follows the host's clock; true when the descriptor is readable.
    bool sleepFor(uint64_t ns);
    // After a sleep that found the descriptor readable: its callback.
    void hostReady() {
        if (ready_) ready_();
    }

private:
    void followHost();   // the real clock: virtual time catches up with the host's
    void skipToNext();   // idle: on to the next event
    void fireDue();
    void fireEarly();
    void fire(Timer& t);   // disarms it and runs it
    static bool firesBefore(const Timer* t, const Timer* other);
    void recompute();
    uint64_t hostNs() const;

    Mode mode_;
    uint64_t pointCost_ = kPointCostNs;
    uint64_t now_ = 0;
    uint64_t nextDue_ = UINT64_MAX;
    uint64_t order_ = 0;
    uint64_t hostStart_ = 0;
    uint32_t idlePolls_ = 0;
    bool firing_ = false;
    std::vector<Timer*> timers_;
    int watchFd_ = -1;
    std::function<void()> ready_;
};

} // namespace pc
