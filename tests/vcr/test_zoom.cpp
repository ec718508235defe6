// The zoom key's bookkeeping on the emulated adapters: the steps taken for each movie width, the
// magnified screen's size in the screen description, the pan with and without centring, and
// undoing everything.
#include <gtest/gtest.h>

#include "display/video.h"
#include "tests/display/adapter_fixture.h"
#include "vcr/zoom.h"

using namespace adaptertest;

namespace {

// The display start address in bytes, from CRTC 0Ch, 0Dh, 1Bh and the pixel panning.
uint32_t startAddress(const pc::VideoAdapter& a) {
    uint32_t words = uint32_t(a.crtc[0x0C]) << 8 | a.crtc[0x0D] | uint32_t(a.crtc[0x1B] & 1) << 16 |
                     uint32_t(a.crtc[0x1B] & 4) << 15;
    return words * 4 + (a.attr[0x13] & 3);
}

struct Zoomed : ::testing::Test {
    void SetUp() override {
        bZoomLevel = 0;
        bZoomDepth = 1;
    }
    void TearDown() override { shutDown(); }
};

TEST_F(Zoomed, StepsFollowTheMovieWidthAndTheResolutionComesBack) {
    const struct {
        int32_t w, h;
        uint8_t level;
        uint16_t xRes, yRes;
        uint16_t panX, panY;   // the pixel at the top-left corner with centring
    } cases[] = {
        {160, 120, 2, 160, 120, 240, 160},
        {200, 150, 1, 320, 240, 160, 100},
        {320, 240, 1, 320, 240, 160, 100},
        {352, 240, 0, 640, 480, 0, uint16_t(-20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        pc::VideoAdapter* a = bootAdapter("adapter=cirrus");
        ASSERT_NE(a, nullptr);
        Movie movie(c.w, c.h, 15);
        ASSERT_EQ(SetVideoEnvironment(640, 480, 15, &movie.v()), 1);
        ZoomToggle(&movie.handle, true);
        EXPECT_EQ(bZoomLevel, c.level);
        EXPECT_EQ(bZoomDepth, 1 << c.level);
        for (int i = 0; i < c.level; ++i) EXPECT_NE(pZoom[i], nullptr);
        EXPECT_EQ(mibInfo.XResolution, c.xRes);
        EXPECT_EQ(mibInfo.YResolution, c.yRes);
        EXPECT_EQ(startAddress(*a), (uint32_t(c.panY) * 1280 + uint32_t(c.panX) * 2) & 0xFFFFF);

        ZoomToggle(&movie.handle, true);
        if (c.level > 0) {   // undone: the normal screen, at the top-left
            EXPECT_EQ(bZoomLevel, 0);
            EXPECT_EQ(bZoomDepth, 1);
            EXPECT_EQ(startAddress(*a), 0u);
        }
        EXPECT_EQ(mibInfo.XResolution, 640);
        EXPECT_EQ(mibInfo.YResolution, 480);
        ZoomFullyOut();
        EXPECT_EQ(startAddress(*a), 0u);
        shutDown();
    }
}

// Without centring (the recorder's way) the picture's corner goes to the display's corner.
TEST_F(Zoomed, WithoutCentringThePictureCornerIsTheDisplayCorner) {
    pc::VideoAdapter* a = bootAdapter("adapter=cirrus");
    ASSERT_NE(a, nullptr);
    Movie movie(200, 150, 15);
    ASSERT_EQ(SetVideoEnvironment(640, 480, 15, &movie.v()), 1);
    ZoomToggle(&movie.handle, false);
    EXPECT_EQ(bZoomLevel, 1);
    EXPECT_EQ(startAddress(*a), uint32_t(movie.v().wYPos) * 1280 + uint32_t(movie.v().wXPos) * 2);
    ZoomFullyOut();
}

TEST_F(Zoomed, NothingButOnCirrusLogicAdapters) {
    pc::VideoAdapter* a = bootAdapter("adapter=vesa");
    ASSERT_NE(a, nullptr);
    Movie movie(160, 120, 15);
    ASSERT_EQ(SetVideoEnvironment(640, 480, 15, &movie.v()), 1);
    const auto crtc = a->crtc;
    ZoomToggle(&movie.handle, true);
    EXPECT_EQ(bZoomLevel, 0);
    EXPECT_EQ(mibInfo.XResolution, 640);
    EXPECT_EQ(a->crtc, crtc);
}

} // namespace
