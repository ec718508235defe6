// The terminal as the machine's keyboard: raw input while the program runs, restored on every
// way out (normal exit, exit(), fatal signals).
#pragma once
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pc {

// Turns the bytes a terminal sends into keys: cursor and editing sequences become the grey keys
// (a modern keyboard's cursor block), keypad sequences the keypad keys. 'pending' keeps an
// unfinished sequence between calls; a lone ESC at the end of input counts as the Esc key.
std::vector<Key> decodeTerminalInput(std::string& pending, bool endOfInput);

class TerminalKeyboard : public Device {
public:
    static constexpr uint64_t kPollNs = 10'000'000;   // 10 ms
    explicit TerminalKeyboard(Machine& m);
    ~TerminalKeyboard() override;
    static void restore();   // puts the terminal back; safe to call at any time, more than once

private:
    void poll();
    Machine& m_;
    std::string pending_;
    Timer timer_{[this] { poll(); }};
};

} // namespace pc
