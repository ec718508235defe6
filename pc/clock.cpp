#include "pc/clock.h"

#include <algorithm>
#include <ctime>

#include <poll.h>

namespace pc {

Timer::~Timer() {
    if (owner_) owner_->disarm(*this);
}

Scheduler::Scheduler(Mode mode) : mode_(mode) { hostStart_ = hostNs(); }

Scheduler::~Scheduler() {
    for (Timer* t : timers_) {
        t->owner_ = nullptr;
        t->armed_ = false;
    }
}

uint64_t Scheduler::hostNs() const {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void Scheduler::arm(Timer& t, uint64_t at, uint64_t slack, uint64_t early) {
    if (!t.armed_) timers_.push_back(&t);
    t.owner_ = this;
    t.armed_ = true;
    t.due_ = at;
    t.slack_ = slack;
    t.early_ = early;
    t.order_ = order_++;
    if (at < nextDue_) nextDue_ = at;
}

void Scheduler::disarm(Timer& t) {
    if (!t.armed_) return;
    t.armed_ = false;
    timers_.erase(std::find(timers_.begin(), timers_.end(), &t));
    recompute();
}

void Scheduler::recompute() {
    nextDue_ = UINT64_MAX;
    for (Timer* t : timers_) nextDue_ = std::min(nextDue_, t->due_);
}

uint64_t Scheduler::wakeBy() const {
    uint64_t by = UINT64_MAX;
    for (const Timer* t : timers_)
        by = std::min(by, t->slack_ > UINT64_MAX - t->due_ ? UINT64_MAX : t->due_ + t->slack_);
    return by;
}

// Time order, ties in arming order; any timer before none.
bool Scheduler::firesBefore(const Timer* t, const Timer* other) {
    return !other || t->due_ < other->due_ || (t->due_ == other->due_ && t->order_ < other->order_);
}

void Scheduler::fire(Timer& t) {
    t.armed_ = false;
    timers_.erase(std::find(timers_.begin(), timers_.end(), &t));
    recompute();
    t.fn_();
}

void Scheduler::fireDue() {
    if (firing_) return;   // a timer's own work never re-enters the scheduler
    firing_ = true;
    while (nextDue_ <= now_) {
        Timer* next = nullptr;
        for (Timer* t : timers_)
            if (t->due_ <= now_ && firesBefore(t, next)) next = t;
        if (!next) {
            // The earliest timer was armed again for later: take the bound from the timers.
            recompute();
            break;
        }
        if (!next->quiet_) idlePolls_ = 0;
        fire(*next);
    }
    firing_ = false;
}

// After a wake-up from an idle sleep, once the timers due have fired: the timers that may fire
// early and whose early time has come, in time order, each once.
void Scheduler::fireEarly() {
    if (firing_) return;
    firing_ = true;
    uint64_t pass = order_;   // timers armed from here on wait for their own time
    for (;;) {
        Timer* next = nullptr;
        for (Timer* t : timers_)
            if (t->early_ <= now_ && t->order_ < pass && firesBefore(t, next)) next = t;
        if (!next) break;
        fire(*next);
    }
    firing_ = false;
}

void Scheduler::followHost() {
    uint64_t host = hostNs() - hostStart_;
    if (host > now_) now_ = host;
}

void Scheduler::watch(int fd, std::function<void()> ready) {
    watchFd_ = fd;
    ready_ = fd >= 0 ? std::move(ready) : nullptr;
}

bool Scheduler::sleepFor(uint64_t ns) {
    bool readable = false;
    if (watchFd_ >= 0) {
        pollfd p{watchFd_, POLLIN, 0};
        timespec ts{long(ns / 1000000000), long(ns % 1000000000)};
        readable = ppoll(&p, 1, &ts, nullptr) > 0 && p.revents != 0;
    } else {
        timespec ts{long(ns / 1000000000), long(ns % 1000000000)};
        nanosleep(&ts, nullptr);
    }
    followHost();
    return readable;
}

void Scheduler::skipToNext() {
    bool ready = false;
    if (mode_ == Mode::Fast) now_ = nextDue_;
    else ready = sleepFor(std::min<uint64_t>(wakeBy() - now_, kIdleSleepNs));
    if (now_ >= nextDue_) fireDue();
    if (mode_ == Mode::Real) fireEarly();
    if (ready) {
        idlePolls_ = 0;
        hostReady();
    }
}

void Scheduler::advanceTo(uint64_t until) {
    while (nextDue_ <= until && !firing_) {
        if (nextDue_ > now_) now_ = nextDue_;
        fireDue();
    }
    if (until > now_) now_ = until;
}

} // namespace pc
