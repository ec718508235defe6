#include "pc/host/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

termios saved;
volatile sig_atomic_t rawActive = 0;

void onSignal(int sig) {
    TerminalKeyboard::restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

struct Seq {
    const char* text;
    const char* key;
};

// Sequences of the common terminals (xterm and the Linux console).
constexpr Seq kSequences[] = {
    {"\x1b[A", "Grey-Up"},    {"\x1b[B", "Grey-Down"},  {"\x1b[C", "Grey-Right"}, {"\x1b[D", "Grey-Left"},
    {"\x1b[H", "Grey-Home"},  {"\x1b[F", "Grey-End"},   {"\x1b[1~", "Grey-Home"}, {"\x1b[4~", "Grey-End"},
    {"\x1b[7~", "Grey-Home"}, {"\x1b[8~", "Grey-End"},  {"\x1b[5~", "Grey-PgUp"}, {"\x1b[6~", "Grey-PgDn"},
    {"\x1b[2~", "Grey-Ins"},  {"\x1b[3~", "Grey-Del"},  {"\x1bOA", "Grey-Up"},    {"\x1bOB", "Grey-Down"},
    {"\x1bOC", "Grey-Right"}, {"\x1bOD", "Grey-Left"},  {"\x1bOH", "Grey-Home"},  {"\x1bOF", "Grey-End"},
    {"\x1b[Z", "Shift-Tab"},  {"\x1bOw", "Home"},       {"\x1bOx", "Up"},         {"\x1bOy", "PgUp"},
    {"\x1bOt", "Left"},       {"\x1bOv", "Right"},      {"\x1bOq", "End"},        {"\x1bOr", "Down"},
    {"\x1bOs", "PgDn"},       {"\x1bOk", "+"},          {"\x1bOm", "-"},          {"\x1bOj", "*"},
    {"\x1bOo", "/"},          {"\x1bOM", "Enter"},
};

} // namespace

std::vector<Key> decodeTerminalInput(std::string& pending, bool endOfInput) {
    std::vector<Key> keys;
    Key k;
    while (!pending.empty()) {
        unsigned char c = static_cast<unsigned char>(pending[0]);
        if (c == 0x1b) {
            bool prefix = false, matched = false;
            for (const Seq& s : kSequences) {
                size_t n = std::strlen(s.text);
                if (pending.compare(0, n, s.text) == 0) {
                    if (keyFromName(s.key, k)) keys.push_back(k);
                    pending.erase(0, n);
                    matched = true;
                    break;
                }
                if (pending.size() < n && std::strncmp(pending.c_str(), s.text, pending.size()) == 0) prefix = true;
            }
            if (matched) continue;
            if (prefix && !endOfInput) break;   // wait for the rest of the sequence
            if (pending.size() >= 2 && (pending[1] == '[' || pending[1] == 'O')) {
                // An unknown sequence: drop it up to its final byte.
                size_t end = 2;
                while (end < pending.size() && !(pending[end] >= 0x40 && pending[end] <= 0x7E)) ++end;
                pending.erase(0, std::min(end + 1, pending.size()));
                continue;
            }
            keyFromName("Esc", k);
            keys.push_back(k);
            pending.erase(0, 1);
            continue;
        }
        pending.erase(0, 1);
        if (c == '\r' || c == '\n') keyFromName("Enter", k);
        else if (c == '\t') keyFromName("Tab", k);
        else if (c == 0x7f || c == 0x08) keyFromName("Backspace", k);
        else if (c == ' ') keyFromName("Space", k);
        else if (!keyFromName(std::string(1, char(c)), k)) continue;
        keys.push_back(k);
    }
    return keys;
}

TerminalKeyboard::TerminalKeyboard(Machine& m) : m_(m) {
    if (isatty(0) && tcgetattr(0, &saved) == 0) {
        termios raw = saved;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
        raw.c_iflag &= tcflag_t(~(ICRNL | IXON));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(0, TCSANOW, &raw) == 0) {
            rawActive = 1;
            std::atexit(restore);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) signal(sig, onSignal);
        }
    }
    m_.sched.armIn(timer_, kPollNs);
}

TerminalKeyboard::~TerminalKeyboard() { restore(); }

void TerminalKeyboard::restore() {
    if (rawActive) {
        tcsetattr(0, TCSANOW, &saved);
        rawActive = 0;
    }
}

void TerminalKeyboard::poll() {
    if (rawActive) {
        char buf[64];
        ssize_t n = read(0, buf, sizeof buf);
        if (n > 0) pending_.append(buf, size_t(n));
        for (const Key& k : decodeTerminalInput(pending_, n <= 0)) m_.keyboard.push(k);
    }
    m_.sched.armIn(timer_, kPollNs);
}

} // namespace pc
