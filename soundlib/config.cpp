// BLASTER and the ZPHX*.CFG configuration file.
#include "soundlib/config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/pc.h"

static constexpr char kConfigPattern[] = "ZPHX*.CFG";
static constexpr char kConfigTemplate[] = "ZPHXxxx.CFG";
static constexpr char kConfigText[] = "Zephyrix Configuration File.";
static constexpr char kHexDigits[] = "0123456789ABCDEF";

uint16_t ZVHWBaseIOAddr = 0x220;
uint8_t TheIRQChannel = 7;
uint8_t TheDMAChannel = 1;

static uint8_t digit(char c) { return uint8_t(c - '0'); }

int16_t CheckEnv() {
    const char* blaster = std::getenv("BLASTER");
    if (!blaster) return 0;
    // Each token reads only the characters that are there: one cut short by the end of the
    // text sets nothing ("A2", a lone "I" or "D"), except "I1", which is line 1.
    size_t len = std::strlen(blaster);
    for (size_t i = 0; i < len; ++i) {
        char c = char(std::toupper(static_cast<unsigned char>(blaster[i])));
        size_t left = len - i - 1;   // characters after this one
        if (c == 'A') {
            if (left < 3) break;
            ZVHWBaseIOAddr = uint16_t(digit(blaster[i + 1]) * 0x100 + digit(blaster[i + 2]) * 0x10 +
                                      digit(blaster[i + 3]));
            i += 3;
        } else if (c == 'I') {
            if (left < 1) break;
            if (blaster[i + 1] == '1' && left >= 2) {
                TheIRQChannel = uint8_t(10 + digit(blaster[i + 2]));
                i += 2;
            } else {
                TheIRQChannel = digit(blaster[i + 1]);
                i += 1;
            }
        } else if (c == 'D') {
            if (left < 1) break;
            TheDMAChannel = digit(blaster[i + 1]);
            i += 1;
        }
    }
    return 1;
}

// The working name: path with everything after its last backslash (all of it when it has
// none) replaced by name. False when the result does not fit the 100-byte buffer.
static bool configName(char (&out)[100], const char* path, const char* name) {
    const char* slash = std::strrchr(path, '\\');
    size_t keep = slash ? size_t(slash - path) + 1 : 0;
    if (keep + std::strlen(name) + 1 > sizeof out) return false;
    std::memcpy(out, path, keep);
    std::strcpy(out + keep, name);
    return true;
}

// A hexadecimal digit gives its value; any other character its own code.
static uint8_t hexValue(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return uint8_t(c);
}

int16_t FindConfig(const char* path) {
    if (CheckEnv()) return -1;
    char name[100];
    if (!configName(name, path, kConfigPattern)) return 0;
    pc::FindData found;
    if (pc::dosFindFirst(name, pc::kAttrReadOnly, &found) != 0) return 0;
    // The shortest match, "ZPHX.CFG", still has characters at positions 4 to 6.
    ZVHWBaseIOAddr = uint16_t((ZVHWBaseIOAddr & ~0xF0u) | (hexValue(found.name[4]) & 0x0F) << 4);
    TheIRQChannel = hexValue(found.name[5]);
    TheDMAChannel = hexValue(found.name[6]);
    return -1;
}

int16_t SaveConfig(const char* path, uint8_t irq, uint16_t base) {
    char name[100];
    if (!configName(name, path, kConfigTemplate)) return -1;
    char* settings = std::strstr(name, kConfigTemplate) + 4;
    settings[0] = kHexDigits[(ZVHWBaseIOAddr >> 4) & 0x0F];
    settings[1] = kHexDigits[TheIRQChannel & 0x0F];
    settings[2] = kHexDigits[TheDMAChannel & 0x0F];
    pc::FindData found;
    if (pc::dosFindFirst(name, pc::kAttrReadOnly, &found) == 0) {
        if (found.attrib & pc::kAttrReadOnly) pc::dosSetFileAttr(name, 0);
        pc::dosDelete(name);
    }
    settings[0] = kHexDigits[(base >> 4) & 0x0F];
    settings[1] = kHexDigits[irq & 0x0F];
    std::FILE* f = pc::dosFopen(name, "w");
    if (!f) return -1;
    std::fprintf(f, "%s\n", kConfigText);
    std::fclose(f);
    return int16_t(pc::dosSetFileAttr(name, pc::kAttrReadOnly));
}
