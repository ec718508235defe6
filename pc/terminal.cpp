#include "pc/terminal.h"

#include "pc/host/terminal.h"

namespace pc {

std::vector<Key> decodeTerminalInput(std::string& pending, bool endOfInput) {
    std::vector<Key> keys;
    Key k;
    for (const KeyEvent& e : decodeTerminalBytes(pending, endOfInput))
        if (keyFromHost(e, k)) keys.push_back(k);
    return keys;
}

TerminalKeyboard::TerminalKeyboard(Machine& m) : m_(m) {
    timer_.setQuiet(true);
    // With the real clock, a keyboard that is no terminal is never polled: the poll could find
    // nothing, and would only wake the process. The fast clock keeps its events as they were.
    if (RawTerminal::begin() || m_.sched.mode() == Scheduler::Mode::Fast) arm();
}

TerminalKeyboard::~TerminalKeyboard() { restore(); }

void TerminalKeyboard::restore() { RawTerminal::restore(); }

void TerminalKeyboard::poll() {
    if (RawTerminal::active()) {
        char buf[64];
        long n = RawTerminal::read(buf, sizeof buf);
        if (n > 0) pending_.append(buf, size_t(n));
        for (const Key& k : decodeTerminalInput(pending_, n <= 0)) m_.keyboard.push(k);
    }
    arm();
}

void TerminalKeyboard::arm() { m_.sched.arm(timer_, m_.sched.now() + kPollNs, kPollSlackNs); }

} // namespace pc
