#include "pc/options.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "pc/video/modes.h"

namespace pc {
namespace {

using Check = std::function<bool(const std::string&)>;

struct Key {
    const char* name;
    const char* fallback;   // the default; "" for off or none
    Check check;
    const char* expected;   // what a good value looks like, for the message
};

bool oneOf(const std::string& v, std::initializer_list<const char*> list) {
    for (const char* s : list)
        if (v == s) return true;
    return false;
}

// Each pattern is compiled once.
bool matches(const std::string& v, const char* re) {
    static std::map<const char*, std::regex> compiled;
    auto it = compiled.find(re);
    if (it == compiled.end()) it = compiled.emplace(re, std::regex(re)).first;
    return std::regex_match(v, it->second);
}

// PREFIX then at least one character, none of them a line break: the form of file and device
// values, checked without a regular expression, whose matching recurses once per character and
// would overflow the stack on a long value.
bool prefixed(const std::string& v, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes) {
        size_t n = std::strlen(p);
        if (v.size() > n && v.compare(0, n, p) == 0 && v.find_first_of("\r\n", n) == std::string::npos) return true;
    }
    return false;
}

bool nonEmpty(const std::string& v) { return !v.empty(); }

// The Windows directory of the Windows stand-in, per user: $XDG_CONFIG_HOME/win16, else
// $HOME/.config/win16, else one under /tmp named by the user's id.
std::string defaultWindir() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/win16";
    if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h) + "/.config/win16";
    return "/tmp/win16-" + std::to_string(getuid());
}

std::vector<Key>& keys() {
    static std::vector<Key> table = {
        {"clock", "real", [](auto& v) { return oneOf(v, {"real", "fast"}); }, "real or fast"},
        {"clock.point", "1000",
         [](auto& v) { return matches(v, "[0-9]{1,7}") && std::atol(v.c_str()) >= 1 && std::atol(v.c_str()) <= 1000000; },
         "virtual nanoseconds an interrupt point costs with the fast clock, 1 to 1000000"},
        {"display", "", [](auto& v) { return oneOf(v, {"window", "none"}); }, "window or none"},
        {"screens", "", nonEmpty, "a directory"},
        {"audio", "", [](auto& v) { return oneOf(v, {"device", "none"}) || prefixed(v, {"wav:"}); },
         "device, none or wav:FILE"},
        {"keys", "", nonEmpty, "a file"},
        {"adapter", "cirrus", [](auto& v) { return oneOf(v, {"cirrus", "vesa", "vga", "none"}); },
         "cirrus, vesa, vga or none"},
        {"vram", "1024",
         [](auto& v) { return matches(v, "[0-9]{3,5}") && std::atoi(v.c_str()) >= 256 && std::atoi(v.c_str()) <= 16384; },
         "video memory in KiB, 256 to 16384"},
        {"vesa.window", "64rw", [](auto& v) { return oneOf(v, {"64rw", "64r64w", "32x2", "odd"}); },
         "64rw, 64r64w, 32x2 or odd"},
        {"vesa.modes", "",
         [](auto& v) {
             std::vector<VesaMode> modes;
             return parseVesaModes(v, modes);
         },
         "comma-separated WxHxBITS, 1 to 64 different modes, W 64-1600 and a multiple of 8, H 64-900, BITS 8, 15, 16 "
         "or 24"},
        {"sound", "220,7,1",
         [](auto& v) { return v == "none" || matches(v, "[0-9A-Fa-f]{3},([0-9]|1[0-5]),[0-3]"); },
         "PORT,IRQ,DMA (hex port) or none"},
        {"sound.version", "3.01",
         [](auto& v) {
             return matches(v, "[0-9]{1,3}\\.[0-9]{1,3}") && std::atoi(v.c_str()) <= 255 &&
                    std::atoi(v.c_str() + v.find('.') + 1) <= 255;
         },
         "MAJOR.MINOR, each 0 to 255"},
        {"sound.in", "tone", [](auto& v) { return oneOf(v, {"tone", "device"}) || prefixed(v, {"wav:"}); },
         "tone, wav:FILE or device"},
        {"capture", "250,10,C800",
         [](auto& v) { return v == "none" || matches(v, "[0-9A-Fa-f]{3},([0-9]|1[0-5]),[0-9A-Fa-f]{4}"); },
         "PORT,IRQ,SEGMENT (hex) or none"},
        {"capture.source", "pattern", [](auto& v) { return v == "pattern" || prefixed(v, {"png:", "v4l2:"}); },
         "pattern, png:DIR or v4l2:DEVICE"},
        {"cdrom", "", nonEmpty, "a directory"},
        {"windir", "", nonEmpty, "a directory"},
    };
    static const std::string windir = defaultWindir();
    static bool once = [] {
        for (Key& k : table)
            if (std::string(k.name) == "windir") k.fallback = windir.c_str();
        return true;
    }();
    (void)once;
    return table;
}

const Key* find(const std::string& name) {
    for (const Key& k : keys())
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
    const Key* k = find(key);
    if (!k) return "unknown option '" + key + "'";
    if (!k->check(value)) return "bad value '" + value + "' for option '" + key + "' (expected " + k->expected + ")";
    values_[key] = value;
    return "";
}

std::string Options::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it != values_.end()) return it->second;
    const Key* k = find(key);
    return k ? k->fallback : "";
}

std::string Options::applyLine(const std::string& text, const std::string& where) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return where + "'" + text + "' is not key=value";
    std::string err = set(text.substr(0, eq), text.substr(eq + 1));
    return err.empty() ? "" : where + err;
}

std::optional<Options> Options::parse(const std::string& text, std::string& error) {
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
        auto more = parse(text, error);
        if (!more) return std::nullopt;
        for (auto& [k, v] : more->values_) o.values_[k] = v;
    }
    return o;
}

} // namespace pc
