// The terminal as the machine's keyboard: polled every 10 ms of virtual time (the real clock may
// wait up to 10 ms more to share a wake-up; a keyboard that is no terminal it never polls), its
// keys into the type-ahead buffer.
#pragma once
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pc {

// The bytes a terminal sends as the machine's keys (see decodeTerminalBytes).
std::vector<Key> decodeTerminalInput(std::string& pending, bool endOfInput);

class TerminalKeyboard : public Device {
public:
    static constexpr uint64_t kPollNs = 10'000'000;   // 10 ms
    // With the real clock a poll may wait up to this much longer for another event's wake-up,
    // so that a key is taken at most 20 ms after it came.
    static constexpr uint64_t kPollSlackNs = 10'000'000;
    explicit TerminalKeyboard(Machine& m);
    ~TerminalKeyboard() override;
    static void restore();   // puts the terminal back; safe to call at any time, more than once

private:
    void poll();
    void arm();
    Machine& m_;
    std::string pending_;
    Timer timer_{[this] { poll(); }};
};

} // namespace pc
