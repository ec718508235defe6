/*
 * Splits an input into fields and gives the targets a scratch directory and a booted machine.
 * Reads move p_ and left_ together, so a field starts where the one before it ended. The directory
 * and the boot are made on first use and kept for the process.
 */
#include "fuzz/support.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pc/machine.h"

namespace fuzz {

uint8_t Input::u8() {
    if (!left_) return 0;
    --left_;
    return *p_++;
}
uint16_t Input::u16() { return uint16_t(u8() | u8() << 8); }
uint32_t Input::u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }

std::string Input::part(uint8_t separator) {
    const void* end = std::memchr(p_, separator, left_);
    size_t n = end ? size_t(static_cast<const uint8_t*>(end) - p_) : left_;
    std::string s(reinterpret_cast<const char*>(p_), n);
    // A found separator is consumed but left out of the result: "ab", 0, "c" returns "ab" and
    // leaves one byte.
    size_t used = end ? n + 1 : n;
    p_ += used;
    left_ -= used;
    return s;
}

const std::string& scratchDir() {
    static const std::string dir = [] {
        std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::filesystem::path d = base / ("vcr_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

std::string writeScratch(const std::string& name, const void* bytes, size_t size) {
    std::string path = scratchDir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (size) std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
    return path;
}

void bootOnce(const char* options) {
    static bool booted = false;
    // Later calls end here, whatever options they pass.
    if (booted) return;
    booted = true;
    pc::boot(options);
}

} // namespace fuzz
