/*
 * Turns key names, host key events and key script lines into the ASCII and scan code pairs a BIOS
 * keeps, and runs the type-ahead ring in guest memory that holds them. Host events and script
 * lines both go through keyFromName, so the name table is where their codes are decided. Keyboard
 * keeps no copy of the ring: push, peek and pop work on the head, tail and bounds in the data
 * area, which reset must have set first. A started script arms one timer at a time, and each
 * firing pushes the keys that are due.
 */
#include "pc/keyboard.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "pc/memory.h"

namespace pc {
namespace {

// Type-ahead buffer in the BIOS data area: head and tail offsets at 0040:001A and 001C, the
// buffer's bounds at 0040:0080 and 0082 (normally 001Eh to 003Eh).
constexpr uint32_t kBda = 0x400;
constexpr uint32_t kHead = kBda + 0x1A, kTail = kBda + 0x1C, kStart = kBda + 0x80, kEnd = kBda + 0x82;

// An ascii of 0 marks a key without a character, told apart by its scan code alone.
struct Named {
    const char* name;
    uint8_t scan;
    uint8_t ascii;
};

constexpr Named kNamed[] = {
    {"Enter", 0x1C, 0x0D}, {"Esc", 0x01, 0x1B}, {"Tab", 0x0F, 0x09}, {"Shift-Tab", 0x0F, 0x00},
    {"Backspace", 0x0E, 0x08}, {"Space", 0x39, 0x20},
    {"Home", 0x47, 0}, {"Up", 0x48, 0}, {"PgUp", 0x49, 0}, {"Left", 0x4B, 0}, {"Right", 0x4D, 0},
    {"End", 0x4F, 0}, {"Down", 0x50, 0}, {"PgDn", 0x51, 0}, {"Ins", 0x52, 0}, {"Del", 0x53, 0},
};

// Scan codes of the printable keys of a US layout, unshifted and shifted.
constexpr const char* kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
// Must match kRows place for place, since a key's scan code is its row's first code plus its
// index: 'e' and 'E' are index 2 of the second row, so 10h + 2 = 12h.
constexpr const char* kShiftRows[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
constexpr uint8_t kRowScan[] = {0x02, 0x10, 0x1E, 0x2B};

// Star and plus are tested before the rows, which hold them too and would give the main keyboard's
// 09h and 0Dh.
uint8_t printableScan(char c) {
    if (c == ' ') return 0x39;
    if (c == '*') return 0x37;   // the keypad's star, as most programs see it
    if (c == '+') return 0x4E;   // keypad plus
    for (int r = 0; r < 4; ++r)
        for (int i = 0; kRows[r][i]; ++i)
            if (kRows[r][i] == c || kShiftRows[r][i] == c) return uint8_t(kRowScan[r] + i);
    return 0;
}

} // namespace

// Names match exactly, case included, and key is left alone on failure. "Left" gives ASCII 0 with
// scan 4Bh, "Grey-Left" gives E0h with the same scan.
bool keyFromName(const std::string& name, Key& key) {
    std::string base = name;
    bool grey = false;
    if (name.rfind("Grey-", 0) == 0) {
        base = name.substr(5);
        grey = true;
    }
    for (const Named& n : kNamed)
        if (base == n.name) {
            if (grey && n.ascii != 0) return false;   // only the cursor block has grey twins
            key = {grey ? uint8_t(0xE0) : n.ascii, n.scan};
            return true;
        }
    // A lone space is outside this range; that key goes by the name Space.
    if (!grey && name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) {
        key = {uint8_t(name[0]), printableScan(name[0])};
        return true;
    }
    return false;
}

bool keyFromHost(const KeyEvent& e, Key& key) {
    if (e.type == KeyEvent::Type::Text) return keyFromName(std::string(1, e.ch), key);
    const char* name = nullptr;
    switch (e.key) {
    case HostKey::Enter: name = "Enter"; break;
    case HostKey::Esc: name = "Esc"; break;
    case HostKey::Tab: name = e.shift ? "Shift-Tab" : "Tab"; break;
    case HostKey::Backspace: name = "Backspace"; break;
    case HostKey::Space: name = "Space"; break;
    case HostKey::Up: name = "Grey-Up"; break;
    case HostKey::Down: name = "Grey-Down"; break;
    case HostKey::Left: name = "Grey-Left"; break;
    case HostKey::Right: name = "Grey-Right"; break;
    case HostKey::Home: name = "Grey-Home"; break;
    case HostKey::End: name = "Grey-End"; break;
    case HostKey::PgUp: name = "Grey-PgUp"; break;
    case HostKey::PgDn: name = "Grey-PgDn"; break;
    case HostKey::Ins: name = "Grey-Ins"; break;
    case HostKey::Del: name = "Grey-Del"; break;
    default: break;
    }
    // With Num Lock on the keypad types digits: they come as characters.
    if (!name && !e.numLock) {
        switch (e.key) {
        case HostKey::Kp8: name = "Up"; break;
        case HostKey::Kp2: name = "Down"; break;
        case HostKey::Kp4: name = "Left"; break;
        case HostKey::Kp6: name = "Right"; break;
        case HostKey::Kp7: name = "Home"; break;
        case HostKey::Kp1: name = "End"; break;
        case HostKey::Kp9: name = "PgUp"; break;
        case HostKey::Kp3: name = "PgDn"; break;
        case HostKey::Kp0: name = "Ins"; break;
        case HostKey::KpPeriod: name = "Del"; break;
        default: break;
        }
    }
    // The null test comes first because a std::string must not be built from a null pointer.
    return name && keyFromName(name, key);
}

// Keys are appended to out as lines are read, so after a failure out still holds those of the
// lines before the bad one.
bool parseKeyScript(const std::string& text, const std::string& source, std::vector<ScriptedKey>& out,
                    std::string& error) {
    std::istringstream in(text);
    std::string line;
    uint64_t last = 0;
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::string secs, name, extra;
        // A # counts only at the start of a line's first word; after the key it is an extra word
        // and an error.
        if (!(words >> secs) || secs[0] == '#') continue;
        std::string where = source + " line " + std::to_string(n) + ": ";
        if (!(words >> name) || (words >> extra)) {
            error = where + "expected 'SECONDS KEY', got '" + line + "'";
            return false;
        }
        char* end = nullptr;
        double s = std::strtod(secs.c_str(), &end);
        // Text left after the number, as in "1.5s", is refused. The upper limit keeps the
        // nanoseconds at 1e15 or less, well within 64 bits.
        if (*end || !std::isfinite(s) || s < 0 || s > 1e6) {
            error = where + "bad time '" + secs + "'";
            return false;
        }
        uint64_t at = uint64_t(std::llround(s * 1e9));
        // Equal times are allowed, but fire() stops at the first key not yet due, so the list must
        // be in time order.
        if (at < last) {
            error = where + "time '" + secs + "' is earlier than the line before";
            return false;
        }
        Key key;
        if (!keyFromName(name, key)) {
            error = where + "unknown key '" + name + "'";
            return false;
        }
        out.push_back({at, key, name});
        last = at;
    }
    return true;
}

// Equal head and tail mean empty. The 32 bytes from 1Eh to 3Eh are 16 slots, of which 15 can be
// filled.
void Keyboard::reset() {
    mem_.write16(kStart, 0x1E);
    mem_.write16(kEnd, 0x3E);
    mem_.write16(kHead, 0x1E);
    mem_.write16(kTail, 0x1E);
}

// One slot stays free, since a tail that caught up with head would read as empty. From 3Ch the
// next tail would be 3Eh, the end, so it wraps to 1Eh.
bool Keyboard::push(Key key) {
    uint16_t start = mem_.read16(kStart), end = mem_.read16(kEnd);
    uint16_t tail = mem_.read16(kTail), head = mem_.read16(kHead);
    uint16_t next = uint16_t(tail + 2 >= end ? start : tail + 2);
    if (next == head) return false;
    // Scan code in the high byte, ASCII in the low: Enter is stored as 1C0Dh.
    mem_.write16(kBda + tail, uint16_t(key.scan << 8 | key.ascii));
    mem_.write16(kTail, next);
    return true;
}

bool Keyboard::peek(Key& key) const {
    // The data area is plain RAM: read it straight (this is the idle loop's poll).
    const uint8_t* bda = mem_.raw();
    auto word = [bda](uint32_t a) { return uint16_t(bda[a] | bda[a + 1] << 8); };
    uint16_t head = word(kHead);
    if (head == word(kTail)) return false;
    // The mask keeps the read within the data area's 256 bytes whatever head a program has stored.
    uint16_t w = word(kBda + (head & 0xFF));
    key = {uint8_t(w), uint8_t(w >> 8)};
    return true;
}

// Wraps head by the same rule as push wraps tail; the two must agree on the ring's bounds.
bool Keyboard::pop(Key& key) {
    if (!peek(key)) return false;
    uint16_t head = uint16_t(mem_.read16(kHead) + 2);
    if (head >= mem_.read16(kEnd)) head = mem_.read16(kStart);
    mem_.write16(kHead, head);
    return true;
}

// The scheduler is kept by pointer and must outlive the script. A new script replaces the old one
// and starts from its first key.
void Keyboard::startScript(Scheduler& sched, std::vector<ScriptedKey> script) {
    sched_ = &sched;
    script_ = std::move(script);
    next_ = 0;
    scheduleNext();
}

void Keyboard::scheduleNext() {
    if (next_ < script_.size()) sched_->arm(timer_, script_[next_].at);
}

// next_ moves on whether or not push found room, so a full buffer does not hold up the script.
void Keyboard::fire() {
    // Keys due at the same time go in together, in script order.
    uint64_t now = sched_->now();
    while (next_ < script_.size() && script_[next_].at <= now) push(script_[next_++].key);
    scheduleNext();
}

} // namespace pc
