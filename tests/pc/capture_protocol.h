// The capture card's host protocol as the DOS program and the Windows driver speak it, written
// through the program's port and memory services, for the capture card tests.
#pragma once
#include <png.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"

namespace capture_test {

constexpr uint16_t kPort = 0x250;
constexpr int kIrq = 10;
constexpr uint16_t kSegment = 0xC800;
const pc::FarPtr kWindow(kSegment, 0);

// The program's shadow of the card's registers.
inline std::array<uint8_t, 64> shadow{};

// Polls the status port while (status & mask) == (set ? mask : 0), at most 'bound' reads;
// true when the condition ended within the bound.
inline bool pollWhile(uint8_t mask, bool set, int bound, uint16_t port = kPort) {
    for (int i = 0; i < bound; ++i)
        if (bool(pc::inp(port) & mask) != set) return true;
    return false;
}

inline void writeReg(uint8_t reg, uint8_t value, uint16_t port = kPort) {
    pollWhile(0x02, false, 4096, port);
    pc::outpw(port, uint16_t(value << 8 | reg));
    shadow[reg] = value;
}

inline uint8_t readReg(uint8_t reg, uint16_t port = kPort) {
    pc::outp(port, uint8_t(reg | 0x80));
    pollWhile(0x04, true, 4096, port);
    return pc::inp(uint16_t(port + 1));
}

// Reset and identification: the identification byte read back.
inline uint8_t probe(uint16_t port = kPort) {
    pc::outp(uint16_t(port + 2), 1);
    for (int i = 0; i < 5; ++i) pc::inp(port);
    pc::outp(uint16_t(port + 2), 0);
    pollWhile(0x04, true, 4096, port);
    pc::inp(uint16_t(port + 1));
    pollWhile(0x02, false, 4096, port);
    pc::outp(port, 0x83);
    pollWhile(0x04, true, 4096, port);
    return pc::inp(uint16_t(port + 1));
}

// One scan line through the window: true when the card had it ready within the bound. With
// 'wordwise' every pixel is its own 16-bit read, otherwise the line is one string move.
inline uint16_t lastWord = 0;
inline bool readLine(uint16_t* dst, int pixels, bool wordwise) {
    bool ready = pollWhile(0x40, true, 65536);
    uint8_t status = pc::inp(kPort);
    pc::poke16(kWindow, uint16_t(lastWord & 0xFF00) | status);
    pc::peek16(kWindow);
    lastWord = pc::peek16(kWindow + 2);
    if (wordwise) {
        for (int j = 0; j < pixels; ++j) dst[j] = pc::peek16(kWindow + uint16_t(4 + 2 * j));
    } else {
        pc::readFar(kWindow + 4, dst, size_t(pixels) * 2);
    }
    if (pixels > 0) lastWord = dst[pixels - 1];
    return ready;
}

// The capture interrupt: counts, ends the interrupt at both controllers, acknowledges the card
// (unless told not to) and runs the test's own step.
inline uint32_t interrupts = 0;
inline bool acknowledgeInIsr = true;
inline std::function<void()> onInterrupt;

inline void captureIsr() {
    ++interrupts;
    pc::outp(0xA0, 0x20);
    pc::outp(0x20, 0x20);
    if (acknowledgeInIsr) writeReg(0x00, uint8_t(shadow[0] | 1));
    if (onInterrupt) onInterrupt();
}

inline void installIsr() {
    interrupts = 0;
    acknowledgeInIsr = true;
    pc::setvect(uint8_t(0x68 + kIrq), pc::isrAddress(captureIsr));
    pc::outp(0xA1, uint8_t(pc::inp(0xA1) & ~(1 << (kIrq & 7))));
}

// Lets virtual time pass as a program waiting in its key loop does.
inline void waitUntil(uint64_t ns) {
    while (pc::machine().sched.now() < ns) pc::kbhit();
}
inline void waitFor(const std::function<bool()>& done, uint64_t limitNs) {
    uint64_t end = pc::machine().sched.now() + limitNs;
    while (!done() && pc::machine().sched.now() < end) pc::kbhit();
}

// Writes an RGB PNG of w x h pixels whose colours 'fn' gives.
inline void writePng(const std::string& path, int w, int h, const std::function<void(int, int, uint8_t*)>& fn) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fn(x, y, &rgb[(size_t(y) * w + x) * 3]);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
}

inline uint16_t rgb555(const uint8_t* p) { return uint16_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)); }

// A 640 x 480 source in which every row and every column differs; the low three bits of each
// component are noise that the card's 5-bit pixels drop.
inline void fixturePixel(int x, int y, uint8_t* p) {
    p[0] = uint8_t((y % 32) << 3 | (x & 7));
    p[1] = uint8_t(((y / 32 + x / 32) % 32) << 3 | (y & 7));
    p[2] = uint8_t((x % 32) << 3 | ((x + y) & 7));
}

inline uint16_t fixture555(int x, int y) {
    uint8_t p[3];
    fixturePixel(x, y, p);
    return rgb555(p);
}

// The fixture's RGB 5-5-5 pixel that pixel (x, y), counted from the top, of a driver's w x h
// capture shows with the vertical and horizontal start (the driver's defaults 18 and 48): a
// picture of any height shows the 240 lines of a field (at 480 rows each line twice), a w-pixel
// line samples every 640/w-th column. The 80-pixel picture is the card's 160-pixel one with each
// pair of pixels averaged, component by component, rounding down.
inline uint16_t expectedPixel(int x, int y, int w, int h, int vertStart = 18, int horzStart = 48) {
    if (w == 80) {
        uint16_t a = expectedPixel(2 * x, y, 160, h, vertStart, horzStart);
        uint16_t b = expectedPixel(2 * x + 1, y, 160, h, vertStart, horzStart);
        return uint16_t((a & b) + (((a ^ b) & 0x7BDE) >> 1));
    }
    int sx = x * 640 / w + 2 * (horzStart - 0x30), sy = 2 * (y * 240 / h) + 2 * (vertStart - 0x12);
    if (sx < 0 || sx >= 640 || sy < 0 || sy >= 480) return 0;
    return fixture555(sx, sy);
}

} // namespace capture_test
