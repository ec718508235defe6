// The raster converters against memcpy of the same memory traffic: a 640 x 480 frame, line by
// line, into the A000h window, each line at the window offset its screen address gives (so
// lines cross bank boundaries as on a real screen). The copy moves, for every line, half of the
// bytes the converter reads and writes together (its source pixels and its screen bytes), from
// the same frame into the window at the same kind of places; for a straight copy that is the
// line itself. Goal: straight copies reach 70 % of memcpy's speed, converting routines 50 %. For
// reference each row also gives the speed against a copy of the output bytes alone, which
// charges a converter that reads more than it writes for traffic the copy never does, and one
// that writes more for traffic it does not do.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bestof.h"
#include "display/raster.h"
#include "display/video.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// The library's memcpy, called through a pointer the compiler cannot see through: a copy of a
// length it knows would otherwise be expanded in place, which is not what the peer stands for.
void* (*volatile libraryMemcpy)(void*, const void*, size_t) = std::memcpy;

struct Converter {
    const char* name;
    RasterFunc f;
    int in, out;
    bool straight;
};
const Converter kConverters[] = {
    {"Raster8to8", Raster8to8, 1, 1, true},
    {"RasterRGB15toRGB15", RasterRGB15toRGB15, 2, 2, true},
    {"RasterRGB16toRGB16", RasterRGB16toRGB16, 2, 2, true},
    {"RasterRGB24toRGB24", RasterRGB24toRGB24, 3, 3, true},
    {"RasterRGB15toRGB16", RasterRGB15toRGB16, 2, 2, false},
    {"RasterRGB15toRGB24", RasterRGB15toRGB24, 2, 3, false},
    {"RasterRGB15toRGB8", RasterRGB15toRGB8, 2, 1, false},
    {"RasterRGB16toRGB15", RasterRGB16toRGB15, 2, 2, false},
    {"RasterRGB16toRGB24", RasterRGB16toRGB24, 2, 3, false},
    {"RasterRGB16toRGB8", RasterRGB16toRGB8, 2, 1, false},
    {"RasterRGB24toRGB16", RasterRGB24toRGB16, 3, 2, false},
    {"RasterRGB24toRGB15", RasterRGB24toRGB15, 3, 2, false},
    {"RasterRGB24toRGB8", RasterRGB24toRGB8, 3, 1, false},
    {"RasterPal8toRGB15", RasterPal8toRGB15, 1, 2, false},
    {"RasterPal8toRGB24", RasterPal8toRGB24, 1, 3, false},
};

} // namespace

int main() {
    pc::boot("clock=fast adapter=none");
    Set64KPageFunc = VesaPageNOP;
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 2654435761u >> 13);
    static uint16_t words[256];
    static uint8_t rgb[256 * 3];
    for (int i = 0; i < 256; ++i) words[i] = uint16_t(i * 129);
    for (int i = 0; i < 768; ++i) rgb[i] = uint8_t(i);
    uint8_t* window = pc::farToHost(pc::FarPtr(0xA000, 0), 0x10000, true);

    bool allMet = true;
    for (const Converter& c : kConverters) {
        const void* table = c.f == RasterPal8toRGB15 ? static_cast<const void*>(words)
                          : c.f == RasterPal8toRGB24 ? static_cast<const void*>(rgb) : nullptr;
        uint32_t line = kWidth * c.out;
        auto ours = [&] {
            for (int y = 0; y < kHeight; ++y) {
                uint32_t address = uint32_t(y) * line;
                Set64KPage(uint16_t(address >> 16));
                c.f(frame.data() + size_t(y) * kWidth * c.in, pc::FarPtr(0xA000, uint16_t(address)), kWidth, table);
            }
        };
        // A copy of 'bytes' per line, lines laid out as the screen lays out lines of that length.
        auto copyOf = [&](uint32_t bytes) {
            return [&, bytes] {
                for (int y = 0; y < kHeight; ++y) {
                    uint32_t address = uint32_t(y) * bytes;
                    Set64KPage(uint16_t(address >> 16));
                    uint16_t off = uint16_t(address);
                    uint32_t first = std::min<uint32_t>(bytes, 0x10000 - off);
                    const uint8_t* src = frame.data() + size_t(y) * kWidth * c.in;
                    libraryMemcpy(window + off, src, first);
                    if (first < bytes) libraryMemcpy(window, src + first, bytes - first);
                }
            };
        };
        uint32_t traffic = kWidth * (c.in + c.out) / 2;
        auto peer = copyOf(traffic), output = copyOf(line);
        double tOurs, tPeer, tOurs2, tOutput;
        bench::bestOf(ours, peer, tOurs, tPeer, 30);
        bench::bestOf(ours, output, tOurs2, tOutput, 30);
        double frameBytes = double(line) * kHeight;
        double gOurs = frameBytes / tOurs / 1e9, ahead = tPeer / tOurs, aheadOutput = tOutput / tOurs2;
        double goal = c.straight ? 0.70 : 0.50;
        bool met = ahead >= goal;
        allMet = allMet && met;
        std::printf("%-20s %6.2f GB/s written  %5.1f %% of a copy of the same traffic (goal %.0f %%%s), %5.1f %% of a copy "
                    "of the output\n",
                    c.name, gOurs, 100 * ahead, 100 * goal, met ? "" : ", MISSED", 100 * aheadOutput);
        std::printf("RESULT %s 640x480 frame: ours %.1f us, memcpy of the same %u bytes read + written a line %.1f us, "
                    "ahead %.2f\n",
                    c.name, tOurs * 1e6, 2 * traffic, tPeer * 1e6, ahead);
    }
    // DisplayBitmap of a bottom-up 640 x 480 RGB15 frame on a 640 x 480 RGB15 screen (every bank
    // change through the bank cache, every row clipped to the screen), against the library's
    // memcpy of the frame's rows to the same places, bottom row first, through the same bank
    // routine.
    {
        BITMAPINFOHEADER bi{};
        bi.biWidth = kWidth;
        bi.biHeight = kHeight;
        bi.biBitCount = 15;
        MovieHandle handle{};
        handle.videoStream.pFormat = &bi;
        handle.videoStream.pRasterFunc = RasterRGB15toRGB15;
        handle.videoStream.bScreenBytes = 2;
        handle.videoStream.dRowDirection = -1;
        handle.videoStream.wRowBytes = kWidth * 2;
        handle.videoStream.dPictureWidth = kWidth;
        mibInfo.BytesPerScanLine = kWidth * 2;
        mibInfo.XResolution = kWidth;   // the screen the picture is clipped to
        mibInfo.YResolution = kHeight;
        uint32_t line = kWidth * 2;
        auto ours = [&] { DisplayBitmap(&handle.videoStream, frame.data()); };
        auto peer = [&] {
            for (int y = 0; y < kHeight; ++y) {
                uint32_t address = uint32_t(y) * line;
                Set64KPage(uint16_t(address >> 16));
                uint16_t off = uint16_t(address);
                uint32_t first = std::min<uint32_t>(line, 0x10000 - off);
                const uint8_t* src = frame.data() + size_t(kHeight - 1 - y) * line;
                libraryMemcpy(window + off, src, first);
                if (first < line) libraryMemcpy(window, src + first, line - first);
            }
        };
        double tOurs, tPeer;
        bench::bestOf(ours, peer, tOurs, tPeer, 30);
        std::printf("RESULT DisplayBitmap 640x480 RGB15 frame: ours %.1f us, memcpy %.1f us, ahead %.2f\n",
                    tOurs * 1e6, tPeer * 1e6, tPeer / tOurs);
    }
    pc::powerOff();
    return allMet ? 0 : 1;
}
