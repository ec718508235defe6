// A movie's screen: the mode chosen for its depth, the drawing fields of its stream record, and
// frames drawn from memory (rows bottom-up and top-down) and from the movie file, read back from
// video memory at the place the placement gives, in the screen's pixel format.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "display/raster.h"
#include "display/vgaregs.h"
#include "display/video.h"
#include "fakebios.h"
#include "quorvel/quorvel.h"

namespace {

class Draw : public ::testing::Test {
protected:
    void SetUp() override {
        resetDisplayState();
        m = &pc::boot("clock=fast adapter=none");
        bios = std::make_unique<FakeBios>(*m);
        handle = MovieHandle{};
        handle.videoStream.pFormat = &format;
        handle.videoStream.dRowDirection = -1;
    }
    void TearDown() override {
        bios.reset();
        pc::powerOff();
        resetDisplayState();
    }
    // A VESA BIOS offering the given modes (number, x, y, depth), 64 KiB windows.
    void offer(std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint8_t>> modes) {
        for (auto [n, x, y, bits] : modes) {
            bios->modes.push_back(n);
            bios->info.push_back({n, modeInfo(x, y, bits == 15 ? 16 : bits, bits > 8 ? 6 : 4, 5, bits == 16 ? 6 : 5, 5)});
        }
    }
    void movie(int32_t w, int32_t h, uint16_t bits) {
        format = BITMAPINFOHEADER{};
        format.biSize = 40;
        format.biWidth = w;
        format.biHeight = h;
        format.biBitCount = bits;
        handle.videoStream.dPictureWidth = uint32_t(w);
    }
    VideoStream& v() { return handle.videoStream; }

    pc::Machine* m = nullptr;
    std::unique_ptr<FakeBios> bios;
    BITMAPINFOHEADER format{};
    MovieHandle handle{};
};

TEST_F(Draw, PlainVgaGetsMode13hAndTheColourCube) {
    bios->vbe = false;
    movie(160, 120, 8);
    ASSERT_EQ(SetVideoEnvironment(640, 480, 8, &v()), 1);
    EXPECT_EQ(wVgaType, 0);
    EXPECT_EQ(bios->biosMode, 0x13);
    EXPECT_EQ(mibInfo.XResolution, 320);
    EXPECT_EQ(mibInfo.YResolution, 200);
    EXPECT_EQ(mibInfo.BytesPerScanLine, 320);
    EXPECT_EQ(int16_t(v().wXPos), 80);
    EXPECT_EQ(int16_t(v().wYPos), 40);
    EXPECT_EQ(v().bScreenBytes, 1);
    EXPECT_EQ(v().pRasterFunc, Raster8to8);
    EXPECT_EQ(v().wRowBytes, 160);
    // Cube entry i: red (i & 60h) >> 1, green (i & 1Ch) << 1, blue (i & 3) << 4.
    EXPECT_EQ(bios->dac[127 * 3], 0x30);
    EXPECT_EQ(bios->dac[127 * 3 + 1], 0x38);
    EXPECT_EQ(bios->dac[127 * 3 + 2], 0x30);
    EXPECT_EQ(bios->dac[0x25 * 3], 0x10);
    EXPECT_EQ(bios->dac[0x25 * 3 + 1], 0x08);
    EXPECT_EQ(bios->dac[0x25 * 3 + 2], 0x10);
    EXPECT_EQ(bios->dac[128 * 3], 0);   // beyond the cube: untouched
}

TEST_F(Draw, NoAdapter) {
    bios->vbe = false;
    bios->dccAnswer = 0x00;
    movie(160, 120, 8);
    EXPECT_EQ(SetVideoEnvironment(640, 480, 8, &v()), 0);
    EXPECT_EQ(wVgaType, -1);
}

TEST_F(Draw, PlacementAndRowSize) {
    struct Case {
        uint16_t screenX, screenY;
        int32_t w, h;
        uint16_t bits;
        int16_t x, y;
        uint16_t rowBytes;
    } cases[] = {
        {640, 480, 320, 240, 8, 160, 100, 320},  {640, 400, 320, 240, 8, 160, 80, 320},
        {320, 200, 320, 240, 8, 0, -20, 320},    {800, 600, 320, 240, 8, 160, 100, 320},
        {640, 480, 324, 240, 8, 156, 100, 324},  {640, 480, 160, 120, 16, 240, 160, 320},
        {640, 480, 720, 480, 8, -40, -20, 720},  {320, 200, 324, 100, 8, -4, 50, 324},
        {640, 400, 644, 100, 8, -4, 150, 644},   {640, 480, 100, 50, 24, 268, 195, 300},
    };
    for (auto& c : cases) {
        resetDisplayState();
        bios->modes.clear();
        bios->info.clear();
        offer({{0x101, c.screenX, c.screenY, uint8_t(c.bits)}});
        movie(c.w, c.h, c.bits);
        ASSERT_EQ(SetVideoEnvironment(640, 480, c.bits, &v()), 1);
        EXPECT_EQ(int16_t(v().wXPos), c.x) << c.screenX << "x" << c.screenY << " movie " << c.w << "x" << c.h;
        EXPECT_EQ(int16_t(v().wYPos), c.y) << c.screenX << "x" << c.screenY << " movie " << c.w << "x" << c.h;
        EXPECT_EQ(v().wRowBytes, c.rowBytes);
        EXPECT_EQ(v().bScreenBytes, (c.bits + 7) / 8);
    }
}

TEST_F(Draw, DepthFallbacksOnVesa) {
    struct Case {
        std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint8_t>> modes;
        uint16_t bits;
        uint16_t mode;      // set (13h through the plain BIOS)
        uint8_t screenBits;
        RasterFunc f;
    } cases[] = {
        {{{0x101, 640, 480, 8}}, 16, 0x101, 8, RasterRGB16toRGB8},
        {{{0x101, 640, 480, 8}, {0x112, 640, 480, 24}}, 16, 0x112, 24, RasterRGB16toRGB24},
        {{{0x110, 640, 480, 15}, {0x111, 640, 480, 16}}, 16, 0x111, 16, RasterRGB16toRGB16},
        {{{0x110, 640, 480, 15}, {0x111, 640, 480, 16}}, 15, 0x110, 15, RasterRGB15toRGB15},
        {{{0x111, 640, 480, 16}, {0x112, 640, 480, 24}}, 15, 0x111, 16, RasterRGB15toRGB16},
        {{{0x110, 640, 480, 15}, {0x112, 640, 480, 24}}, 24, 0x112, 24, RasterRGB24toRGB24},
        {{{0x110, 640, 480, 15}, {0x101, 640, 480, 8}}, 24, 0x110, 15, RasterRGB24toRGB15},
        {{{0x111, 640, 480, 16}}, 8, 0x13, 8, Raster8to8},   // 8-bit movies only on 8-bit screens
        {{}, 15, 0x13, 8, RasterRGB15toRGB8},
    };
    for (auto& c : cases) {
        resetDisplayState();
        bios->modes.clear();
        bios->info.clear();
        bios->vesaMode = 3;
        bios->biosMode = 3;
        offer(c.modes);
        if (c.mode == 0x13) bios->acceptSet = false;   // the VESA set refuses BIOS modes here
        movie(320, 240, c.bits);
        ASSERT_EQ(SetVideoEnvironment(640, 480, c.bits, &v()), 1);
        EXPECT_EQ(c.mode == 0x13 ? bios->biosMode : bios->vesaMode, c.mode) << "movie " << c.bits;
        EXPECT_EQ(mibInfo.BitsPerPixel, c.screenBits);
        EXPECT_EQ(v().pRasterFunc, c.f) << "movie " << c.bits;
        bios->acceptSet = true;
    }
}

TEST_F(Draw, CirrusFixedModesAndHiddenDac) {
    bios->cirrusAnswer = 0x0015;
    bios->info = {{0x101, modeInfo(640, 480, 8)}, {0x111, modeInfo(640, 480, 16, 6, 5, 6, 5)},
                  {0x112, modeInfo(640, 480, 24, 6, 8, 8, 8)}};
    struct Case {
        uint16_t bits, mode;
        uint8_t screenBits;
    } cases[] = {{8, 0x101, 8}, {15, 0x111, 15}, {16, 0x111, 16}, {24, 0x112, 24}, {4, 0x111, 16}};
    for (auto& c : cases) {
        resetDisplayState();
        bios->portWrites.clear();
        movie(320, 240, c.bits);
        ASSERT_EQ(SetVideoEnvironment(640, 480, c.bits, &v()), 1);
        EXPECT_EQ(wVgaType, 2);
        EXPECT_EQ(bios->vesaMode, c.mode);
        EXPECT_EQ(mibInfo.BitsPerPixel, c.screenBits);
        // The BIOS describes the mode's one 64 KiB window, so its VESA routine replaces the
        // controller's own.
        EXPECT_EQ(Set64KPageFunc, VesaPage64KRW);
        bool hiddenDac = bios->portWrites == std::vector<std::pair<uint16_t, uint8_t>>{{0x3C6, 0xE0}};
        EXPECT_EQ(hiddenDac, c.bits == 15) << "movie " << c.bits;
    }
    // A mode the BIOS does not describe: the controller's bank register stays in use.
    resetDisplayState();
    bios->info = {};
    movie(320, 240, 16);
    ASSERT_EQ(SetVideoEnvironment(640, 480, 16, &v()), 1);
    EXPECT_EQ(Set64KPageFunc, CLSet64KPage);
    // A controller whose memory lacks the mode (bit 0 of its attributes clear): the mode is not
    // set, whatever the set call would answer, and the best listed mode that fits is.
    resetDisplayState();
    ModeInfoBlock lacking = modeInfo(640, 480, 8);
    lacking.ModeAttributes &= uint16_t(~1u);
    bios->info = {{0x101, lacking}, {0x100, modeInfo(640, 400, 8)}};
    bios->modes = {0x101, 0x100};
    bios->vesaMode = 3;
    movie(320, 240, 8);
    ASSERT_EQ(SetVideoEnvironment(640, 480, 8, &v()), 1);
    EXPECT_EQ(bios->vesaMode, 0x100);
    EXPECT_EQ(mibInfo.YResolution, 400);
    EXPECT_EQ(int16_t(v().wYPos), 80);
}

// Frames of pure colours whose screen values are known in every format: each picture row y
// holds colour (y / 4) % 5 of white, red, green, blue, black, so that rows (and their order)
// are told apart.
constexpr uint8_t kRgb[5][3] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
std::vector<uint8_t> sourcePixel(int colour, uint16_t bits) {
    const uint8_t* c = kRgb[colour];
    uint16_t w;
    switch (bits) {
    case 24: return {c[2], c[1], c[0]};
    case 15: w = uint16_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3); return {uint8_t(w), uint8_t(w >> 8)};
    case 16: w = uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3); return {uint8_t(w), uint8_t(w >> 8)};
    default: return {uint8_t(colour)};
    }
}
std::vector<uint8_t> screenPixel(int colour, uint16_t screenBits, uint16_t movieBits) {
    static const std::vector<uint8_t> k8[5] = {{0x7F}, {0x60}, {0x1C}, {0x03}, {0x00}};
    static const std::vector<uint8_t> k15[5] = {{0xFF, 0x7F}, {0x00, 0x7C}, {0xE0, 0x03}, {0x1F, 0x00}, {0, 0}};
    static const std::vector<uint8_t> k16from15[5] = {{0xDF, 0xFF}, {0x00, 0xF8}, {0xC0, 0x07}, {0x1F, 0x00}, {0, 0}};
    static const std::vector<uint8_t> k16[5] = {{0xFF, 0xFF}, {0x00, 0xF8}, {0xE0, 0x07}, {0x1F, 0x00}, {0, 0}};
    static const std::vector<uint8_t> k24from15[5] = {{0xF8, 0xF8, 0xF8}, {0, 0, 0xF8}, {0, 0xF8, 0}, {0xF8, 0, 0}, {0, 0, 0}};
    static const std::vector<uint8_t> k24from16[5] = {{0xF8, 0xFC, 0xF8}, {0, 0, 0xF8}, {0, 0xFC, 0}, {0xF8, 0, 0}, {0, 0, 0}};
    static const std::vector<uint8_t> k24[5] = {{0xFF, 0xFF, 0xFF}, {0, 0, 0xFF}, {0, 0xFF, 0}, {0xFF, 0, 0}, {0, 0, 0}};
    if (movieBits == 8) return {uint8_t(colour)};
    switch (screenBits) {
    case 15: return k15[colour];
    case 16: return movieBits == 15 ? k16from15[colour] : k16[colour];
    case 24: return movieBits == 15 ? k24from15[colour] : movieBits == 16 ? k24from16[colour] : k24[colour];
    default: return k8[colour];
    }
}

// Every movie depth on every screen depth the choice allows, drawn from memory both row
// orders and from the file, checked pixel by pixel in video memory (banks laid end to end).
TEST_F(Draw, FramesAppearWherePlacedInTheScreensFormat) {
    struct Pair {
        uint16_t movie;
        uint8_t screen;
    } pairs[] = {{8, 8}, {15, 15}, {15, 16}, {15, 24}, {15, 8}, {16, 16}, {16, 15}, {16, 24}, {16, 8},
                 {24, 24}, {24, 16}, {24, 15}, {24, 8}};
    const int32_t w = 320, h = 240;
    std::string path = ::testing::TempDir() + "draw_" + std::to_string(::getpid()) + ".raw";
    for (auto& p : pairs) {
        for (int way = 0; way < 3; ++way) {   // bottom-up, top-down, from the file
            resetDisplayState();
            bios->modes.clear();
            bios->info.clear();
            offer({{0x101, 640, 480, p.screen}});
            movie(w, h, p.movie);
            ASSERT_EQ(SetVideoEnvironment(640, 480, p.movie, &v()), 1);
            ASSERT_EQ(mibInfo.BitsPerPixel, p.screen);
            v().dRowDirection = way == 1 ? 1 : -1;
            std::vector<uint8_t> frame;
            for (int row = 0; row < h; ++row) {
                int pictureRow = v().dRowDirection == -1 ? h - 1 - row : row;
                auto px = sourcePixel((pictureRow / 4) % 5, p.movie);
                for (int x = 0; x < w; ++x) frame.insert(frame.end(), px.begin(), px.end());
            }
            ASSERT_EQ(frame.size(), size_t(v().wRowBytes) * h);
            std::fill(bios->vram.begin(), bios->vram.end(), 0xEE);
            if (way < 2) {
                DisplayBitmap(&handle.videoStream, frame.data());
            } else {
                std::FILE* f = std::fopen(path.c_str(), "w+b");
                ASSERT_NE(f, nullptr);
                std::fwrite(frame.data(), 1, frame.size(), f);
                std::rewind(f);
                handle.pFile = f;
                DisplayHugeBitmap(&handle.videoStream, handle.pFile);
                std::fclose(f);
                handle.pFile = nullptr;
            }
            const uint32_t bpp = v().bScreenBytes, pitch = mibInfo.BytesPerScanLine;
            const uint32_t x0 = v().wXPos, y0 = v().wYPos;
            ASSERT_EQ(x0, 160u);
            ASSERT_EQ(y0, 100u);
            int bad = 0;
            for (uint32_t y = 0; y < uint32_t(h) && bad < 5; ++y) {
                auto want = screenPixel((y / 4) % 5, p.screen, p.movie);
                for (uint32_t x = 0; x < uint32_t(w) && bad < 5; x += 7) {
                    uint32_t a = (y0 + y) * pitch + (x0 + x) * bpp;
                    std::vector<uint8_t> got(bios->vram.begin() + a, bios->vram.begin() + a + bpp);
                    if (got != want) {
                        ++bad;
                        ADD_FAILURE() << "movie " << p.movie << " on " << int(p.screen) << " way " << way << " at " << x
                                      << "," << y;
                    }
                }
            }
            // Nothing outside the picture: the screen bytes just left of and after it.
            EXPECT_EQ(bios->vram[y0 * pitch + x0 * bpp - 1], 0xEE);
            EXPECT_EQ(bios->vram[(y0 + h - 1) * pitch + (x0 + w) * bpp], 0xEE);
            EXPECT_EQ(bios->vram[(y0 + h) * pitch + x0 * bpp], 0xEE);
        }
    }
    std::filesystem::remove(path);
}

TEST_F(Draw, RowsMapTheirBanks) {
    // 320x240 RGB15 on a 640x480 RGB15 screen: picture row 2 starts at 130,880 (bank 1, FF40h);
    // 96 pixels go there, then bank 2 is mapped for the other 224.
    offer({{0x110, 640, 480, 15}});
    movie(320, 240, 15);
    ASSERT_EQ(SetVideoEnvironment(640, 480, 15, &v()), 1);
    ASSERT_EQ(mibInfo.BytesPerScanLine, 1280);
    std::vector<uint8_t> frame(size_t(v().wRowBytes) * 240, 0x11);
    std::fill(bios->vram.begin(), bios->vram.end(), 0xEE);
    bios->calls.clear();
    DisplayBitmap(&handle.videoStream, frame.data());
    auto calls = bios->windowCalls();
    ASSERT_GE(calls.size(), 3u);
    // Row 0 at 128,200 (bank 1), row 2 crosses into bank 2.
    EXPECT_EQ(calls[0], (std::pair<int, int>{0, 1}));
    EXPECT_EQ(calls[1], (std::pair<int, int>{0, 2}));
    EXPECT_EQ(bios->vram[130880 - 1], 0xEE);
    EXPECT_EQ(bios->vram[130880], 0x11);
    EXPECT_EQ(bios->vram[130880 + 639], 0x11);
    EXPECT_EQ(bios->vram[130880 + 640], 0xEE);
    // Every bank change is to the next bank: consecutive lines mostly share one.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].second, calls[i - 1].second + 1);
}

} // namespace
