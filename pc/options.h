// The machine profile: space-separated key=value pairs from PC_OPTIONS, over the lines of the file
// PC_PROFILE names. Every key the machine knows is listed, with its check, in options.cpp.
#pragma once
#include <map>
#include <optional>
#include <string>

namespace pc {

class Options {
public:
    // Parses PC_PROFILE's file (one pair a line; blank lines and lines starting with # are
    // skipped) and then PC_OPTIONS. On an unknown key or a bad value, sets error to a message
    // that names it and returns nullopt.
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
    std::map<std::string, std::string> values_;
};

// Splits "a,b,c" into its parts.
std::string splitField(const std::string& s, size_t index, char sep = ',');

} // namespace pc
