// The terminal as a source of keys: raw input while the program runs, restored on every way out
// (normal exit, exit(), fatal signals), and the bytes a terminal sends as host keys.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "pc/host/keys.h"

namespace pc {

// Turns the bytes a terminal sends into host keys: cursor and editing sequences become the
// cursor block (a modern keyboard's grey keys), keypad sequences the keypad's cursor keys (Num
// Lock off), keypad operators and other printable bytes characters typed. 'pending' keeps an
// unfinished sequence between calls; a lone ESC at the end of input counts as the Esc key.
std::vector<KeyEvent> decodeTerminalBytes(std::string& pending, bool endOfInput);

// Standard input in raw mode (no echo, no line editing, reads that do not wait).
class RawTerminal {
public:
    // Switches standard input to raw mode when it is a terminal; false when it is not.
    static bool begin();
    // Puts the terminal back; safe to call at any time, more than once.
    static void restore();
    static bool active();
    // Reads the bytes waiting, up to n: their count; 0 or below when none (or not raw).
    static long read(char* out, size_t n);
};

} // namespace pc
