// KERNEL's profile functions: INI files read and written line by line, sections and keys matched
// without regard to case, everything else in the file kept as it was.
//
// Results for bad arguments: a null or empty buffer gets nothing and 0; a null section reads as
// nothing (0, empty buffer) and writes nothing (FALSE); a null default reads as "".

// GCC 12 at -O3 reports overlapping copies inside std::string's own inlined code in this file,
// a false positive of its -Wrestrict.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win16/host.h"
#include "win16/internal.h"

namespace win16 {
namespace {

struct IniFile {
    std::vector<std::string> lines;   // without line ends
    std::string eol = "\r\n";         // the file's own line end; Windows writes CR LF
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

IniFile readIni(const std::string& path) {
    IniFile f;
    std::ifstream in(path, std::ios::binary);
    if (!in) return f;
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    if (all.find("\r\n") == std::string::npos && all.find('\n') != std::string::npos) f.eol = "\n";
    std::string line;
    std::istringstream lines(all);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        f.lines.push_back(line);
    }
    return f;
}

std::vector<std::string> writeFailures;

// The file is written whole under a new name beside it and then renamed over the old one, so a
// full disk or a size limit leaves the old file as it was.
bool writeIni(const std::string& path, const IniFile& f) {
    std::string text;
    for (auto& l : f.lines) text += l + f.eol;
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        writeFailures.push_back(path + ": " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    else fchmod(fd, 0644);
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        writeFailures.push_back(path + ": " + std::strerror(error));
        return false;
    }
    return true;
}

// The section name of a "[name]" line, or false.
bool sectionName(const std::string& line, std::string& name) {
    std::string t = trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

// The key of a "key=value" line, or false (comments and other lines).
bool keyOf(const std::string& line, std::string& key, std::string* value = nullptr) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = trim(t.substr(0, eq));
    if (value) *value = trim(t.substr(eq + 1));
    return true;
}

// [first, end) of a section's lines after its header; first = npos when there is none.
void findSection(const IniFile& f, const std::string& section, size_t& header, size_t& end) {
    header = end = std::string::npos;
    std::string name;
    for (size_t i = 0; i < f.lines.size(); ++i) {
        if (!sectionName(f.lines[i], name)) continue;
        if (header != std::string::npos) {
            end = i;
            return;
        }
        if (sameText(name, section)) header = i;
    }
    if (header != std::string::npos) end = f.lines.size();
}

std::string unquote(const std::string& v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}

int copyOut(const std::string& s, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    size_t n = std::min(s.size(), size_t(size - 1));
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return int(n);
}

int readString(const std::string& path, LPCSTR section, LPCSTR entry, LPCSTR def, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    if (!section) return copyOut("", buf, size);
    IniFile f = readIni(path);
    size_t header, end;
    findSection(f, section, header, end);
    std::string key, value;
    if (!entry) {
        // Every key of the section, each with its null, then one more.
        if (size < 2) {
            buf[0] = '\0';
            return 0;
        }
        std::string list;
        if (header != std::string::npos)
            for (size_t i = header + 1; i < end; ++i)
                if (keyOf(f.lines[i], key)) list += key + '\0';
        if (list.size() + 1 <= size_t(size)) {
            std::memcpy(buf, list.data(), list.size());
            buf[list.size()] = '\0';
            return int(list.size());
        }
        std::memcpy(buf, list.data(), size_t(size - 2));
        buf[size - 2] = buf[size - 1] = '\0';
        return size - 2;
    }
    if (header != std::string::npos)
        for (size_t i = header + 1; i < end; ++i)
            if (keyOf(f.lines[i], key, &value) && sameText(key, entry)) return copyOut(unquote(value), buf, size);
    return copyOut(trim(def ? def : ""), buf, size);
}

UINT readInt(const std::string& path, LPCSTR section, LPCSTR entry, int def) {
    char buf[256];
    if (!section || !entry) return UINT(def);
    IniFile f = readIni(path);
    size_t header, end;
    findSection(f, section, header, end);
    std::string key, value;
    if (header != std::string::npos)
        for (size_t i = header + 1; i < end; ++i)
            if (keyOf(f.lines[i], key, &value) && sameText(key, entry)) {
                copyOut(unquote(value), buf, sizeof buf);
                return UINT(std::strtol(buf, nullptr, 10));
            }
    return UINT(def);
}

BOOL writeString(const std::string& path, LPCSTR section, LPCSTR entry, LPCSTR value) {
    if (!section || path.empty()) return FALSE;
    IniFile f = readIni(path);
    size_t header, end;
    findSection(f, section, header, end);
    if (!entry) {
        // The whole section goes, header to the next section.
        if (header == std::string::npos) return TRUE;
        f.lines.erase(f.lines.begin() + long(header), f.lines.begin() + long(end));
        return writeIni(path, f);
    }
    std::string key;
    if (header != std::string::npos) {
        for (size_t i = header + 1; i < end; ++i) {
            if (!keyOf(f.lines[i], key) || !sameText(key, entry)) continue;
            if (!value) f.lines.erase(f.lines.begin() + long(i));
            else f.lines[i] = key + "=" + value;
            return writeIni(path, f);
        }
        if (!value) return TRUE;
        // A new key goes after the section's last non-blank line.
        size_t at = end;
        while (at > header + 1 && trim(f.lines[at - 1]).empty()) --at;
        f.lines.insert(f.lines.begin() + long(at), std::string(entry) + "=" + value);
        return writeIni(path, f);
    }
    if (!value) return TRUE;
    if (!f.lines.empty() && !trim(f.lines.back()).empty()) f.lines.push_back("");
    f.lines.push_back("[" + std::string(section) + "]");
    f.lines.push_back(std::string(entry) + "=" + value);
    return writeIni(path, f);
}

} // namespace

std::string profilePath(const char* fileName) { return hostFile(fileName, windowsDirectory()); }

const std::vector<std::string>& profileWriteFailures() { return writeFailures; }
void resetProfiles() { writeFailures.clear(); }

} // namespace win16

using namespace win16;

extern "C" {

int WINAPI GetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault, LPSTR lpszReturnBuffer,
                                   int cbReturnBuffer, LPCSTR lpszFilename) {
    return readString(profilePath(lpszFilename), lpszSection, lpszEntry, lpszDefault, lpszReturnBuffer, cbReturnBuffer);
}

UINT WINAPI GetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault, LPCSTR lpszFilename) {
    return readInt(profilePath(lpszFilename), lpszSection, lpszEntry, nDefault);
}

BOOL WINAPI WritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString, LPCSTR lpszFilename) {
    return writeString(profilePath(lpszFilename), lpszSection, lpszEntry, lpszString);
}

int WINAPI GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault, LPSTR lpszReturnBuffer,
                            int cbReturnBuffer) {
    return GetPrivateProfileString(lpszSection, lpszEntry, lpszDefault, lpszReturnBuffer, cbReturnBuffer, "win.ini");
}

UINT WINAPI GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault) {
    return GetPrivateProfileInt(lpszSection, lpszEntry, nDefault, "win.ini");
}

BOOL WINAPI WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString) {
    return WritePrivateProfileString(lpszSection, lpszEntry, lpszString, "win.ini");
}

} // extern "C"
