/*
 * Checks key=value settings and keeps the good ones, falling back to a key's default when none was
 * given. Text is cut into pairs, and each pair passes its key's own check before it is stored. The
 * keys of a named machine are filled in last, once the sources are merged, so that they only close
 * gaps. The value checks include a small pattern matcher, which expands a pattern into plain runs
 * of atoms and tries these one after the other.
 */
#include "pc/options.h"

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace pc {

bool oneOf(const std::string& v, std::initializer_list<const char*> list) {
    for (const char* s : list)
        if (v == s) return true;
    return false;
}

namespace {

// One character of a pattern, or a class of them, taken min to max times.
struct PatternAtom {
    std::bitset<256> chars;
    size_t min = 1, max = 1;
};
using PatternRun = std::vector<PatternAtom>;

[[noreturn]] void badPattern(const char* re) {
    std::fprintf(stderr, "pc: the option pattern '%s' is not of the supported form\n", re);
    std::abort();
}

// Leaves p after the last digit. At least one digit is required, so "{,3}" and "{2,}" both end in
// badPattern().
size_t patternCount(const char*& p, const char* re) {
    if (*p < '0' || *p > '9') badPattern(re);
    size_t n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + size_t(*p++ - '0');
    return n;
}

std::vector<PatternRun> patternAlternatives(const char*& p, const char* re);

// The runs of atoms one alternative stands for (a group's alternatives multiply them), up to
// the next '|', ')' or the end.
std::vector<PatternRun> patternSequence(const char*& p, const char* re) {
    // Starts with one empty run, not none: the joins below multiply by what is here, and an empty
    // alternative has to match the empty value.
    std::vector<PatternRun> runs(1);
    while (*p && *p != '|' && *p != ')') {
        if (*p == '(') {
            ++p;
            std::vector<PatternRun> inner = patternAlternatives(p, re), joined;
            if (*p++ != ')') badPattern(re);
            // Pairs every run so far with every run of the group: "a(b|cd)" gives "ab" and "acd".
            for (const PatternRun& a : runs)
                for (const PatternRun& b : inner) {
                    joined.push_back(a);
                    joined.back().insert(joined.back().end(), b.begin(), b.end());
                }
            runs = std::move(joined);
            // Skips the repeat handling below, so a "?" or "{" right after a group is met as a new
            // atom and refused.
            continue;
        }
        PatternAtom atom;
        if (*p == '[') {
            for (++p; *p && *p != ']';) {
                unsigned char lo = static_cast<unsigned char>(*p++), hi = lo;
                // A '-' just before the ']' is an ordinary character: "[a-]" holds 'a' and '-'.
                if (*p == '-' && p[1] && p[1] != ']') {
                    hi = static_cast<unsigned char>(p[1]);
                    p += 2;
                }
                // The counter is wider than a byte, so a range ending at 255 still terminates.
                for (unsigned c = lo; c <= hi; ++c) atom.chars.set(c);
            }
            if (*p++ != ']') badPattern(re);
        } else if (*p == '\\' && p[1]) {
            atom.chars.set(static_cast<unsigned char>(p[1]));
            p += 2;
        } else if (std::strchr(".*+^$]{}?\\", *p)) {
            badPattern(re);
        } else {
            atom.chars.set(static_cast<unsigned char>(*p++));
        }
        if (*p == '?') {
            atom.min = 0;
            ++p;
        } else if (*p == '{') {
            ++p;
            // "{3}" sets both bounds to 3; for "{1,3}" the next line raises max to 3.
            atom.min = atom.max = patternCount(p, re);
            if (*p == ',') atom.max = patternCount(++p, re);
            if (*p++ != '}' || atom.max < atom.min) badPattern(re);
        }
        for (PatternRun& run : runs) run.push_back(atom);
    }
    return runs;
}

// Stops at a ')' or the end and leaves it unread: patternSequence() checks for the ')' that closes
// its group, matchesPattern() for the end.
std::vector<PatternRun> patternAlternatives(const char*& p, const char* re) {
    std::vector<PatternRun> runs = patternSequence(p, re);
    while (*p == '|') {
        std::vector<PatternRun> more = patternSequence(++p, re);
        runs.insert(runs.end(), more.begin(), more.end());
    }
    return runs;
}

// Whether v from i on is the run's atoms from k on, each taken as often as the rest allows. The
// depth is the run's length, whatever the value's.
bool matchRun(const PatternRun& run, size_t k, const std::string& v, size_t i) {
    // The atoms are used up, so the match counts only if the value is used up too.
    if (k == run.size()) return i == v.size();
    const PatternAtom& a = run[k];
    size_t n = 0;
    while (n < a.max && i + n < v.size() && a.chars.test(static_cast<unsigned char>(v[i + n]))) ++n;
    // Longest first, giving back one character at a time: for "[0-9]{1,3}5" on "125" the class
    // takes 3, the '5' finds nothing, and with 2 taken it fits. Fewer than min characters skip the
    // loop and fail.
    for (; n >= a.min; --n) {
        if (matchRun(run, k + 1, v, i + n)) return true;
        // n is unsigned: with min 0 the loop condition always holds, and --n would wrap.
        if (n == 0) break;
    }
    return false;
}

} // namespace

bool matchesPattern(const std::string& v, const char* re) {
    const char* p = re;
    std::vector<PatternRun> runs = patternAlternatives(p, re);
    if (*p) badPattern(re);   // a ')' with no '('
    for (const PatternRun& run : runs)
        if (matchRun(run, 0, v, 0)) return true;
    return false;
}

bool prefixed(const std::string& v, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes) {
        size_t n = std::strlen(p);
        // The size test is strict, so the bare prefix fails. Line breaks are looked for only after
        // the prefix.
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
    // Both searches fail together on a blank string, so testing b is enough.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

} // namespace

// For "a,b,c", index 1 gives "b". An index past the end gives "", the same as an empty part.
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
    // Reached only when both checks pass, so a refused value leaves the earlier one in place; a
    // repeated key takes the later value.
    values_[key] = value;
    return "";
}

std::string Options::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it != values_.end()) return it->second;
    const OptionKey* k = find(key);
    // An unknown key reads as "", just like a known one whose default is empty.
    return k ? k->fallback : "";
}

std::string Options::applyLine(const std::string& text, const std::string& where) {
    // Splits at the first '=', so "a=b=c" sets a to "b=c". An empty value goes on to the key's
    // check.
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return where + "'" + text + "' is not key=value";
    std::string err = set(text.substr(0, eq), text.substr(eq + 1));
    return err.empty() ? "" : where + err;
}

void Options::expandMachine() {
    // Looks only at a machine that was given, not at the key's default.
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

// Leaves the machine unexpanded for fromEnvironment(), which copies these pairs over the file's:
// expanded here, a machine's keys would replace those the file gave.
std::optional<Options> Options::parsePairs(const std::string& text, std::string& error) {
    Options o;
    std::istringstream in(text);
    std::string word;
    // Pairs end at white space, so a value here cannot hold a blank; one in a profile line can.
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
        // n also counts the skipped lines, so the message gives the line's true place in the file.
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
        // Assigns rather than emplaces, so PC_OPTIONS wins over the file. The values were checked
        // while parsing.
        for (auto& [k, v] : more->values_) o.values_[k] = v;
    }
    o.expandMachine();
    return o;
}

} // namespace pc
