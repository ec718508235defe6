/*
 * Switches standard input to unbuffered, unechoed reading and turns the bytes it delivers into key
 * events. The saved settings and the active flag are shared by begin(), restore(), read() and the
 * signal handler. begin() captures the settings before it raises the flag, so restore() has
 * something valid to put back whenever the flag is set. Decoding is separate from this state: it
 * works on the caller's byte string, eating from the front and leaving just a possible unfinished
 * sequence for the next call.
 */
#include "pc/host/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

termios saved;
volatile sig_atomic_t rawActive = 0;

// With the terminal restored, the default action is put back and the signal raised again, so the
// process still ends by the original signal and its parent sees the true cause.
void onSignal(int sig) {
    RawTerminal::restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

struct Seq {
    const char* text;
    HostKey key;
    bool shift = false;
    char typed = 0;   // a character typed rather than a key
};

// Sequences of the common terminals (xterm and the Linux console).
constexpr Seq kSequences[] = {
    {"\x1b[A", HostKey::Up},     {"\x1b[B", HostKey::Down},   {"\x1b[C", HostKey::Right},
    {"\x1b[D", HostKey::Left},   {"\x1b[H", HostKey::Home},   {"\x1b[F", HostKey::End},
    {"\x1b[1~", HostKey::Home},  {"\x1b[4~", HostKey::End},   {"\x1b[7~", HostKey::Home},
    {"\x1b[8~", HostKey::End},   {"\x1b[5~", HostKey::PgUp},  {"\x1b[6~", HostKey::PgDn},
    {"\x1b[2~", HostKey::Ins},   {"\x1b[3~", HostKey::Del},   {"\x1bOA", HostKey::Up},
    {"\x1bOB", HostKey::Down},   {"\x1bOC", HostKey::Right},  {"\x1bOD", HostKey::Left},
    {"\x1bOH", HostKey::Home},   {"\x1bOF", HostKey::End},    {"\x1b[Z", HostKey::Tab, true},
    {"\x1bOw", HostKey::Kp7},    {"\x1bOx", HostKey::Kp8},    {"\x1bOy", HostKey::Kp9},
    {"\x1bOt", HostKey::Kp4},    {"\x1bOv", HostKey::Kp6},    {"\x1bOq", HostKey::Kp1},
    {"\x1bOr", HostKey::Kp2},    {"\x1bOs", HostKey::Kp3},    {"\x1bOk", HostKey::None, false, '+'},
    {"\x1bOm", HostKey::None, false, '-'}, {"\x1bOj", HostKey::None, false, '*'},
    {"\x1bOo", HostKey::None, false, '/'}, {"\x1bOM", HostKey::Enter},
};

} // namespace

std::vector<KeyEvent> decodeTerminalBytes(std::string& pending, bool endOfInput) {
    std::vector<KeyEvent> keys;
    while (!pending.empty()) {
        unsigned char c = static_cast<unsigned char>(pending[0]);
        if (c == 0x1b) {
            bool prefix = false, matched = false;
            for (const Seq& s : kSequences) {
                size_t n = std::strlen(s.text);
                if (pending.compare(0, n, s.text) == 0) {
                    keys.push_back(s.typed ? hostText(s.typed) : hostKey(s.key, s.shift));
                    pending.erase(0, n);
                    matched = true;
                    break;
                }
                // A lone ESC is a prefix of every entry, and ESC [ 1 of the one ending in '~', so
                // both wait for more bytes unless the input has ended.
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
            // Reached by a lone ESC at the end of input, or by ESC before a byte that starts no
            // sequence: ESC x gives Esc, then x as text.
            keys.push_back(hostKey(HostKey::Esc));
            pending.erase(0, 1);
            continue;
        }
        pending.erase(0, 1);
        if (c == '\r' || c == '\n') keys.push_back(hostKey(HostKey::Enter));
        else if (c == '\t') keys.push_back(hostKey(HostKey::Tab));
        else if (c == 0x7f || c == 0x08) keys.push_back(hostKey(HostKey::Backspace));
        else if (c == ' ') keys.push_back(hostKey(HostKey::Space));
        else keys.push_back(hostText(char(c)));
    }
    return keys;
}

bool RawTerminal::begin() {
    if (rawActive) return true;
    if (!isatty(0) || tcgetattr(0, &saved) != 0) return false;
    termios raw = saved;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    // Without ICRNL the Enter key arrives as CR; without IXON, Ctrl-S and Ctrl-Q arrive as bytes
    // instead of stopping output. ISIG is left alone, so Ctrl-C still raises SIGINT and goes
    // through onSignal.
    raw.c_iflag &= tcflag_t(~(ICRNL | IXON));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) != 0) return false;
    rawActive = 1;
    std::atexit(restore);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) signal(sig, onSignal);
    return true;
}

void RawTerminal::restore() {
    if (rawActive) {
        // The flag drops after the settings are back: a signal landing between the two steps
        // restores them again instead of skipping it.
        tcsetattr(0, TCSANOW, &saved);
        rawActive = 0;
    }
}

bool RawTerminal::active() { return rawActive != 0; }

long RawTerminal::read(char* out, size_t n) {
    if (!rawActive) return 0;
    return long(::read(0, out, n));
}

} // namespace pc
