// The VESA modes a video BIOS offers, as the vesa.modes key lists them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct VesaMode {
    uint16_t number = 0;
    uint16_t width = 0, height = 0;
    uint8_t bits = 8;   // 8, 15 (5-5-5), 16 (5-6-5) or 24
    uint32_t pitch = 0;   // BytesPerScanLine
    uint32_t bytes() const { return pitch * height; }
};

// Parses a vesa.modes value ("640x480x8,800x600x16"); modes get the VESA numbers of their
// geometry where one exists, numbers from 120h upward otherwise. False on a malformed list.
bool parseVesaModes(const std::string& text, std::vector<VesaMode>& out);
// The list the BIOS offers when the profile names none.
std::vector<VesaMode> defaultVesaModes();

} // namespace pc
