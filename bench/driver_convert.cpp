// The capture driver's converters, from the staging buffer of RGB 5-5-5 pixels to the
// application's 8-, 16- and 24-bit frames, at 320 x 240 and 640 x 480, against the memory
// traffic each must do: a memcpy moving as many bytes as the converter reads (the staging
// buffer) and writes (the frame) together, half of them read and half written. The driver
// converts a whole frame inside its interrupt handler while streaming. Each converter's frame is
// checked against a plain conversion here before it is timed; the program fails when one differs.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bestof.h"
#include "driver/format.h"
#include "driver/state.h"

namespace {

// The library's memcpy, called through a pointer the compiler cannot see through.
void* (*volatile libraryMemcpy)(void*, const void*, size_t) = std::memcpy;

// The frame a converter must produce, worked out pixel by pixel.
std::vector<uint8_t> expected(int bits, const std::vector<uint8_t>& staging, const std::vector<uint8_t>& table) {
    std::vector<uint8_t> out(dImageSize, 0);
    for (uint32_t y = 0; y < wCaptureHeight; ++y)
        for (uint32_t x = 0; x < wCaptureWidth; ++x) {
            size_t at = (size_t(y) * wCaptureWidth + x) * 2;
            uint32_t p = uint32_t(staging[at] | staging[at + 1] << 8);
            uint8_t* d = &out[size_t(y) * dBytesPerRow + x * uint32_t(bits / 8)];
            if (bits == 8) {
                d[0] = table[p & 0x7FFF];
            } else if (bits == 16) {
                d[0] = uint8_t(p);
                d[1] = uint8_t(p >> 8);
            } else {
                // Each 5-bit component with its top bits repeated below it: 31 is 255.
                for (int c = 0; c < 3; ++c) {
                    uint32_t v = (p >> (5 * c)) & 0x1F;
                    d[c] = uint8_t(v << 3 | v >> 2);
                }
            }
        }
    return out;
}

} // namespace

int main() {
    // An application's table (DVM_PALETTERGB555), read entry by entry, and the driver's default
    // one, which the converter works out instead.
    std::vector<uint8_t> table(32768), grey(32768);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7 >> 5);
    pTransTable = grey.data();
    BuildDefaultTable();
    struct Size {
        uint16_t w, h;
    };
    int failures = 0;
    for (Size s : {Size{320, 240}, Size{640, 480}}) {
        std::vector<uint8_t> staging(size_t(s.w) * s.h * 2);
        for (size_t i = 0; i < staging.size(); ++i) staging[i] = uint8_t(i * 131 + (i >> 9));
        pStagingBuffer = staging.data();
        dStagingBytes = uint32_t(staging.size());
        wCaptureWidth = s.w;
        wCaptureHeight = s.h;
        for (int kind : {0, 8, 16, 24}) {
            int bits = kind == 0 ? 8 : kind;
            const std::vector<uint8_t>& map = kind == 0 ? grey : table;
            pTransTable = const_cast<uint8_t*>(map.data());
            const char* what = kind == 0 ? " (the default table)" : kind == 8 ? " (an application's table)" : "";
            dBytesPerRow = uint32_t((s.w * bits + 31) / 32 * 4);
            dImageSize = dBytesPerRow * s.h;
            std::vector<uint8_t> out(dImageSize, 0xA5);
            void (*convert)(uint8_t*) = bits == 8 ? ConvertTo8Bit : bits == 16 ? ConvertTo16Bit : ConvertTo24Bit;
            convert(out.data());
            if (out != expected(bits, staging, map)) {
                std::fprintf(stderr, "FAIL: the %dx%d %d-bit frame%s differs from the expected conversion\n", s.w, s.h,
                             bits, what);
                ++failures;
                continue;
            }
            // The same traffic: staging bytes read plus frame bytes written, as one copy.
            size_t traffic = staging.size() + out.size(), copyBytes = traffic / 2;
            std::vector<uint8_t> src(copyBytes, 0x55), copy(copyBytes);
            double ours, peer;
            bench::interleaved([&] { convert(out.data()); },
                               [&] { libraryMemcpy(copy.data(), src.data(), copyBytes); }, ours, peer, 21, 0.005);
            std::printf("RESULT convert %dx%d to %d bits%s: ours %.3f ms, memcpy of the same %zu bytes read + written "
                        "%.3f ms, ahead %.2f\n",
                        s.w, s.h, bits, what, ours * 1e3, traffic, peer * 1e3, peer / ours);
        }
    }
    if (failures) {
        std::fprintf(stderr, "FAIL: %d converters did not produce their frames; their figures are left out\n",
                     failures);
        return 1;
    }
    return 0;
}
