// The INI reader. Lines are read 127 characters at a time (a longer line is read in pieces,
// each taken as a line of its own); a section or key matches when the line begins with it,
// letter case aside. Nothing is trimmed, so headers and keys start in the first column.
#include "vcr/util.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "pc/pc.h"

char cVCRFilePath[260];
char drive[4];
char dir[256];
char fname[256];
char cIniFile[260];

static constexpr int kLineSize = 128;

std::FILE* OpenINIFile(const char* programPath) {
    if (!pc::fullPath(cVCRFilePath, programPath, sizeof cVCRFilePath)) return nullptr;
    pc::splitPath(cVCRFilePath, drive, dir, fname, nullptr);
    pc::makePath(cIniFile, drive, dir, fname, ".ini");
    return pc::dosFopen(cIniFile, "r");
}

static bool startsWith(const char* line, const char* prefix) {
    for (; *prefix; ++line, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*line)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

// The conversion of format into a 16-bit integer: leading blanks skipped, stopping at the
// first character that does not fit. Nothing stored when no digits were found.
static void convert(const char* text, const char* format, void* out) {
    int base;
    if (!std::strcmp(format, "%d") || !std::strcmp(format, "%u"))
        base = 10;
    else if (!std::strcmp(format, "%x") || !std::strcmp(format, "%X"))
        base = 16;
    else if (!std::strcmp(format, "%i"))
        base = 0;
    else
        return;
    char* end = nullptr;
    long value = std::strtol(text, &end, base);
    if (end == text) return;
    // A value too large for 16 bits is taken as the largest, never wrapped to a small one.
    if (value > 0xFFFF) value = 0xFFFF;
    uint16_t word = uint16_t(static_cast<unsigned long>(value));
    std::memcpy(out, &word, sizeof word);
}

int16_t GetINIProfileString(std::FILE* stream, const char* section, const char* key, const char* format, void* out) {
    char line[kLineSize];
    std::rewind(stream);
    for (;;) {
        if (!std::fgets(line, sizeof line, stream)) return 1;
        if (startsWith(line, section)) break;
    }
    for (;;) {
        if (!std::fgets(line, sizeof line, stream)) return 1;
        if (startsWith(line, key)) break;
        if (line[0] == '[') return 1;
    }
    const char* equals = std::strchr(line, '=');
    if (!equals) return 1;
    convert(equals + 1, format, out);
    return 0;
}

void CloseINIFile(std::FILE* stream) {
    if (stream) std::fclose(stream);
}
