// Keys as the host reports them, before anyone gives them a meaning: the key pressed (a named
// key, or a letter or digit key), the modifiers held, or a character typed. The window and the
// terminal report these; the machine's keyboard and the dialog window each map them to their own
// keys.
#pragma once
#include <cstdint>

namespace pc {

enum class HostKey : uint8_t {
    None,
    Char,   // a letter or digit key (KeyEvent::ch, lower case); what it types comes as Text
    Enter, Esc, Tab, Backspace, Space,
    // The cursor block.
    Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
    // The keypad's cursor keys (with Num Lock off they are cursor keys; on, they type digits).
    Kp8, Kp2, Kp4, Kp6, Kp7, Kp1, Kp9, Kp3, Kp0, KpPeriod,
    F4,
};

struct KeyEvent {
    enum class Type : uint8_t { Key, Text };
    Type type = Type::Key;
    HostKey key = HostKey::None;   // for Key
    char ch = 0;                   // Char's key, or the character typed (Text)
    bool shift = false, alt = false, numLock = false;
};

inline KeyEvent hostKey(HostKey key, bool shift = false) {
    KeyEvent e;
    e.key = key;
    e.shift = shift;
    return e;
}
inline KeyEvent hostText(char c, bool alt = false) {
    KeyEvent e;
    e.type = KeyEvent::Type::Text;
    e.ch = c;
    e.alt = alt;
    return e;
}

} // namespace pc
