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
    RawTerminal::begin();
    m_.sched.armIn(timer_, kPollNs);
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
    m_.sched.armIn(timer_, kPollNs);
}

} // namespace pc
