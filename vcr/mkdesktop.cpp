// Build tool: writes the player's background picture, a 640 x 480 8-bit Windows bitmap that
// draws with palette entries 240-255 only, so that it shows the same on 8-bit screens (where
// only those entries reach the DAC) as on 15-, 16- and 24-bit ones.
//
// The picture: a night sky from deep blue at the top to violet at line 439, ordered-dithered
// between sixteen shades, with a thin frame and a scatter of stars; below it, in the 40 lines
// that the movie never covers, a strip of film with its sprocket holes.
//
//   mkdesktop OUT.bmp
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480, kSkyLines = 440;
constexpr int kFirst = 240;   // the picture's first palette entry

// Palette entries, from kFirst on.
constexpr int kShades = 10;                        // 240-249: the sky, top to bottom
constexpr int kFilm = 250, kFilmEdge = 251, kHole = 252, kAmber = 253, kFrame = 254, kStar = 255;
constexpr uint8_t kPalette[16][3] = {              // red, green, blue
    {0x08, 0x0C, 0x28}, {0x0C, 0x10, 0x30}, {0x10, 0x13, 0x38}, {0x15, 0x15, 0x3F}, {0x1B, 0x17, 0x45},
    {0x21, 0x18, 0x4A}, {0x28, 0x19, 0x4E}, {0x2F, 0x1A, 0x51}, {0x36, 0x1B, 0x53}, {0x3D, 0x1C, 0x55},
    {0x12, 0x11, 0x10}, {0x2C, 0x29, 0x26}, {0xC8, 0xC4, 0xB8}, {0xE0, 0xA0, 0x30}, {0x50, 0x5C, 0xA0},
    {0xF0, 0xF0, 0xFF},
};

constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A small integer hash, for the stars' places.
uint32_t mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

uint8_t sky(int x, int y) {
    // Sixteenths of a shade down the sky; the dither picks the lower or the upper shade.
    int pos = y * (kShades - 1) * 16 / (kSkyLines - 1);
    int shade = pos / 16, frac = pos % 16;
    if (frac > kBayer[y & 3][x & 3] && shade < kShades - 1) ++shade;
    uint8_t index = uint8_t(kFirst + shade);
    // Stars thin out towards the horizon; a few are amber.
    uint32_t h = mix(uint32_t(y) * 7919u + uint32_t(x));
    if (h % 1000u < uint32_t(6 - 5 * y / kSkyLines)) index = uint8_t(h & 0x100 ? kAmber : kStar);
    // The frame, 8 pixels in from the edges.
    bool onFrameRow = (y == 8 || y == kSkyLines - 9) && x >= 8 && x <= kWidth - 9;
    bool onFrameColumn = (x == 8 || x == kWidth - 9) && y >= 8 && y <= kSkyLines - 9;
    if (onFrameRow || onFrameColumn) index = kFrame;
    return index;
}

uint8_t film(int x, int y) {
    int row = y - kSkyLines;   // 0-39
    if (row < 2 || row >= 38) return kFilmEdge;
    // Two rows of sprocket holes, 12 x 7 with clipped corners, every 24 pixels.
    int hx = (x + 6) % 24;
    for (int top : {6, 27}) {
        int hy = row - top;
        if (hx < 12 && hy >= 0 && hy < 7) {
            bool corner = (hx == 0 || hx == 11) && (hy == 0 || hy == 6);
            return corner ? uint8_t(kFilmEdge) : uint8_t(kHole);
        }
    }
    // Between the holes, a thin amber line marks the frames.
    if (row >= 18 && row <= 21 && x % 96 == 48) return kAmber;
    return kFilm;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkdesktop OUT.bmp\n");
        return 2;
    }
    constexpr uint32_t kOffBits = 14 + 40 + 256 * 4;
    constexpr uint32_t kImageBytes = uint32_t(kWidth) * kHeight;
    std::vector<uint8_t> b;
    // File header.
    put16(b, 0x4D42);   // "BM"
    put32(b, kOffBits + kImageBytes);
    put32(b, 0);
    put32(b, kOffBits);
    // Info header: 8 bits a pixel, uncompressed, bottom row first.
    put32(b, 40);
    put32(b, kWidth);
    put32(b, kHeight);
    put16(b, 1);
    put16(b, 8);
    put32(b, 0);
    put32(b, kImageBytes);
    put32(b, 2835);   // 72 dots an inch
    put32(b, 2835);
    put32(b, 256);
    put32(b, 16);
    // Palette: blue, green, red, 0; entries below 240 are black and unused.
    for (int i = 0; i < 256; ++i) {
        const uint8_t* c = i >= kFirst ? kPalette[i - kFirst] : nullptr;
        b.push_back(c ? c[2] : 0);
        b.push_back(c ? c[1] : 0);
        b.push_back(c ? c[0] : 0);
        b.push_back(0);
    }
    for (int y = kHeight - 1; y >= 0; --y)
        for (int x = 0; x < kWidth; ++x) b.push_back(y < kSkyLines ? sky(x, y) : film(x, y));

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
