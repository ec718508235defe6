// The background picture on the emulated adapter: bitmap files written here beside a program
// path, drawn on screens of each depth, read back from video memory, the DAC and the picture the
// monitor shows; files that are missing, short, cut off, too large or of another depth.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/video.h"
#include "tests/display/adapter_fixture.h"

using namespace adaptertest;
namespace fs = std::filesystem;

namespace {

// A bitmap file: headers, a 256-entry palette (blue, green, red, 0), rows bottom first (or top
// first for a negative height), each padded to 4 bytes.
struct Bmp {
    int32_t width, height;
    uint16_t bits;
    uint8_t palette[256][4] = {};
    std::function<uint32_t(int x, int y)> pixel;   // the value at (x, y), y = 0 the top row
    int64_t cutAt = -1;                            // the file ends after this many bytes
    int64_t offBits = -1;                          // where the pixel data says it starts

    Bmp(int32_t w, int32_t h, uint16_t b) : width(w), height(h), bits(b) {}

    uint32_t rowBytes() const { return (uint32_t(width) * ((bits + 7u) / 8u) + 3u) & ~3u; }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b;
        auto p16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
        auto p32 = [&](uint32_t v) { p16(v & 0xFFFF), p16(v >> 16); };
        uint32_t rows = uint32_t(height < 0 ? -height : height);
        uint32_t off = 14 + 40 + 1024;
        p16(0x4D42);
        p32(off + rowBytes() * rows);
        p32(0);
        p32(offBits >= 0 ? uint32_t(offBits) : off);
        p32(40);
        p32(uint32_t(width));
        p32(uint32_t(height));
        p16(1);
        p16(bits);
        for (int i = 0; i < 6; ++i) p32(0);
        for (auto& e : palette) b.insert(b.end(), e, e + 4);
        for (uint32_t r = 0; r < rows; ++r) {
            int y = height < 0 ? int(r) : int(rows - 1 - r);
            size_t start = b.size();
            for (int x = 0; x < width; ++x) {
                uint32_t v = pixel(x, y);
                for (uint32_t k = 0; k < (bits + 7u) / 8u; ++k) b.push_back(uint8_t(v >> (8 * k)));
            }
            b.resize(start + rowBytes(), 0);
        }
        if (cutAt >= 0 && size_t(cutAt) < b.size()) b.resize(size_t(cutAt));
        return b;
    }
};

class Desktop : public ::testing::Test {
public:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vcr-desktop-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        program = "C:" + (dir / "VCR.EXE").string();
    }
    void TearDown() override {
        shutDown();
        fs::remove_all(dir);
    }

    // The screen of the given depth on a VESA adapter with that one mode (or the profile given).
    pc::VideoAdapter* screen(const std::string& options, uint16_t movieBits) {
        a = bootAdapter(options);
        if (!a) return nullptr;
        movie = std::make_unique<Movie>(160, 120, movieBits);
        if (SetVideoEnvironment(640, 480, movieBits, &movie->v()) != 1) return nullptr;
        return a;
    }
    pc::VideoAdapter* screen(uint16_t bits) {
        return screen("adapter=vesa vesa.modes=640x480x" + std::to_string(bits), bits);
    }

    void write(const Bmp& bmp) {
        std::vector<uint8_t> b = bmp.bytes();
        std::ofstream((dir / "VCR.bmp").string(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                           std::streamsize(b.size()));
    }
    void writeRaw(const std::string& text) { std::ofstream((dir / "VCR.bmp").string(), std::ios::binary) << text; }

    // Video memory and the DAC filled with a value no picture here uses.
    void mark() {
        std::fill(a->vram.begin(), a->vram.end(), uint8_t(0x5A));
        wVideoPage = 0xFFFF;
    }

    uint32_t shown(int x, int y) {
        pc::Picture p;
        a->render(p);
        return p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
    }
    uint8_t* at(int x, int y) {
        uint32_t bpp = (mibInfo.BitsPerPixel + 7u) / 8u;
        return &a->vram[size_t(y) * mibInfo.BytesPerScanLine + size_t(x) * bpp];
    }

    fs::path dir;
    std::string program;
    pc::VideoAdapter* a = nullptr;
    std::unique_ptr<Movie> movie;
};

uint32_t widen6(uint8_t v) { return uint32_t(v << 2 | v >> 4); }

TEST_F(Desktop, PictureFileIsTheProgramsPathWithBmp) {
    ASSERT_NE(screen(8), nullptr);
    LoadBMPDesktop("C:\\TOOLS\\VCR.EXE");
    EXPECT_STREQ(cBMPFile, "C:/TOOLS/VCR.bmp");
}

// An 8-bit picture on an 8-bit screen: entries 240-255 of its palette reach DAC registers
// 240-255 (as 6-bit values); the first row in the file lands on line 479, the last on line 0.
TEST_F(Desktop, EightBitPictureOnEightBitScreenUsesRegisters240To255) {
    ASSERT_NE(screen(8), nullptr);
    Bmp bmp{640, 480, 8};
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) bmp.palette[i][k] = uint8_t(i * 7 + k * 50 + 3);
    bmp.pixel = [](int x, int y) { return uint32_t(240 + ((x / 40 + y) & 15)); };
    write(bmp);
    mark();
    const auto dacBefore = a->dac;
    LoadBMPDesktop(program.c_str());

    for (int i = 0; i < 240; ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(a->dac[size_t(i) * 3 + size_t(k)], dacBefore[size_t(i) * 3 + size_t(k)]) << i;
    for (int i = 240; i < 256; ++i) {
        EXPECT_EQ(a->dac[size_t(i) * 3 + 0], bmp.palette[i][2] >> 2) << i;   // red
        EXPECT_EQ(a->dac[size_t(i) * 3 + 1], bmp.palette[i][1] >> 2) << i;
        EXPECT_EQ(a->dac[size_t(i) * 3 + 2], bmp.palette[i][0] >> 2) << i;   // blue
    }
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (*at(x, y) != bmp.pixel(x, y) && wrong++ < 3) ADD_FAILURE() << "at " << x << "," << y;
    EXPECT_EQ(wrong, 0);
    // Line 479 holds the file's first row: index 240 + ((x / 40 + 479) & 15).
    EXPECT_EQ(*at(0, 479), 255);
    EXPECT_EQ(*at(0, 0), 240);
    const uint8_t* c = &a->dac[255 * 3];
    EXPECT_EQ(shown(0, 479), widen6(c[0]) << 16 | widen6(c[1]) << 8 | widen6(c[2]));
}

// The colour tables of 15-, 16- and 24-bit screens, with the entries (B, G, R) = (FFh, 80h, 00h)
// and (10h, 20h, 30h); what the monitor shows follows the written value.
TEST_F(Desktop, EightBitPictureThroughEachScreensColourTable) {
    const struct {
        uint16_t bits;
        uint32_t first, second;   // the screen values written for the two entries
        uint32_t firstShown;
    } cases[] = {
        {15, 0x021F, 0x1882, 0x0084FF},
        {16, 0x041F, 0x3102, 0x0082FF},
        {24, 0x0080FF, 0x302010, 0x0080FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        ASSERT_NE(screen(c.bits), nullptr);
        Bmp bmp{640, 480, 8};
        const uint8_t e1[4] = {0xFF, 0x80, 0x00, 0}, e2[4] = {0x10, 0x20, 0x30, 0};
        std::memcpy(bmp.palette[7], e1, 4);
        std::memcpy(bmp.palette[9], e2, 4);
        bmp.pixel = [](int x, int) { return x < 320 ? 7u : 9u; };
        write(bmp);
        mark();
        LoadBMPDesktop(program.c_str());
        uint32_t bpp = (c.bits + 7u) / 8u;
        auto value = [&](int x, int y) {
            uint32_t v = 0;
            for (uint32_t k = 0; k < bpp; ++k) v |= uint32_t(at(x, y)[k]) << (8 * k);
            return v;
        };
        EXPECT_EQ(value(0, 0), c.first);
        EXPECT_EQ(value(319, 479), c.first);
        EXPECT_EQ(value(320, 0), c.second);
        EXPECT_EQ(value(639, 479), c.second);
        EXPECT_EQ(shown(100, 200), c.firstShown);
        if (c.bits == 24) {
            // Stored red, green, blue; written blue, green, red.
            EXPECT_EQ(ctColorTable[9][0], 0x30);
            EXPECT_EQ(ctColorTable[9][1], 0x20);
            EXPECT_EQ(ctColorTable[9][2], 0x10);
            EXPECT_EQ(at(320, 0)[0], 0x10);
            EXPECT_EQ(at(320, 0)[2], 0x30);
        }
        shutDown();
    }
}

// A 24-bit picture 641 pixels wide is read in rows of 1 924 bytes; the pixels beyond the
// screen's width are not drawn into the next line.
TEST_F(Desktop, TwentyFourBitRowsArePaddedAndCutToTheScreen) {
    ASSERT_NE(screen(24), nullptr);
    Bmp bmp{641, 3, 24};
    bmp.pixel = [](int x, int y) { return uint32_t(x * 977 + y * 100003) & 0xFFFFFF; };
    ASSERT_EQ(bmp.rowBytes(), 1924u);
    write(bmp);
    mark();
    LoadBMPDesktop(program.c_str());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 640; ++x) {
            uint32_t v = uint32_t(at(x, y)[0] | at(x, y)[1] << 8 | at(x, y)[2] << 16);
            ASSERT_EQ(v, bmp.pixel(x, y)) << x << "," << y;
        }
    EXPECT_EQ(*at(0, 3), 0x5A);   // nothing below the picture
}

// A 16-bit picture holds 5-5-5 pixels: on a 5-6-5 screen they are widened, not copied.
TEST_F(Desktop, SixteenBitPictureIsFiveFiveFive) {
    ASSERT_NE(screen(16), nullptr);
    Bmp bmp{640, 2, 16};
    bmp.pixel = [](int x, int) { return x == 0 ? 0x7FFFu : x == 1 ? 0x03E0u : 0x7C00u; };
    write(bmp);
    mark();
    LoadBMPDesktop(program.c_str());
    auto word = [&](int x) { return uint32_t(at(x, 0)[0] | at(x, 0)[1] << 8); };
    EXPECT_EQ(word(0), 0xFFDFu);
    EXPECT_EQ(word(1), 0x07C0u);
    EXPECT_EQ(word(2), 0xF800u);
}

// A picture taller and wider than the screen shows its top-left 640 x 480; nothing lands
// outside the screen's lines.
TEST_F(Desktop, LargerPictureDrawsTheTopLeftThatFits) {
    ASSERT_NE(screen(8), nullptr);
    Bmp bmp{700, 530, 8};
    bmp.pixel = [](int x, int y) { return uint32_t(240 + ((x + 3 * y) & 15)); };
    write(bmp);
    mark();
    LoadBMPDesktop(program.c_str());
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (*at(x, y) != bmp.pixel(x, y) && wrong++ < 3) ADD_FAILURE() << "at " << x << "," << y;
    EXPECT_EQ(wrong, 0);
    size_t screenBytes = size_t(480) * mibInfo.BytesPerScanLine;
    for (size_t i = screenBytes; i < a->vram.size(); ++i) ASSERT_EQ(a->vram[i], 0x5A) << i;
}

// Pixel data that ends early: the rows in the file are drawn (the last one as far as it goes),
// the lines above keep what they had; data said to start past the end draws nothing.
TEST_F(Desktop, PixelDataPastTheEndOfTheFileDrawsWhatIsThere) {
    ASSERT_NE(screen(8), nullptr);
    Bmp bmp{640, 480, 8};
    bmp.pixel = [](int x, int y) { return uint32_t(240 + ((x ^ y) & 15)); };
    bmp.cutAt = 1078 + 640 * 100 + 300;   // 100 rows and 300 pixels of the next
    write(bmp);
    mark();
    LoadBMPDesktop(program.c_str());
    for (int y = 380; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(*at(x, y), bmp.pixel(x, y)) << x << "," << y;
    for (int x = 0; x < 300; ++x) ASSERT_EQ(*at(x, 379), bmp.pixel(x, 379)) << x;
    for (int x = 300; x < 640; ++x) ASSERT_EQ(*at(x, 379), 0x5A) << x;
    for (size_t i = 0; i < size_t(379) * 640; ++i) ASSERT_EQ(a->vram[i], 0x5A) << i;

    bmp.cutAt = -1;
    bmp.offBits = 1 << 24;
    write(bmp);
    mark();
    LoadBMPDesktop(program.c_str());
    for (uint8_t b : a->vram) ASSERT_EQ(b, 0x5A);
}

// Rows stored top row first (a negative height) are drawn the right way up.
TEST_F(Desktop, TopDownPictureIsDrawnUpright) {
    ASSERT_NE(screen(8), nullptr);
    Bmp bmp{640, -480, 8};
    bmp.pixel = [](int x, int y) { return uint32_t(240 + ((x / 8 + y / 4) & 15)); };
    write(bmp);
    mark();
    LoadBMPDesktop(program.c_str());
    for (int y : {0, 1, 240, 479})
        for (int x = 0; x < 640; ++x) ASSERT_EQ(*at(x, y), bmp.pixel(x, y)) << x << "," << y;
}

// No file, or one shorter than its two headers, or a depth the program does not draw: the
// screen and the DAC stay as they were.
TEST_F(Desktop, MissingShortOrOtherDepthPicturesChangeNothing) {
    const struct {
        const char* what;
        std::function<void(Desktop&)> make;
    } cases[] = {
        {"missing", [](Desktop&) {}},
        {"empty", [](Desktop& d) { d.writeRaw(""); }},
        {"file header only", [](Desktop& d) { d.writeRaw(std::string("BM") + std::string(12, '\0')); }},
        {"53 bytes", [](Desktop& d) {
             Bmp bmp{640, 480, 8};
             bmp.pixel = [](int, int) { return 250u; };
             bmp.cutAt = 53;
             d.write(bmp);
         }},
        {"4-bit", [](Desktop& d) {
             Bmp bmp{640, 480, 4};
             bmp.pixel = [](int, int) { return 0xF0u; };
             d.write(bmp);
         }},
        {"32-bit", [](Desktop& d) {
             Bmp bmp{640, 480, 32};
             bmp.pixel = [](int, int) { return 0xF0F0F0F0u; };
             d.write(bmp);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(screen(8), nullptr);
        fs::remove(dir / "VCR.bmp");
        c.make(*this);
        mark();
        const auto dacBefore = a->dac;
        LoadBMPDesktop(program.c_str());
        EXPECT_EQ(a->dac, dacBefore);
        for (uint8_t b : a->vram) ASSERT_EQ(b, 0x5A);
        shutDown();
    }
}

// Files opened in a directory while f runs, as the kernel reports them.
std::vector<std::string> opensDuring(const fs::path& dir, const std::function<void()>& f) {
    std::vector<std::string> names;
    int fd = inotify_init1(IN_NONBLOCK);
    if (fd < 0) return {"(no inotify)"};
    inotify_add_watch(fd, dir.c_str(), IN_OPEN);
    f();
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            names.push_back(e->len ? e->name : ".");
            p += sizeof(inotify_event) + e->len;
        }
    close(fd);
    return names;
}

// Only screens of at least 640 x 480 look for the picture: on the 320 x 200 screen the file is
// not even opened.
TEST_F(Desktop, SmallScreenOpensNoFile) {
    Bmp bmp{640, 480, 8};
    bmp.pixel = [](int, int) { return 250u; };
    write(bmp);

    ASSERT_NE(screen("adapter=vga", 8), nullptr);
    ASSERT_EQ(mibInfo.XResolution, 320);
    mark();
    EXPECT_TRUE(opensDuring(dir, [&] { LoadBMPDesktop(program.c_str()); }).empty());
    for (uint8_t b : a->vram) ASSERT_EQ(b, 0x5A);
    shutDown();

    ASSERT_NE(screen(8), nullptr);   // the same file is opened and drawn on 640 x 480
    EXPECT_EQ(opensDuring(dir, [&] { LoadBMPDesktop(program.c_str()); }), std::vector<std::string>{"VCR.bmp"});
    EXPECT_EQ(*at(0, 0), 250);
}

} // namespace
