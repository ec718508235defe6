// The machine profile: space-separated key=value pairs from PC_OPTIONS, over the lines of the file
// PC_PROFILE names. Each part of the machine declares its own keys (name, default, check) beside
// its set-up; the profile knows them all and refuses any other.
#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pc {

// One profile key: its name, its default ("" for off or none), whether a value is good, and
// what a good value looks like, for the message.
struct OptionKey {
    std::string name;
    std::string fallback;
    std::function<bool(const std::string&)> check;
    std::string expected;
};

// Every key the machine knows: those its parts declare (pc/devices.cpp).
const std::vector<OptionKey>& optionKeys();

// A period machine, named by the profile key machine: the keys it stands for (pc/devices.cpp).
struct MachineProfile {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};
const std::vector<MachineProfile>& machineProfiles();

class Options {
public:
    // Parses PC_PROFILE's file (one pair a line; blank lines and lines starting with # are
    // skipped) and then PC_OPTIONS. On an unknown key or a bad value, sets error to a message
    // that names it and returns nullopt. A machine=NAME given in either stands for its
    // machine's keys, each of which a key given in either overrides.
    static std::optional<Options> fromEnvironment(std::string& error);
    // Parses a PC_OPTIONS-style string (tests).
    static std::optional<Options> parse(const std::string& text, std::string& error);

    // Sets one pair after checking it; returns "" or the message.
    std::string set(const std::string& key, const std::string& value);
    // The value of a known key: the one given, or its default.
    std::string get(const std::string& key) const;
    bool given(const std::string& key) const { return values_.count(key) != 0; }

private:
    std::string applyLine(const std::string& text, const std::string& where);
    static std::optional<Options> parsePairs(const std::string& text, std::string& error);
    // Adds the keys of the named machine that were not given.
    void expandMachine();
    std::map<std::string, std::string> values_;
};

// Splits "a,b,c" into its parts.
std::string splitField(const std::string& s, size_t index, char sep = ',');

// Checks of values: one of the words; the whole value matching a pattern, a small form of
// regular expression (characters, a backslash taking the next one as it is, classes "[...]" of
// characters and ranges, each atom optionally followed by "?", "{n}" or "{m,n}", alternatives
// "|" at the top or in unrepeated groups "( )"), as std::regex_match would match it, without
// compiling one (a pattern of another form ends the process: it is the code's fault); PREFIX
// then at least one character, none of them a line break (the form of file and device
// values); not empty.
bool oneOf(const std::string& v, std::initializer_list<const char*> list);
bool matchesPattern(const std::string& v, const char* re);
bool prefixed(const std::string& v, std::initializer_list<const char*> prefixes);
bool nonEmpty(const std::string& v);

} // namespace pc
