// The keyboard: the BIOS type-ahead buffer in the data area, the key names of key scripts and
// profiles, and the key script itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/host/keys.h"

namespace pc {

class Memory;

// One key as the BIOS stores it: ASCII code (0 for keypad extended keys, E0h for grey keys)
// and scan code.
struct Key {
    uint8_t ascii = 0;
    uint8_t scan = 0;
    bool operator==(const Key&) const = default;
};

// Looks up a key name ("Enter", "Grey-Left", "+", ...); false when there is no such key.
bool keyFromName(const std::string& name, Key& key);

// The machine's key for a key the host reports (a window's or the terminal's): the cursor block
// as the grey keys, the keypad's cursor keys with Num Lock off as the keypad keys, printable
// characters typed as themselves. False for a host key the machine has no key for.
bool keyFromHost(const KeyEvent& e, Key& key);

struct ScriptedKey {
    uint64_t at;   // virtual nanoseconds
    Key key;
    std::string name;
};

// Reads a key script: one "SECONDS KEY" a line, times not decreasing; blank lines and lines
// starting with # are skipped. On a malformed line sets error (naming the line) and returns false.
bool parseKeyScript(const std::string& text, const std::string& source, std::vector<ScriptedKey>& out,
                    std::string& error);

class Keyboard {
public:
    explicit Keyboard(Memory& mem) : mem_(mem) {}
    void reset();                 // empties the buffer, sets its pointers in the data area
    bool push(Key key);           // into the type-ahead buffer; false when full
    bool peek(Key& key) const;
    bool pop(Key& key);

    // Feeds the script's keys into the buffer at their virtual times.
    void startScript(Scheduler& sched, std::vector<ScriptedKey> script);
    bool scriptDone() const { return next_ >= script_.size(); }

private:
    void scheduleNext();
    Memory& mem_;
    Scheduler* sched_ = nullptr;
    std::vector<ScriptedKey> script_;
    size_t next_ = 0;
    Timer timer_{[this] { fire(); }};
    void fire();
};

} // namespace pc
