// What the fuzz targets share: taking an input apart, files made from it, and the emulated PC.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Reads fixed fields from the front of an input; past its end every field reads as 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    // The bytes up to the next separator byte (which is consumed), or the rest.
    std::string part(uint8_t separator = 0);
    // Everything not read yet.
    const uint8_t* rest() const { return p_; }
    size_t left() const { return left_; }

private:
    const uint8_t* p_;
    size_t left_;
};

// A directory of this process's own for the files a target makes (in memory where /dev/shm is).
const std::string& scratchDir();
// Writes bytes to scratchDir()/name and returns the path.
std::string writeScratch(const std::string& name, const void* bytes, size_t size);

// Boots the emulated PC with the options (a PC_OPTIONS string) once per process.
void bootOnce(const char* options);

} // namespace fuzz
