#include "pc/options.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

namespace pc {

bool oneOf(const std::string& v, std::initializer_list<const char*> list) {
    for (const char* s : list)
        if (v == s) return true;
    return false;
}

bool matchesPattern(const std::string& v, const char* re) {
    static std::map<const char*, std::regex> compiled;
    auto it = compiled.find(re);
    if (it == compiled.end()) it = compiled.emplace(re, std::regex(re)).first;
    return std::regex_match(v, it->second);
}

bool prefixed(const std::string& v, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes) {
        size_t n = std::strlen(p);
        if (v.size() > n && v.compare(0, n, p) == 0 && v.find_first_of("\r\n", n) == std::string::npos) return true;
    }
    return false;
}

bool nonEmpty(const std::string& v) { return !v.empty(); }

namespace {

const OptionKey* find(const std::string& name) {
    for (const OptionKey& k : optionKeys())
        if (name == k.name) return &k;
    return nullptr;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

} // namespace

std::string splitField(const std::string& s, size_t index, char sep) {
    std::stringstream in(s);
    std::string part;
    for (size_t i = 0; std::getline(in, part, sep); ++i)
        if (i == index) return part;
    return "";
}

std::string Options::set(const std::string& key, const std::string& value) {
    const OptionKey* k = find(key);
    if (!k) return "unknown option '" + key + "'";
    if (!k->check(value)) return "bad value '" + value + "' for option '" + key + "' (expected " + k->expected + ")";
    values_[key] = value;
    return "";
}

std::string Options::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it != values_.end()) return it->second;
    const OptionKey* k = find(key);
    return k ? k->fallback : "";
}

std::string Options::applyLine(const std::string& text, const std::string& where) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return where + "'" + text + "' is not key=value";
    std::string err = set(text.substr(0, eq), text.substr(eq + 1));
    return err.empty() ? "" : where + err;
}

void Options::expandMachine() {
    auto named = values_.find("machine");
    if (named == values_.end()) return;
    for (const MachineProfile& p : machineProfiles())
        if (p.name == named->second)
            for (auto& [key, value] : p.keys) values_.emplace(key, value);   // what was given stays
}

std::optional<Options> Options::parse(const std::string& text, std::string& error) {
    auto o = parsePairs(text, error);
    if (o) o->expandMachine();
    return o;
}

std::optional<Options> Options::parsePairs(const std::string& text, std::string& error) {
    Options o;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        error = o.applyLine(word, "PC_OPTIONS: ");
        if (!error.empty()) return std::nullopt;
    }
    return o;
}

std::optional<Options> Options::fromEnvironment(std::string& error) {
    Options o;
    if (const char* profile = std::getenv("PC_PROFILE"); profile && *profile) {
        std::ifstream in(profile);
        if (!in) {
            error = std::string("PC_PROFILE: cannot read '") + profile + "'";
            return std::nullopt;
        }
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            line = trim(line);
            if (line.empty() || line[0] == '#') continue;
            error = o.applyLine(line, std::string(profile) + " line " + std::to_string(n) + ": ");
            if (!error.empty()) return std::nullopt;
        }
    }
    if (const char* text = std::getenv("PC_OPTIONS")) {
        auto more = parsePairs(text, error);
        if (!more) return std::nullopt;
        for (auto& [k, v] : more->values_) o.values_[k] = v;
    }
    o.expandMachine();
    return o;
}

} // namespace pc
