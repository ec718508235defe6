// The choice of screen on the emulated adapter of each profile: the adapter class, the mode the
// BIOS's list order yields, the depth fallbacks, the Cirrus Logic fixed modes with the hidden
// DAC, and the placement and row size of the picture.
#include <gtest/gtest.h>

#include "display/raster.h"
#include "display/vgaregs.h"
#include "display/video.h"
#include "tests/display/adapter_fixture.h"

using namespace adaptertest;

namespace {

TEST(AdapterModes, AdapterClassOfEachProfile) {
    struct Case {
        const char* options;
        int16_t flag, expected;
    } cases[] = {
        {"adapter=vga", -1, 0},   {"adapter=vesa", -1, 1}, {"adapter=cirrus", -1, 2},
        {"adapter=cirrus", 1, 1}, {"adapter=none", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " flag " + std::to_string(c.flag));
        bootAdapter(c.options);
        EXPECT_EQ(QuerySupport(c.flag), c.expected);
        EXPECT_EQ(wVgaType, c.expected);
        shutDown();
    }
    // No adapter: the display cannot be set up.
    bootAdapter("adapter=none");
    Movie movie(160, 120, 8);
    EXPECT_EQ(SetVideoEnvironment(640, 480, 8, &movie.v()), 0);
    EXPECT_EQ(wVgaType, -1);
    shutDown();
}

TEST(AdapterModes, BestModeFollowsTheListOrder) {
    struct Case {
        const char* options;
        uint16_t width, height, bits;
        int16_t expected;
        uint16_t x, y;   // mibInfo afterwards
    } cases[] = {
        {"vesa.modes=640x400x8,640x480x8,800x600x8", 640, 480, 8, 0x101, 640, 480},
        {"vesa.modes=640x480x8,640x400x8", 640, 480, 8, 0x100, 640, 400},
        {"vesa.modes=800x600x8,640x480x8", 640, 480, 8, 0x101, 640, 480},
        {"vesa.modes=800x600x8", 640, 480, 8, 0x103, 800, 600},
        {"vesa.modes=640x480x16,640x480x15", 640, 480, 15, 0x110, 640, 480},
        {"vesa.modes=640x480x16,640x480x15", 640, 480, 16, 0x111, 640, 480},
        {"vesa.modes=640x480x16", 640, 480, 8, -1, 0, 0},
        // 300 KiB of 640x480 does not fit in 256 KiB: the hardware lacks the mode.
        {"vram=256 vesa.modes=640x480x8,640x400x8", 640, 480, 8, 0x100, 640, 400},
        // No bank method serves windows at A000h and B000h.
        {"vesa.window=odd vesa.modes=640x480x8", 640, 480, 8, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " bits " + std::to_string(c.bits));
        bootAdapter(std::string("adapter=vesa ") + c.options);
        ASSERT_EQ(QuerySupport(-1), 1);
        EXPECT_EQ(FindBestMode(c.width, c.height, c.bits), c.expected);
        if (c.expected != -1) {
            EXPECT_EQ(mibInfo.XResolution, c.x);
            EXPECT_EQ(mibInfo.YResolution, c.y);
            EXPECT_EQ(mibInfo.BitsPerPixel, c.bits);
        }
        shutDown();
    }
}

struct Choice {
    const char* options;
    uint16_t movieBits;
    uint16_t mode;           // GetMode() afterwards
    uint8_t screenBits;      // normalised BitsPerPixel
    uint16_t x, y, pitch;    // mibInfo afterwards
    RasterFunc raster;
    BankFunc bank;           // null: not checked
    uint16_t granules;
};

TEST(AdapterModes, ScreenChosenForEachMovieDepthOnEachProfile) {
    const Choice cases[] = {
        // Plain VGA: mode 13h whatever the movie.
        {"adapter=vga", 8, 0x13, 8, 320, 200, 320, Raster8to8, VesaPageNOP, 0},
        {"adapter=vga", 16, 0x13, 8, 320, 200, 320, RasterRGB16toRGB8, VesaPageNOP, 0},
        {"adapter=vga", 24, 0x13, 8, 320, 200, 320, RasterRGB24toRGB8, VesaPageNOP, 0},
        // VESA, the typical list: each depth finds its own 640x480 mode.
        {"adapter=vesa", 8, 0x101, 8, 640, 480, 640, Raster8to8, VesaPage64KRW, 1},
        {"adapter=vesa", 15, 0x110, 15, 640, 480, 1280, RasterRGB15toRGB15, VesaPage64KRW, 1},
        {"adapter=vesa", 16, 0x111, 16, 640, 480, 1280, RasterRGB16toRGB16, VesaPage64KRW, 1},
        {"adapter=vesa", 24, 0x112, 24, 640, 480, 1920, RasterRGB24toRGB24, VesaPage64KRW, 1},
        {"adapter=vesa vesa.window=64r64w", 4, 0x101, 8, 640, 480, 640, Raster8to8, VesaPage64KR64KW, 1},
        {"adapter=vesa vesa.window=32x2", 16, 0x111, 16, 640, 480, 1280, RasterRGB16toRGB16, VesaPage32KRW32KRW, 2},
        // Fallbacks in the order of the movie's depth.
        {"adapter=vesa vesa.modes=640x480x8", 16, 0x101, 8, 640, 480, 640, RasterRGB16toRGB8, VesaPage64KRW, 1},
        {"adapter=vesa vesa.modes=640x480x24,640x480x15", 16, 0x110, 15, 640, 480, 1280, RasterRGB16toRGB15,
         VesaPage64KRW, 1},
        {"adapter=vesa vesa.modes=640x480x8,640x480x24", 15, 0x112, 24, 640, 480, 1920, RasterRGB15toRGB24,
         VesaPage64KRW, 1},
        {"adapter=vesa vesa.modes=640x480x15,640x480x16", 24, 0x111, 16, 640, 480, 1280, RasterRGB24toRGB16,
         VesaPage64KRW, 1},
        {"adapter=vesa vesa.modes=640x480x16", 8, 0x13, 8, 320, 200, 320, Raster8to8, nullptr, 0},
        // 512 KiB holds no 640x480 direct-colour mode: the 16-bit movie gets the 8-bit one.
        {"adapter=vesa vram=512", 16, 0x101, 8, 640, 480, 640, RasterRGB16toRGB8, VesaPage64KRW, 1},
        // Nothing usable at any depth: mode 13h. The bank routine stays whatever the last
        // mode looked at left (null: not checked); one bank holds the whole screen.
        {"adapter=vesa vesa.modes=1024x768x24", 15, 0x13, 8, 320, 200, 320, RasterRGB15toRGB8, nullptr, 0},
        {"adapter=vesa vesa.window=odd", 16, 0x13, 8, 320, 200, 320, RasterRGB16toRGB8, nullptr, 0},
        // Cirrus Logic: the fixed modes, banks through the BIOS's window with 4 KiB granules.
        {"adapter=cirrus", 8, 0x101, 8, 640, 480, 640, Raster8to8, VesaPage64KRW, 16},
        {"adapter=cirrus", 15, 0x111, 15, 640, 480, 1280, RasterRGB15toRGB15, VesaPage64KRW, 16},
        {"adapter=cirrus", 16, 0x111, 16, 640, 480, 1280, RasterRGB16toRGB16, VesaPage64KRW, 16},
        {"adapter=cirrus", 24, 0x112, 24, 640, 480, 1920, RasterRGB24toRGB24, VesaPage64KRW, 16},
        {"adapter=cirrus", 4, 0x111, 16, 640, 480, 1280, Raster8to8, VesaPage64KRW, 16},
        // Too little memory for the controller's own mode: the listed mode that fits, as on
        // a VESA BIOS (640x480 in 256 colours needs 300 KiB, in 16 bits 600 KiB).
        {"adapter=cirrus vram=256", 8, 0x100, 8, 640, 400, 640, Raster8to8, VesaPage64KRW, 16},
        {"adapter=cirrus vram=256", 16, 0x100, 8, 640, 400, 640, RasterRGB16toRGB8, VesaPage64KRW, 16},
        {"adapter=cirrus vram=512", 8, 0x101, 8, 640, 480, 640, Raster8to8, VesaPage64KRW, 16},
        {"adapter=cirrus vram=512", 15, 0x101, 8, 640, 480, 640, RasterRGB15toRGB8, VesaPage64KRW, 16},
    };
    for (const Choice& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " movie " + std::to_string(c.movieBits));
        pc::VideoAdapter* a = bootAdapter(c.options);
        ASSERT_NE(a, nullptr);
        Movie movie(320, 240, c.movieBits);
        ASSERT_EQ(SetVideoEnvironment(640, 480, c.movieBits, &movie.v()), 1);
        EXPECT_EQ(GetMode(), c.mode);
        EXPECT_EQ(mibInfo.BitsPerPixel, c.screenBits);
        EXPECT_EQ(mibInfo.XResolution, c.x);
        EXPECT_EQ(mibInfo.YResolution, c.y);
        EXPECT_EQ(mibInfo.BytesPerScanLine, c.pitch);
        EXPECT_EQ(movie.v().pRasterFunc, c.raster);
        EXPECT_EQ(movie.v().bScreenBytes, (c.screenBits + 7) / 8);
        if (c.bank != nullptr) {
            EXPECT_EQ(Set64KPageFunc, c.bank);
            EXPECT_EQ(wAddForNext64KPage, c.granules);
        }
        // The adapter shows the mode: its picture has the mode's size.
        pc::Picture p;
        a->render(p);
        EXPECT_EQ(p.width, c.x);
        EXPECT_EQ(p.height, c.y);
        if (c.screenBits == 8) {
            // DAC registers 0-127 hold the 4 x 8 x 4 cube the direct-colour converters index.
            const uint8_t top[3] = {0x30, 0x38, 0x30}, red[3] = {0x30, 0, 0}, mid[3] = {0x10, 0x08, 0x10};
            EXPECT_TRUE(std::equal(top, top + 3, &a->dac[127 * 3]));
            EXPECT_TRUE(std::equal(red, red + 3, &a->dac[0x60 * 3]));
            EXPECT_TRUE(std::equal(mid, mid + 3, &a->dac[0x25 * 3]));
        }
        if (std::string(c.options) == "adapter=cirrus" && (c.screenBits == 15 || c.screenBits == 16)) {
            // 5-5-5 through the hidden DAC register for 15-bit movies, 5-6-5 as the mode set leaves it.
            EXPECT_EQ(a->hiddenDac & 0x0F, c.screenBits == 15 ? 0 : 1);
        }
        shutDown();
    }
}

TEST(AdapterModes, CirrusModeTheBiosDoesNotDescribe) {
    // Without 640x480x16 in the BIOS's list the controller's own mode cannot be set: the best
    // listed mode is chosen as on any VESA BIOS, and shown.
    pc::VideoAdapter* a = bootAdapter("adapter=cirrus vesa.modes=800x600x16");
    ASSERT_NE(a, nullptr);
    Movie movie(320, 240, 16);
    ASSERT_EQ(SetVideoEnvironment(640, 480, 16, &movie.v()), 1);
    EXPECT_EQ(wVgaType, 2);
    EXPECT_EQ(GetMode(), 0x114);
    EXPECT_EQ(Set64KPageFunc, VesaPage64KRW);
    EXPECT_EQ(movie.v().pRasterFunc, RasterRGB16toRGB16);
    pc::Picture p;
    a->render(p);
    EXPECT_EQ(p.width, 800);
    EXPECT_EQ(p.height, 600);
    shutDown();
}

TEST(AdapterModes, PlacementAndRowSize) {
    struct Case {
        const char* options;
        int32_t w, h;
        uint16_t bits;
        int16_t x, y;
        uint16_t rowBytes;
    } cases[] = {
        {"adapter=vga", 160, 120, 8, 80, 40, 160},
        {"adapter=vga", 320, 240, 8, 0, -20, 320},
        {"adapter=vesa vesa.modes=640x480x8", 320, 240, 8, 160, 100, 320},
        {"adapter=vesa vesa.modes=640x400x8", 320, 240, 8, 160, 80, 320},
        {"adapter=vesa vesa.modes=800x600x8", 320, 240, 8, 160, 100, 320},
        {"adapter=vesa vesa.modes=640x480x8", 322, 100, 8, 156, 170, 324},
        {"adapter=vesa vesa.modes=640x480x16", 160, 120, 16, 240, 160, 320},
        {"adapter=vesa vesa.modes=640x480x24", 100, 50, 24, 268, 195, 300},
        {"adapter=vesa vesa.modes=640x480x8", 720, 480, 8, -40, -20, 720},
        {"adapter=cirrus", 320, 240, 15, 160, 100, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " movie " + std::to_string(c.w) + "x" + std::to_string(c.h));
        bootAdapter(c.options);
        Movie movie(c.w, c.h, c.bits);
        ASSERT_EQ(SetVideoEnvironment(640, 480, c.bits, &movie.v()), 1);
        EXPECT_EQ(int16_t(movie.v().wXPos), c.x);
        EXPECT_EQ(int16_t(movie.v().wYPos), c.y);
        EXPECT_EQ(movie.v().wRowBytes, c.rowBytes);
        shutDown();
    }
}

} // namespace
