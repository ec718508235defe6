// USER's wsprintf: the format codes of 16-bit Windows. Numbers without 'l' are 16-bit ints.
#include <cstdio>
#include <cstring>
#include <string>

#include "win16/user.h"

namespace {

constexpr size_t kMaxOutput = 1024;   // with the null, as Windows limits it

// The prefix counts towards the width, and zeros go between it and the body: "2a" with prefix "0x"
// and width 6 gives "0x002a". Left alignment wins over zero fill, and a text wider than the field
// is kept whole.
void pad(std::string& out, const std::string& body, size_t width, bool left, char fill, const std::string& prefix = "") {
    size_t len = body.size() + prefix.size();
    if (len >= width) {
        out += prefix + body;
    } else if (left) {
        out += prefix + body + std::string(width - len, ' ');
    } else if (fill == '0') {
        out += prefix + std::string(width - len, '0') + body;
    } else {
        out += std::string(width - len, ' ') + prefix + body;
    }
}

} // namespace

extern "C" {

// The text is built in a string first and copied out at the end, so the caller's buffer needs room
// for the whole result, up to 1024 bytes. The return value leaves out the closing null.
int WINAPI wvsprintf(LPSTR lpszOutput, LPCSTR lpszFormat, va_list args) {
    if (!lpszOutput) return 0;
    if (!lpszFormat) {
        lpszOutput[0] = '\0';
        return 0;
    }
    std::string out;
    // The limit is tested only between items, so one wide field can still overshoot it; the cut
    // after the loop deals with that.
    for (const char* p = lpszFormat; *p && out.size() < kMaxOutput; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // Remembers the '%' in case the format ends inside the code.
        const char* start = p++;
        bool left = false, alt = false;
        char fill = ' ';
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') fill = '0';
            else if (*p == '#') alt = true;
            else break;
        }
        size_t width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + size_t(*p++ - '0');
        // -1 means no precision was given. A bare '.' means 0, which empties a %s but leaves
        // numbers alone.
        int precision = -1;
        if (*p == '.') {
            precision = 0;
            ++p;
            while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
        }
        bool isLong = false;
        if (*p == 'l' || *p == 'L') {
            isLong = true;
            ++p;
        }
        char buf[40];
        switch (*p) {
        case 'd':
        case 'i': {
            // Arguments arrive as 32-bit host ints with or without 'l', since LONG is 32 bits
            // here. Without 'l' only the low 16 bits count: 70000 prints as 4464.
            int v = va_arg(args, int);
            long value = isLong ? long(int32_t(v)) : long(int16_t(v));
            // Only the magnitude is printed here; the sign goes to pad as a prefix so that zeros
            // follow it: -5 with %04d gives "-005".
            std::snprintf(buf, sizeof buf, "%lu", value < 0 ? (unsigned long)(-value) : (unsigned long)value);
            std::string digits = buf;
            if (precision > 0 && digits.size() < size_t(precision)) digits.insert(0, size_t(precision) - digits.size(), '0');
            pad(out, digits, width, left, fill, value < 0 ? "-" : "");
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned v = va_arg(args, unsigned);
            unsigned long value = isLong ? (unsigned long)uint32_t(v) : (unsigned long)uint16_t(v);
            std::snprintf(buf, sizeof buf, *p == 'u' ? "%lu" : *p == 'x' ? "%lx" : "%lX", value);
            std::string digits = buf;
            if (precision > 0 && digits.size() < size_t(precision)) digits.insert(0, size_t(precision) - digits.size(), '0');
            // Zero gets no prefix even with '#'.
            std::string prefix = alt && *p != 'u' && value ? (*p == 'x' ? "0x" : "0X") : "";
            pad(out, digits, width, left, fill, prefix);
            break;
        }
        case 'c': {
            int v = va_arg(args, int);
            pad(out, std::string(1, char(v)), width, left, ' ');
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            std::string text = s ? s : "(null)";
            if (precision >= 0 && text.size() > size_t(precision)) text.resize(size_t(precision));
            pad(out, text, width, left, ' ');
            break;
        }
        case '\0':
            // A format that ends inside a code, such as "50%", prints the unfinished code as it
            // stands. Stepping back lets the loop's increment land on the null again rather than
            // beyond it.
            out.append(start, p);
            --p;
            break;
        default:
            // '%%' and unknown codes: the character itself.
            out += *p;
            break;
        }
    }
    // Leaves at most 1023 characters so that the null fits within the limit.
    if (out.size() > kMaxOutput - 1) out.resize(kMaxOutput - 1);
    std::memcpy(lpszOutput, out.c_str(), out.size() + 1);
    return int(out.size());
}

int wsprintf(LPSTR lpszOutput, LPCSTR lpszFormat, ...) {
    va_list args;
    va_start(args, lpszFormat);
    int n = wvsprintf(lpszOutput, lpszFormat, args);
    va_end(args);
    return n;
}

} // extern "C"
