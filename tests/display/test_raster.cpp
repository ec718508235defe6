// Raster converters: each conversion, the choice of converter, and lines that meet a bank
// boundary (crossing it, ending exactly at it, a 24-bit pixel split by it), through a direct
// window and through one that takes only accessor writes.
#include <gtest/gtest.h>

#include <string>

#include "display/raster.h"
#include "display/raster_simd.h"
#include "display/video.h"
#include "fakebios.h"

namespace {

class Raster : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        resetDisplayState();
        bios = std::make_unique<FakeBios>(pc::boot("clock=fast adapter=none"));
        bios->directAccess = GetParam();
        Set64KPageFunc = VesaPage64KRW;
        wAddForNext64KPage = 1;
        std::fill(bios->vram.begin(), bios->vram.end(), 0xEE);
    }
    void TearDown() override {
        bios.reset();
        pc::powerOff();
        resetDisplayState();
    }
    // Maps bank 0 and forgets the calls that made.
    void startAt(uint16_t bank) {
        Set64KPage(bank);
        bios->calls.clear();
    }
    int bankSwitches() { return int(bios->windowCalls().size()); }
    std::unique_ptr<FakeBios> bios;
};

struct Named {
    const char* name;
    RasterFunc f;
    int in, out;
};
const Named kConverters[] = {
    {"Raster8to8", Raster8to8, 1, 1},
    {"RasterRGB15toRGB15", RasterRGB15toRGB15, 2, 2},
    {"RasterRGB16toRGB16", RasterRGB16toRGB16, 2, 2},
    {"RasterRGB24toRGB24", RasterRGB24toRGB24, 3, 3},
    {"RasterRGB15toRGB16", RasterRGB15toRGB16, 2, 2},
    {"RasterRGB15toRGB24", RasterRGB15toRGB24, 2, 3},
    {"RasterRGB15toRGB8", RasterRGB15toRGB8, 2, 1},
    {"RasterRGB16toRGB15", RasterRGB16toRGB15, 2, 2},
    {"RasterRGB16toRGB24", RasterRGB16toRGB24, 2, 3},
    {"RasterRGB16toRGB8", RasterRGB16toRGB8, 2, 1},
    {"RasterRGB24toRGB16", RasterRGB24toRGB16, 3, 2},
    {"RasterRGB24toRGB15", RasterRGB24toRGB15, 3, 2},
    {"RasterRGB24toRGB8", RasterRGB24toRGB8, 3, 1},
    {"RasterPal8toRGB15", RasterPal8toRGB15, 1, 2},
    {"RasterPal8toRGB24", RasterPal8toRGB24, 1, 3},
};

// Palette tables for the 8-bit sources: words 0x1000 + 3i, and red, green, blue = i, 2i, 255 - i.
struct Tables {
    uint16_t words[256];
    uint8_t rgb[256][3];
    Tables() {
        for (int i = 0; i < 256; ++i) {
            words[i] = uint16_t(0x1000 + 3 * i);
            rgb[i][0] = uint8_t(i);
            rgb[i][1] = uint8_t(2 * i);
            rgb[i][2] = uint8_t(255 - i);
        }
    }
};
const Tables kTables;
const void* tableFor(RasterFunc f) {
    if (f == RasterPal8toRGB15) return kTables.words;
    if (f == RasterPal8toRGB24) return kTables.rgb;
    return nullptr;
}

TEST_P(Raster, Conversions) {
    using B = std::vector<uint8_t>;
    struct Case {
        RasterFunc f;
        B in, out;   // one pixel, in memory order
    } cases[] = {
        {RasterRGB15toRGB16, {0xFF, 0x7F}, {0xDF, 0xFF}},
        {RasterRGB15toRGB16, {0xE0, 0x03}, {0xC0, 0x07}},
        {RasterRGB15toRGB16, {0x00, 0x7C}, {0x00, 0xF8}},
        {RasterRGB15toRGB16, {0xFF, 0xFF}, {0xDF, 0xFF}},   // bit 15 ignored
        {RasterRGB15toRGB24, {0x00, 0x7C}, {0x00, 0x00, 0xF8}},
        {RasterRGB15toRGB24, {0xFF, 0x7F}, {0xF8, 0xF8, 0xF8}},
        {RasterRGB15toRGB24, {0x21, 0x84}, {0x08, 0x08, 0x08}},
        {RasterRGB15toRGB8, {0xFF, 0x7F}, {0x7F}},
        {RasterRGB15toRGB8, {0x00, 0x7C}, {0x60}},
        {RasterRGB15toRGB8, {0xE0, 0x03}, {0x1C}},
        {RasterRGB15toRGB8, {0x1F, 0x00}, {0x03}},
        {RasterRGB15toRGB8, {0x23, 0x81}, {0x08}},
        {RasterRGB15toRGB15, {0x23, 0x81}, {0x23, 0x01}},
        {RasterRGB15toRGB15, {0xFF, 0x7F}, {0xFF, 0x7F}},
        {RasterRGB16toRGB8, {0xFF, 0xFF}, {0x7F}},
        {RasterRGB16toRGB8, {0x00, 0x80}, {0x40}},
        {RasterRGB16toRGB8, {0xE0, 0x07}, {0x1C}},
        {RasterRGB16toRGB8, {0x1F, 0x00}, {0x03}},
        {RasterRGB16toRGB15, {0xFF, 0xFF}, {0xFF, 0x7F}},
        {RasterRGB16toRGB15, {0x20, 0x00}, {0x00, 0x00}},   // lowest green bit dropped
        {RasterRGB16toRGB15, {0x40, 0x00}, {0x20, 0x00}},
        {RasterRGB16toRGB24, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}},
        {RasterRGB16toRGB24, {0x20, 0x08}, {0x00, 0x04, 0x08}},
        {RasterRGB16toRGB16, {0x34, 0x92}, {0x34, 0x92}},
        {RasterRGB24toRGB8, {0xFF, 0xFF, 0xFF}, {0x7F}},
        {RasterRGB24toRGB8, {0x00, 0x00, 0x80}, {0x40}},
        {RasterRGB24toRGB8, {0xC0, 0x20, 0x00}, {0x07}},
        {RasterRGB24toRGB16, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
        {RasterRGB24toRGB16, {0x07, 0x03, 0x07}, {0x00, 0x00}},   // low bits dropped, never rounded
        {RasterRGB24toRGB16, {0x08, 0x04, 0x08}, {0x21, 0x08}},
        {RasterRGB24toRGB15, {0xFF, 0xFF, 0xFF}, {0xFF, 0x7F}},
        {RasterRGB24toRGB15, {0x08, 0x08, 0x08}, {0x21, 0x04}},
        {RasterRGB24toRGB24, {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
        {Raster8to8, {0xA5}, {0xA5}},
        {RasterPal8toRGB15, {0x02}, {0x06, 0x10}},
        {RasterPal8toRGB15, {0xFF}, {0xFD, 0x12}},
        {RasterPal8toRGB24, {0x10}, {0xEF, 0x20, 0x10}},   // blue, green, red from red, green, blue
    };
    for (auto& c : cases) {
        // The pixel three times, so that the loop and not just its first step is seen.
        B in;
        for (int k = 0; k < 3; ++k) in.insert(in.end(), c.in.begin(), c.in.end());
        startAt(0);
        std::fill(bios->vram.begin(), bios->vram.begin() + 64, 0xEE);
        c.f(in.data(), pc::FarPtr(0xA000, 0x10), 3, tableFor(c.f));
        B expect(0x10, 0xEE);
        for (int k = 0; k < 3; ++k) expect.insert(expect.end(), c.out.begin(), c.out.end());
        expect.push_back(0xEE);
        EXPECT_EQ(B(bios->vram.begin(), bios->vram.begin() + expect.size()), expect)
            << "input " << int(c.in[0]) << "," << int(c.in[1]);
        EXPECT_EQ(bankSwitches(), 0);
    }
}

TEST_P(Raster, ConverterChoice) {
    struct Case {
        uint16_t source, screen;
        RasterFunc expected;
    } cases[] = {
        {8, 15, RasterPal8toRGB15},   {8, 16, RasterPal8toRGB15},   {8, 24, RasterPal8toRGB24},
        {8, 8, Raster8to8},           {8, 4, Raster8to8},           {15, 15, RasterRGB15toRGB15},
        {15, 16, RasterRGB15toRGB16}, {15, 24, RasterRGB15toRGB24}, {15, 8, RasterRGB15toRGB8},
        {16, 15, RasterRGB16toRGB15}, {16, 16, RasterRGB16toRGB16}, {16, 24, RasterRGB16toRGB24},
        {16, 8, RasterRGB16toRGB8},   {24, 15, RasterRGB24toRGB15}, {24, 16, RasterRGB24toRGB16},
        {24, 24, RasterRGB24toRGB24}, {24, 8, RasterRGB24toRGB8},   {4, 24, Raster8to8},
        {4, 8, Raster8to8},           {32, 16, Raster8to8},         {0x110, 0x118, RasterRGB16toRGB24},
        {24, 0x108, RasterRGB24toRGB8},
    };
    for (auto& c : cases) EXPECT_EQ(GetRasterFunc(c.source, c.screen), c.expected) << c.source << " on " << c.screen;
}

// A line that meets the window's end lands in video memory as if the banks were one range, the
// next bank is mapped once per boundary reached, and nothing is written past the line.
TEST_P(Raster, LinesAcrossTheBankBoundary) {
    std::vector<uint8_t> src(3 * 1000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 3);
    for (auto& c : kConverters) {
        // Reference: the same line well inside a bank.
        startAt(0);
        std::fill(bios->vram.begin(), bios->vram.end(), 0xEE);
        const uint16_t count = 100;
        c.f(src.data(), pc::FarPtr(0xA000, 0x100), count, tableFor(c.f));
        std::vector<uint8_t> ref(bios->vram.begin() + 0x100, bios->vram.begin() + 0x100 + count * c.out);
        ASSERT_EQ(bankSwitches(), 0) << c.name;

        uint32_t len = count * c.out;
        // Start offsets: crossing in mid-line, ending exactly at the end, one byte short of it,
        // starting on the last byte(s), and (for 24-bit output) a pixel split 2 + 1 and 1 + 2.
        std::vector<uint32_t> starts = {0x10000 - len / 2, 0x10000 - len, 0x10000 - len - 1, 0xFFFF,
                                        0xFFFE, 0x10000 - 3 * 37 - 2, 0x10000 - 3 * 37 - 1};
        for (uint32_t start : starts) {
            if (c.out % 2 == 0 && start % 2) continue;   // 16-bit screens start lines at even offsets
            uint16_t bank = 2;
            startAt(bank);
            std::fill(bios->vram.begin(), bios->vram.end(), 0xEE);
            c.f(src.data(), pc::FarPtr(0xA000, uint16_t(start)), count, tableFor(c.f));
            uint32_t base = bank * 0x10000 + start;
            std::vector<uint8_t> got(bios->vram.begin() + base, bios->vram.begin() + base + len);
            EXPECT_EQ(got, ref) << c.name << " from " << std::hex << start;
            EXPECT_EQ(bios->vram[base - 1], 0xEE);
            EXPECT_EQ(bios->vram[base + len], 0xEE) << c.name << " wrote past the line from " << std::hex << start;
            bool reaches = start + len >= 0x10000;
            EXPECT_EQ(bankSwitches(), reaches ? 1 : 0) << c.name << " from " << std::hex << start;
            EXPECT_EQ(wVideoPage, reaches ? bank + 1 : bank);
        }
    }
}

// The cases as stated: which bytes land in which bank.
TEST_P(Raster, BoundaryExamples) {
    // 100 RGB15 pixels from FFB0h: 40 before the boundary, 60 from A000:0000 of the next bank.
    std::vector<uint16_t> px(100);
    for (int i = 0; i < 100; ++i) px[i] = uint16_t(0x8000 | (i + 1));
    startAt(0);
    RasterRGB15toRGB15(reinterpret_cast<const uint8_t*>(px.data()), pc::FarPtr(0xA000, 0xFFB0), 100);
    auto word = [&](uint32_t at) { return uint16_t(bios->vram[at] | bios->vram[at + 1] << 8); };
    EXPECT_EQ(word(0xFFB0), 1);
    EXPECT_EQ(word(0xFFFE), 40);
    EXPECT_EQ(word(0x10000), 41);
    EXPECT_EQ(word(0x10000 + 59 * 2), 100);
    EXPECT_EQ(bios->vram[0x10000 + 120], 0xEE);
    EXPECT_EQ(bios->windowCalls(), (std::vector<std::pair<int, int>>{{0, 1}}));

    // A line whose last byte is at FFFFh: one switch, after the last pixel, nothing beyond.
    std::fill(bios->vram.begin(), bios->vram.end(), 0xEE);
    startAt(0);
    std::vector<uint8_t> bytes(16, 0x5A);
    Raster8to8(bytes.data(), pc::FarPtr(0xA000, 0xFFF0), 16);
    EXPECT_EQ(bios->vram[0xFFFF], 0x5A);
    EXPECT_EQ(bios->vram[0x10000], 0xEE);
    EXPECT_EQ(bios->windowCalls(), (std::vector<std::pair<int, int>>{{0, 1}}));

    // A 24-bit pixel from FFFEh: blue and green in the old bank, red at A000:0000 of the next.
    std::fill(bios->vram.begin(), bios->vram.end(), 0xEE);
    startAt(0);
    uint16_t white = 0x7FFF, red = 0x7C00;
    uint16_t two[2] = {white, red};
    RasterRGB15toRGB24(reinterpret_cast<const uint8_t*>(two), pc::FarPtr(0xA000, 0xFFFB), 2);
    EXPECT_EQ(bios->vram[0xFFFB], 0xF8);
    EXPECT_EQ(bios->vram[0xFFFE], 0x00);   // blue of red
    EXPECT_EQ(bios->vram[0xFFFF], 0x00);   // green
    EXPECT_EQ(bios->vram[0x10000], 0xF8);  // red, in the next bank
    EXPECT_EQ(bios->vram[0x10001], 0xEE);
    EXPECT_EQ(bios->windowCalls(), (std::vector<std::pair<int, int>>{{0, 1}}));
}

// The output of one pixel, computed from the conversion table on its own.
std::vector<uint8_t> expectedPixel(RasterFunc f, const uint8_t* p, const void* table) {
    uint32_t s = uint32_t(p[0] | p[1] << 8), b = p[0], g = p[1], r = p[2];
    auto word = [](uint32_t w) { return std::vector<uint8_t>{uint8_t(w), uint8_t(w >> 8)}; };
    if (f == Raster8to8) return {p[0]};
    if (f == RasterRGB15toRGB15) return word(s & 0x7FFF);
    if (f == RasterRGB16toRGB16) return word(s);
    if (f == RasterRGB24toRGB24) return {p[0], p[1], p[2]};
    if (f == RasterRGB15toRGB16) return word((s & 0x1F) | ((s & 0x7FE0) << 1));
    if (f == RasterRGB15toRGB24) return {uint8_t((s & 0x1F) << 3), uint8_t((s >> 2) & 0xF8), uint8_t((s >> 7) & 0xF8)};
    if (f == RasterRGB15toRGB8) return {uint8_t(((s >> 8) & 0x60) | ((s >> 5) & 0x1C) | ((s >> 3) & 3))};
    if (f == RasterRGB16toRGB15) return word((s & 0x1F) | ((s & 0xFFC0) >> 1));
    if (f == RasterRGB16toRGB24) return {uint8_t((s & 0x1F) << 3), uint8_t((s >> 3) & 0xFC), uint8_t((s >> 8) & 0xF8)};
    if (f == RasterRGB16toRGB8) return {uint8_t(((s >> 9) & 0x60) | ((s >> 6) & 0x1C) | ((s >> 3) & 3))};
    if (f == RasterRGB24toRGB16) return word(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
    if (f == RasterRGB24toRGB15) return word(((r & 0xF8) << 7) | ((g & 0xF8) << 2) | (b >> 3));
    if (f == RasterRGB24toRGB8) return {uint8_t(((r >> 1) & 0x60) | ((g >> 3) & 0x1C) | (b >> 6))};
    if (f == RasterPal8toRGB15) return word(static_cast<const uint16_t*>(table)[p[0]]);
    const uint8_t* e = static_cast<const uint8_t*>(table) + 3 * p[0];
    return {e[2], e[1], e[0]};
}

// Lines of random pixels of every length up to 48 and some long ones (the converters work in
// steps of several pixels), each byte checked against the table, nothing written beyond; the
// same lines across a bank boundary; and a palette changed between two lines.
TEST_P(Raster, RandomLinesOfEveryLength) {
    std::vector<uint8_t> src(3 * 1000);
    uint32_t x = 12345;
    for (uint8_t& b : src) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    std::vector<uint16_t> lengths;
    for (uint16_t n = 1; n <= 48; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {333, 640, 1000});
    for (auto& c : kConverters)
        for (uint16_t n : lengths)
            for (uint32_t start : {0x100u, 0x10000u - std::max(2u, uint32_t(n * c.out) / 2 / 2 * 2)}) {
                startAt(2);
                std::fill(bios->vram.begin(), bios->vram.begin() + 4 * 0x10000, 0xEE);
                c.f(src.data(), pc::FarPtr(0xA000, uint16_t(start)), n, tableFor(c.f));
                std::vector<uint8_t> want;
                for (uint16_t i = 0; i < n; ++i) {
                    auto px = expectedPixel(c.f, &src[size_t(i) * c.in], tableFor(c.f));
                    want.insert(want.end(), px.begin(), px.end());
                }
                uint32_t base = 2 * 0x10000 + start;
                std::vector<uint8_t> got(bios->vram.begin() + base, bios->vram.begin() + base + want.size());
                ASSERT_EQ(got, want) << c.name << " " << n << " pixels from " << std::hex << start;
                ASSERT_EQ(bios->vram[base + want.size()], 0xEE) << c.name << " " << n << " pixels";
            }
    // The 24-bit palette converter sees the table's new contents on the next line.
    Tables t = kTables;
    uint8_t line[64];
    for (int i = 0; i < 64; ++i) line[i] = uint8_t(i);
    startAt(0);
    RasterPal8toRGB24(line, pc::FarPtr(0xA000, 0), 64, t.rgb);
    t.rgb[5][0] = 0x42;
    RasterPal8toRGB24(line, pc::FarPtr(0xA000, 0), 64, t.rgb);
    EXPECT_EQ(bios->vram[5 * 3 + 2], 0x42);
    EXPECT_EQ(bios->vram[6 * 3 + 2], 6);
}

// Every set of kernels the processor may leave us (AVX2, SSSE3, SSE2, plain code), each on lines
// of every length around the vector steps, from an odd source address with nothing readable
// after the line, inside a bank and split by a bank boundary: each byte as the table says,
// nothing written before or beyond the line.
TEST_P(Raster, EveryKernelSetGivesTheSameBytes) {
    std::vector<uint8_t> src(3 * 1001);
    uint32_t x = 777;
    for (uint8_t& b : src) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    std::vector<uint16_t> lengths;
    for (uint16_t n = 1; n <= 100; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {255, 640, 1000});
#ifdef RASTER_SIMD
    const bool had[3] = {simd::useAvx2, simd::useSsse3, simd::useSse2};
    struct Set {
        bool avx2, ssse3, sse2;
    } sets[] = {{had[0], had[1], true}, {false, had[1], true}, {false, false, true}, {false, false, false}};
#else
    struct Set {
        bool avx2, ssse3, sse2;
    } sets[] = {{false, false, false}};
#endif
    for (const Set& set : sets) {
#ifdef RASTER_SIMD
        simd::useAvx2 = set.avx2;
        simd::useSsse3 = set.ssse3;
        simd::useSse2 = set.sse2;
#endif
        for (auto& c : kConverters)
            for (uint16_t n : lengths)
                for (uint32_t start : {0x102u, 0x10000u - std::max(2u, uint32_t(n * c.out) / 3 / 2 * 2)}) {
                    startAt(2);
                    std::fill(bios->vram.begin() + 2 * 0x10000, bios->vram.begin() + 4 * 0x10000, 0xEE);
                    // The line's pixels end where their block ends (a kernel that reads beyond
                    // them is caught in the sanitizer build), from an odd address.
                    std::vector<uint8_t> line(src.begin(), src.begin() + 1 + ptrdiff_t(n) * c.in);
                    const uint8_t* from = line.data() + 1;
                    c.f(from, pc::FarPtr(0xA000, uint16_t(start)), n, tableFor(c.f));
                    std::vector<uint8_t> want;
                    for (uint16_t i = 0; i < n; ++i) {
                        // The same bytes in the long buffer (the expected pixel reads three).
                        auto px = expectedPixel(c.f, src.data() + 1 + size_t(i) * c.in, tableFor(c.f));
                        want.insert(want.end(), px.begin(), px.end());
                    }
                    uint32_t base = 2 * 0x10000 + start;
                    std::vector<uint8_t> got(bios->vram.begin() + base, bios->vram.begin() + base + want.size());
                    ASSERT_EQ(got, want) << c.name << " " << n << " pixels from " << std::hex << start << " kernels "
                                         << set.avx2 << set.ssse3 << set.sse2;
                    ASSERT_EQ(bios->vram[base - 1], 0xEE) << c.name << " " << n << " pixels";
                    ASSERT_EQ(bios->vram[base + want.size()], 0xEE) << c.name << " " << n << " pixels";
                }
        // A palette changed between two long lines is seen on the second.
        Tables t = kTables;
        uint8_t line[200];
        for (int i = 0; i < 200; ++i) line[i] = uint8_t(i);
        startAt(0);
        RasterPal8toRGB15(line, pc::FarPtr(0xA000, 0), 200, t.words);
        t.words[5] = 0x4242;
        RasterPal8toRGB15(line, pc::FarPtr(0xA000, 0), 200, t.words);
        EXPECT_EQ(bios->vram[10], 0x42);
        EXPECT_EQ(bios->vram[11], 0x42);
        EXPECT_EQ(bios->vram[12], 0x12);   // 0x1000 + 3 * 6
    }
#ifdef RASTER_SIMD
    simd::useAvx2 = had[0];
    simd::useSsse3 = had[1];
    simd::useSse2 = had[2];
#endif
}

INSTANTIATE_TEST_SUITE_P(Window, Raster, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Direct" : "Accessors"); });

} // namespace
