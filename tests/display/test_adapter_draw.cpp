// Frames drawn end to end on the emulated adapter: every movie depth on every screen depth the
// mode choice allows, on each window layout, drawn from memory (rows bottom-up and top-down)
// and from the movie file, compared with the picture the adapter shows. The expected picture
// is built from the frame's own pixels: each channel cut to the screen's width (or widened with
// zero bits), as the monitor then shows that screen format. Frames drawn one over another are
// also judged as the refresh presents them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "display/raster.h"
#include "display/vgaregs.h"
#include "display/video.h"
#include "tests/display/adapter_fixture.h"

using namespace adaptertest;
namespace fs = std::filesystem;

namespace {

struct Channels {
    uint32_t r, g, b;
};
// Bits per channel of a pixel format; 8-bit screens show the colour cube's 2-3-2.
Channels widths(uint16_t bits) {
    switch (bits) {
    case 15: return {5, 5, 5};
    case 16: return {5, 6, 5};
    case 24: return {8, 8, 8};
    default: return {2, 3, 2};
    }
}
uint32_t resize(uint32_t v, uint32_t from, uint32_t to) { return from >= to ? v >> (from - to) : v << (to - from); }
// A channel of the screen as the monitor widens it to 8 bits: the top bits repeated below.
uint32_t widen(uint32_t v, uint32_t bits) {
    uint32_t out = 0;
    for (int shift = 8 - int(bits); shift > -int(bits); shift -= int(bits))
        out |= shift >= 0 ? v << shift : v >> -shift;
    return out & 0xFF;
}

// One source pixel's channels, from its bytes.
Channels sourceChannels(const uint8_t* p, uint16_t bits) {
    uint32_t s = uint32_t(p[0] | p[1] << 8);
    switch (bits) {
    case 15: return {s >> 10 & 31, s >> 5 & 31, s & 31};
    case 16: return {s >> 11, s >> 5 & 63, s & 31};
    default: return {p[2], p[1], p[0]};
    }
}

// The colour the screen shows for a direct-colour source pixel.
uint32_t shownColour(const uint8_t* p, uint16_t movieBits, uint16_t screenBits) {
    Channels c = sourceChannels(p, movieBits), in = widths(movieBits), out = widths(screenBits);
    uint32_t r = resize(c.r, in.r, out.r), g = resize(c.g, in.g, out.g), b = resize(c.b, in.b, out.b);
    if (screenBits == 8) {
        // The cube's DAC levels are 6-bit: the cube index's bits at the top.
        r = widen(r << 4, 6), g = widen(g << 3, 6), b = widen(b << 4, 6);
    } else {
        r = widen(r, out.r), g = widen(g, out.g), b = widen(b, out.b);
    }
    return r << 16 | g << 8 | b;
}

struct Case {
    const char* options;
    uint16_t movieBits;
    uint8_t screenBits;
    int32_t w, h;
    bool controllerBanks = false;   // draw through the Cirrus Logic bank register
};

const Case kCases[] = {
    // Plain VGA, mode 13h.
    {"adapter=vga", 8, 8, 158, 120},
    {"adapter=vga", 15, 8, 158, 120},
    {"adapter=vga", 16, 8, 158, 120},
    {"adapter=vga", 24, 8, 158, 120},
    // VESA, one 64 KiB window: each depth on its own.
    {"adapter=vesa", 8, 8, 318, 240},
    {"adapter=vesa", 15, 15, 318, 240},
    {"adapter=vesa", 16, 16, 318, 240},
    {"adapter=vesa", 24, 24, 318, 240},
    // Read and write windows: the depths converted to 16 and 15 bits.
    {"adapter=vesa vesa.window=64r64w vesa.modes=640x480x16", 15, 16, 318, 240},
    {"adapter=vesa vesa.window=64r64w vesa.modes=640x480x15", 16, 15, 318, 240},
    {"adapter=vesa vesa.window=64r64w vesa.modes=640x480x16", 24, 16, 318, 240},
    {"adapter=vesa vesa.window=64r64w vesa.modes=640x480x15", 24, 15, 318, 240},
    // Two 32 KiB windows: to 24 bits (pixels split across banks) and to the colour cube.
    {"adapter=vesa vesa.window=32x2 vesa.modes=640x480x24", 15, 24, 318, 240},
    {"adapter=vesa vesa.window=32x2 vesa.modes=640x480x24", 16, 24, 318, 240},
    {"adapter=vesa vesa.window=32x2 vesa.modes=640x480x8", 15, 8, 318, 240},
    {"adapter=vesa vesa.window=32x2 vesa.modes=640x480x8", 16, 8, 318, 240},
    {"adapter=vesa vesa.window=32x2 vesa.modes=640x480x8", 24, 8, 318, 240},
    // A larger screen: the picture still centred on (320, 220).
    {"adapter=vesa vesa.modes=800x600x16", 16, 16, 318, 240},
    {"adapter=vesa vram=2048 vesa.modes=800x600x24", 24, 24, 400, 300},
    // Cirrus Logic: the fixed modes, 5-5-5 through the hidden DAC; and the bank register.
    {"adapter=cirrus", 8, 8, 318, 240},
    {"adapter=cirrus", 15, 15, 318, 240},
    {"adapter=cirrus", 16, 16, 318, 240},
    {"adapter=cirrus", 24, 24, 318, 240},
    {"adapter=cirrus", 15, 15, 318, 240, true},
    {"adapter=cirrus", 24, 24, 318, 240, true},
};

class AdapterDraw : public ::testing::TestWithParam<Case> {};

// The movie's picture rows (top first) of random pixels, and the palette of 8-bit movies.
struct Picture {
    std::vector<std::vector<uint8_t>> rows;
    uint8_t palette[256][3];
};

Picture makePicture(const Case& c, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p;
    uint32_t bpp = (c.movieBits + 7) / 8;
    for (int y = 0; y < c.h; ++y) {
        std::vector<uint8_t> row(size_t(c.w) * bpp);
        for (uint8_t& b : row) b = uint8_t(rng());
        p.rows.push_back(row);
    }
    for (auto& e : p.palette)
        for (uint8_t& v : e) v = uint8_t(rng() & 63);
    p.palette[0][0] = p.palette[0][1] = p.palette[0][2] = 0;   // the screen around the picture
    return p;
}

// The frame in memory: rows of wRowBytes in the stream's row order.
std::vector<uint8_t> frameOf(const Picture& p, const VideoStream& v) {
    size_t h = p.rows.size();
    std::vector<uint8_t> frame(size_t(v.wRowBytes) * h, 0xCC);
    for (size_t i = 0; i < h; ++i) {
        size_t row = v.dRowDirection == -1 ? h - 1 - i : i;
        std::copy(p.rows[row].begin(), p.rows[row].end(), frame.begin() + ptrdiff_t(i * v.wRowBytes));
    }
    return frame;
}

// The whole screen as it should look: black, with the picture at (x0, y0).
pc::Picture expected(const Picture& p, const Case& c, int x0, int y0) {
    pc::Picture e;
    e.resize(mibInfo.XResolution, mibInfo.YResolution);
    uint32_t bpp = (c.movieBits + 7) / 8;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const uint8_t* s = &p.rows[size_t(y)][size_t(x) * bpp];
            uint32_t colour;
            if (c.movieBits == 8) {
                const uint8_t* d = p.palette[s[0]];
                colour = widen(d[0], 6) << 16 | widen(d[1], 6) << 8 | widen(d[2], 6);
            } else {
                colour = shownColour(s, c.movieBits, c.screenBits);
            }
            e.pixels[size_t(y0 + y) * size_t(e.width) + size_t(x0 + x)] = colour;
        }
    return e;
}

void expectSame(const pc::Picture& got, const pc::Picture& want, const std::string& what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < want.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i] && bad++ == 0) first = i;
    if (bad != 0) {
        int x = int(first % size_t(want.width)), y = int(first / size_t(want.width));
        ADD_FAILURE() << what << ": " << bad << " pixels differ, the first at (" << x << ", " << y << "): shown "
                      << std::hex << got.pixels[first] << ", expected " << want.pixels[first];
    }
}

// Where the picture goes: centred on (320, 220) on screens of at least 640 x 480, else on the
// screen's centre, the column a multiple of 4.
std::pair<int, int> placement(int w, int h) {
    if (mibInfo.XResolution >= 640 && mibInfo.YResolution >= 480) return {(320 - w / 2) & ~3, 220 - h / 2};
    return {((mibInfo.XResolution - w) / 2) & ~3, (mibInfo.YResolution - h) / 2};
}

TEST_P(AdapterDraw, FrameAppearsOnTheScreenWherePlaced) {
    const Case& c = GetParam();
    pc::VideoAdapter* a = bootAdapter(c.options);
    ASSERT_NE(a, nullptr);
    Movie movie(c.w, c.h, c.movieBits);
    VideoStream& v = movie.v();
    ASSERT_EQ(SetVideoEnvironment(640, 480, c.movieBits, &v), 1);
    ASSERT_EQ(mibInfo.BitsPerPixel, c.screenBits);
    if (c.controllerBanks) {
        Set64KPageFunc = CLSet64KPage;
        wVideoPage = 0xFFFF;
    }
    auto [x0, y0] = placement(c.w, c.h);
    ASSERT_EQ(int16_t(v.wXPos), x0);
    ASSERT_EQ(int16_t(v.wYPos), y0);

    Picture p = makePicture(c, uint32_t(c.movieBits * 131 + c.w));
    if (c.movieBits == 8) LoadColorTable(0, 256, p.palette);
    pc::Picture want = expected(p, c, x0, y0);
    std::string file = ::testing::TempDir() + "adapter_draw_" + std::to_string(::getpid()) + ".raw";

    for (int way = 0; way < 4; ++way) {   // from memory bottom-up, top-down; from the file both
        std::string what = std::string(way < 2 ? "DisplayBitmap" : "DisplayHugeBitmap") +
                           (way % 2 == 0 ? " bottom-up" : " top-down");
        std::fill(a->vram.begin(), a->vram.end(), 0);
        v.dRowDirection = way % 2 == 0 ? -1 : 1;
        std::vector<uint8_t> frame = frameOf(p, v);
        if (way < 2) {
            DisplayBitmap(&movie.handle.videoStream, frame.data());
        } else {
            std::FILE* f = std::fopen(file.c_str(), "w+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(frame.data(), 1, frame.size(), f), frame.size());
            std::rewind(f);
            movie.handle.pFile = f;
            DisplayHugeBitmap(&movie.handle.videoStream, movie.handle.pFile);
            EXPECT_EQ(std::ftell(f), long(frame.size())) << what << ": reads every row";
            std::fclose(f);
            movie.handle.pFile = nullptr;
        }
        pc::Picture shown;
        a->render(shown);
        expectSame(shown, want, what);
    }
    fs::remove(file);
    shutDown();
}

// Keeps the picture as a window does: a copy of the rows each present() says changed.
class KeptPicture : public pc::Presenter {
public:
    void present(const pc::Picture& p, pc::Rows changed) override {
        if (p.width != copy.width || p.height != copy.height) copy.resize(p.width, p.height);
        size_t from = size_t(changed.first) * size_t(p.width), to = size_t(changed.end) * size_t(p.width);
        std::copy(p.pixels.begin() + ptrdiff_t(from), p.pixels.begin() + ptrdiff_t(to),
                  copy.pixels.begin() + ptrdiff_t(from));
    }
    pc::Picture copy;
};

// Frames drawn one over the other, as playback draws them, each presented as the refresh
// presents it: only the rows of video memory written since the picture before are rendered
// again, so every row a frame writes must be seen written for the screen to show it whole.
TEST_P(AdapterDraw, EachFrameOverTheLastIsPresentedWhole) {
    const Case& c = GetParam();
    pc::VideoAdapter* a = bootAdapter(c.options);
    ASSERT_NE(a, nullptr);
    auto presenter = std::make_unique<KeptPicture>();
    const KeptPicture& kept = *presenter;
    a->addPresenter(std::move(presenter));
    Movie movie(c.w, c.h, c.movieBits);
    VideoStream& v = movie.v();
    ASSERT_EQ(SetVideoEnvironment(640, 480, c.movieBits, &v), 1);
    if (c.controllerBanks) {
        Set64KPageFunc = CLSet64KPage;
        wVideoPage = 0xFFFF;
    }
    auto [x0, y0] = placement(c.w, c.h);
    Picture pictures[2] = {makePicture(c, 11), makePicture(c, 12)};
    // One palette for both: a new palette would have every row rendered again.
    std::copy(&pictures[0].palette[0][0], &pictures[0].palette[0][0] + 256 * 3, &pictures[1].palette[0][0]);
    if (c.movieBits == 8) LoadColorTable(0, 256, pictures[0].palette);
    for (int frame = 0; frame < 4; ++frame) {   // rows bottom-up and top-down, each over the other
        const Picture& p = pictures[frame % 2];
        v.dRowDirection = frame / 2 == 0 ? -1 : 1;
        std::vector<uint8_t> bytes = frameOf(p, v);
        DisplayBitmap(&movie.handle.videoStream, bytes.data());
        pc::machine().sched.advanceBy(3 * a->framePeriodNs());
        expectSame(kept.copy, expected(p, c, x0, y0), "frame " + std::to_string(frame) + " as presented");
    }
    shutDown();
}

INSTANTIATE_TEST_SUITE_P(Screens, AdapterDraw, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = std::to_string(info.index) + "_" + std::to_string(info.param.movieBits) + "on" +
                       std::to_string(info.param.screenBits);
    return name;
});

// The picture the adapter presents, through screens=DIR and read back by ffmpeg: a 15-bit movie
// on the Cirrus Logic 5-5-5 screen.
TEST(AdapterDrawScreens, PresentedPictureReadBackByFfmpeg) {
    const Case c{"adapter=cirrus", 15, 15, 318, 240};
    fs::path dir = fs::path(::testing::TempDir()) / ("adapter_draw_screens_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    resetDisplayState();
    pc::Machine& m = pc::boot("clock=fast display=none audio=none adapter=cirrus screens=" + dir.string());
    Movie movie(c.w, c.h, c.movieBits);
    ASSERT_EQ(SetVideoEnvironment(640, 480, c.movieBits, &movie.v()), 1);
    Picture p = makePicture(c, 7);
    pc::Picture want = expected(p, c, 160, 100);
    std::vector<uint8_t> frame = frameOf(p, movie.v());
    DisplayBitmap(&movie.handle.videoStream, frame.data());
    m.sched.advanceBy(100'000'000);
    pc::powerOff();   // the screens are written off the machine's thread: all are once it is off

    fs::path last;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png" && e.path() > last) last = e.path();
    ASSERT_FALSE(last.empty()) << "no screen written";
    std::string cmd = "ffmpeg -v error -i '" + last.string() + "' -f rawvideo -pix_fmt rgb24 -";
    std::FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> rgb(want.pixels.size() * 3 + 1);
    size_t got = std::fread(rgb.data(), 1, rgb.size(), f);
    pclose(f);
    ASSERT_EQ(got, want.pixels.size() * 3) << "ffmpeg could not read " << last;
    pc::Picture shown;
    shown.resize(want.width, want.height);
    for (size_t i = 0; i < shown.pixels.size(); ++i)
        shown.pixels[i] = uint32_t(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    expectSame(shown, want, "the presented screen");
    resetDisplayState();
    fs::remove_all(dir);
}

} // namespace
