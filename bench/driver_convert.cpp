// The capture driver's converters, from the staging buffer of RGB 5-5-5 pixels to the
// application's 8-, 16- and 24-bit frames, against memcpy of the same output bytes, at 320 x 240
// and 640 x 480. The driver converts a whole frame inside its interrupt handler while streaming.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bestof.h"
#include "driver/format.h"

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
            bench::bestOf([&] { convert(out.data()); }, [&] { std::memcpy(copy.data(), src.data(), src.size()); }, ours,
                          peer, 40);
            std::printf("RESULT convert %dx%d to %d bits: ours %.3f ms, memcpy %.3f ms, ahead %.2f\n", s.w, s.h, bits,
                        ours * 1e3, peer * 1e3, peer / ours);
        }
    }
    return 0;
}
