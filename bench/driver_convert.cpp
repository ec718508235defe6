// The capture driver's converters, from the staging buffer of RGB 5-5-5 pixels to the
// application's 8-, 16- and 24-bit frames, against memcpy of the same output bytes, at 320 x 240
// and 640 x 480. The driver converts a whole frame inside its interrupt handler while streaming.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/format.h"

namespace {

double once(auto&& body, int reps) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) body();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / reps;
}
// Best of several alternating runs of both, so that both see the same machine.
void bestOf(auto&& a, auto&& b, double& ta, double& tb) {
    ta = tb = 1e9;
    for (int r = 0; r < 7; ++r) {
        ta = std::min(ta, once(a, 40));
        tb = std::min(tb, once(b, 40));
    }
}

}  // namespace

int main() {
    std::vector<uint8_t> table(32768);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7 >> 5);
    pTransTable = table.data();
    struct Size {
        uint16_t w, h;
    };
    for (Size s : {Size{320, 240}, Size{640, 480}}) {
        std::vector<uint8_t> staging(size_t(s.w) * s.h * 2);
        for (size_t i = 0; i < staging.size(); ++i) staging[i] = uint8_t(i * 131 + (i >> 9));
        pStagingBuffer = staging.data();
        dStagingBytes = uint32_t(staging.size());
        wCaptureWidth = s.w;
        wCaptureHeight = s.h;
        for (int bits : {8, 16, 24}) {
            dBytesPerRow = uint32_t((s.w * bits + 31) / 32 * 4);
            dImageSize = dBytesPerRow * s.h;
            std::vector<uint8_t> out(dImageSize), src(dImageSize, 0x55), copy(dImageSize);
            void (*convert)(uint8_t*) = bits == 8 ? ConvertTo8Bit : bits == 16 ? ConvertTo16Bit : ConvertTo24Bit;
            double ours, peer;
            bestOf([&] { convert(out.data()); }, [&] { std::memcpy(copy.data(), src.data(), src.size()); }, ours, peer);
            std::printf("RESULT convert %dx%d to %d bits: ours %.3f ms, memcpy %.3f ms, ahead %.2f\n", s.w, s.h, bits,
                        ours * 1e3, peer * 1e3, peer / ours);
        }
    }
    return 0;
}
