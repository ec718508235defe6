// The decoders code by code on small hand-made frames: row order, the meaning of every kind of
// code, the edges of the block grid, and frames that end early or do not fit their buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decomp/dcmp.h"
#include "decomp/decomp8.h"
#include "quorvel/base/riff.h"

namespace {

using Words = std::vector<uint16_t>;

std::vector<uint8_t> bytesOf(const Words& words) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
    }
    return b;
}

// The rows the player gives the block codec: a multiple of 4 bytes at 8 bits, two bytes a pixel
// at 15 and 16.
FrameFormat blockFormat(int32_t width, int32_t height, uint16_t bits) {
    uint32_t stride = bits == 8 ? (uint32_t(width) + 3) & ~3u : 2 * uint32_t(width);
    return FrameFormat{width, height, bits, stride};
}

// A bitmap header, whose geometry each decode takes, and a frame buffer with guard bytes on
// either side that must survive every decode.
struct Frame {
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0x5A;
    BITMAPINFOHEADER bi{};
    std::vector<uint8_t> mem;
    uint32_t size = 0;

    Frame(int32_t width, int32_t height, uint16_t bits, uint8_t fill = 0xEE) {
        bi.biSize = 40;
        bi.biWidth = width;
        bi.biHeight = height;
        bi.biBitCount = bits;
        VideoDecompression(format(), nullptr, nullptr, DECOMP_FRAMESIZE, &size, 0, 0);
        mem.assign(size + 2 * kGuard, kGuardByte);
        std::memset(buf(), fill, size);
    }
    FrameFormat format() const { return blockFormat(bi.biWidth, bi.biHeight, bi.biBitCount); }
    uint8_t* buf() { return mem.data() + kGuard; }
    void decode(const std::vector<uint8_t>& codes, uint32_t bufferSize) {
        // The codes in a block of their own size, so that reading past them is caught.
        std::vector<uint8_t> src(codes);
        VideoDecompression(format(), src.data(), buf(), DECOMP_FRAME, nullptr, uint32_t(src.size()),
                           bufferSize);
    }
    void decode(const std::vector<uint8_t>& codes) { decode(codes, size); }
    uint16_t px16(int x, int row) {
        uint16_t v;
        std::memcpy(&v, buf() + size_t(row) * 2 * bi.biWidth + 2 * x, 2);
        return v;
    }
    uint8_t px8(int x, int row) { return buf()[size_t(row) * ((bi.biWidth + 3) & ~3) + x]; }
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (mem[i] != kGuardByte || mem[kGuard + size + i] != kGuardByte) return false;
        return true;
    }
    bool untouched(uint8_t fill = 0xEE) {
        for (uint32_t i = 0; i < size; ++i)
            if (buf()[i] != fill) return false;
        return true;
    }
};

constexpr uint16_t kFill16 = 0xEEEE;

// ---- Dispatch -------------------------------------------------------------------------------

TEST(Dispatch, FrameSizeByBitCount) {
    EXPECT_EQ(Frame(160, 120, 8).size, 19200u);
    EXPECT_EQ(Frame(160, 120, 15).size, 38400u);
    EXPECT_EQ(Frame(160, 120, 16).size, 38400u);
    EXPECT_EQ(Frame(160, 120, 24).size, 57600u);
}

TEST(Dispatch, OtherOperationsAndBitCountsTouchNothing) {
    Frame f(16, 8, 24);
    uint32_t size = 1234;
    f.decode(bytesOf({0x801F, 0x801F, 0x801F, 0x801F}));
    EXPECT_TRUE(f.untouched());
    VideoDecompression(f.format(), nullptr, f.buf(), DECOMP_END, &size, 0, f.size);
    VideoDecompression(f.format(), nullptr, f.buf(), 3, &size, 0, f.size);
    EXPECT_EQ(size, 1234u);
    EXPECT_TRUE(f.untouched());
}

// ---- 16-bit block codec ---------------------------------------------------------------------

TEST(Block16, FirstPixelLandsAtTheStartOfTheLastRow) {
    Frame f(160, 120, 15);
    f.decode(bytesOf({0x8000 | 0x1234, 0x8400}));
    // Byte offset 119 x 320: the bottom row of the picture is the last buffer row.
    uint16_t first;
    std::memcpy(&first, f.buf() + 119 * 320, 2);
    EXPECT_EQ(first, 0x1234);
    for (int row = 116; row < 120; ++row)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.px16(x, row), 0x1234) << x << "," << row;
    EXPECT_EQ(f.px16(4, 119), kFill16);
    EXPECT_EQ(f.px16(0, 115), kFill16);
}

TEST(Block16, HeightNotMultipleOfFourLeavesTheTopRows) {
    Frame f(160, 122, 15);
    f.decode(bytesOf(Words(40 * 30, 0x801F)));
    for (int row = 0; row < 122; ++row)
        for (int x = 0; x < 160; x += 53)
            EXPECT_EQ(f.px16(x, row), row < 2 ? kFill16 : 0x001F) << x << "," << row;
    EXPECT_TRUE(f.guardsIntact());
}

TEST(Block16, EndsAfterEveryBlockPositionWhateverFollows) {
    Frame f(160, 120, 15);
    Words codes(40 * 30, 0x8000 | 0x0321);
    codes.insert(codes.end(), 500, 0x8000 | 0x7C00);   // never read
    f.decode(bytesOf(codes));
    for (int row = 0; row < 120; ++row)
        for (int x = 0; x < 160; ++x) ASSERT_EQ(f.px16(x, row), 0x0321) << x << "," << row;
    EXPECT_TRUE(f.guardsIntact());
}

TEST(Block16, OneColourWordsClearBit15) {
    struct Case { uint16_t word, colour; } cases[] = {
        {0x8000, 0x0000}, {0x83FF, 0x03FF}, {0x8800, 0x0800}, {0xFFFF, 0x7FFF}};
    for (auto c : cases) {
        Frame f(4, 4, 15);
        f.decode(bytesOf({c.word}));
        for (int row = 0; row < 4; ++row)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(f.px16(x, row), c.colour) << std::hex << c.word;
    }
}

// Blocks numbered in coding order on a 160 x 120 picture: block n lies in block row n / 40 from
// the bottom, column n % 40; its bottom-left pixel is at buffer row 119 - 4 (n / 40).
uint16_t blockPixel(Frame& f, int n) { return f.px16((n % 40) * 4, 119 - 4 * (n / 40)); }

TEST(Block16, Skips) {
    struct Case { Words codes; int drawn; } cases[] = {
        {{0x8402, 0x8011}, 2},            // two blocks skipped
        {{0x87FF, 0x8011}, 1023},         // 1023 blocks: block row 25, column 23
        {{0x8427, 0x8401, 0x8011}, 40},   // from the last block of a row to the next row up
    };
    for (auto& c : cases) {
        Frame f(160, 120, 15);
        f.decode(bytesOf(c.codes));
        EXPECT_EQ(blockPixel(f, c.drawn), 0x0011) << c.drawn;
        EXPECT_EQ(blockPixel(f, c.drawn - 1), kFill16) << c.drawn;
        EXPECT_EQ(blockPixel(f, c.drawn + 1), kFill16) << c.drawn;
    }
    // A count of 0 skips every remaining block: the word after it is never drawn.
    Frame f(160, 120, 15);
    f.decode(bytesOf({0x8011, 0x8400, 0x8022, 0x8022}));
    EXPECT_EQ(blockPixel(f, 0), 0x0011);
    for (int n = 1; n < 1200; ++n) ASSERT_EQ(blockPixel(f, n), kFill16) << n;
    // A skip past the last block ends the frame.
    Frame g(8, 8, 15);
    g.decode(bytesOf({0x8405, 0x8022}));
    EXPECT_TRUE(g.untouched());
}

TEST(Block16, TwoColourPatternPicksFirstWhereBitsAreSet) {
    Frame f(4, 4, 15);
    f.decode(bytesOf({0x0001, 0x7C00, 0x0000}));
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(f.px16(x, row), (row == 3 && x == 0) ? 0x7C00 : 0x0000) << x << "," << row;
    // Pattern 0000h is an ordinary block: every pixel takes the second colour.
    Frame g(4, 4, 15);
    g.decode(bytesOf({0x0000, 0x1111, 0x2222}));
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(g.px16(x, row), 0x2222);
    // Pattern bits: nibble r is block row r counted from the bottom, bit k pixel k.
    Frame h(4, 4, 15);
    h.decode(bytesOf({0x4C21, 0x0001, 0x0002}));
    const char* expect[4] = {"1222", "2122", "2211", "2212"};   // block rows 0..3
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(h.px16(x, 3 - r), expect[r][x] == '1' ? 1 : 2) << r << "," << x;
}

TEST(Block16, EightColourQuadrants) {
    // Colours c0..c7 = 8001h, 2..8: c0 keeps its bit 15.
    auto block = [](uint16_t pattern) {
        return bytesOf({pattern, 0x8001, 2, 3, 4, 5, 6, 7, 8});
    };
    Frame f(4, 4, 15);
    f.decode(block(0x0800));
    // Block row 2 (second from the top): c5 c5 c7 c6; rows 0-1 take c1 c1 c3 c3, row 3 c5 c5 c7 c7.
    uint16_t want[4][4] = {{2, 2, 4, 4}, {2, 2, 4, 4}, {6, 6, 8, 7}, {6, 6, 8, 8}};
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.px16(x, 3 - r), want[r][x]) << r << "," << x;
    Frame g(4, 4, 15);
    g.decode(block(0x0008));
    EXPECT_EQ(g.px16(0, 3), 2);
    EXPECT_EQ(g.px16(1, 3), 2);
    EXPECT_EQ(g.px16(2, 3), 4);
    EXPECT_EQ(g.px16(3, 3), 3);
    // The first colour is stored as read, bit 15 set; the same word as a one-colour block loses it.
    Frame h(8, 4, 15);
    h.decode([] {
        auto b = bytesOf({0x0001, 0x8001, 2, 3, 4, 5, 6, 7, 8, 0x8001});
        return b;
    }());
    EXPECT_EQ(h.px16(0, 3), 0x8001);
    EXPECT_EQ(h.px16(4, 3), 0x0001);
}

TEST(Block16, GeometryThatCannotBeDecodedWritesNothing) {
    struct Case { int32_t w, h; } tiny[] = {{0, 120}, {3, 120}, {160, 0}, {160, 3}, {2, 2}};
    for (auto c : tiny) {
        Frame f(c.w, c.h, 15);
        f.mem.resize(f.mem.size() + 4096, Frame::kGuardByte);   // room for a wrong write to land
        f.decode(bytesOf(Words(64, 0x801F)));
        EXPECT_TRUE(f.untouched()) << c.w << "x" << c.h;
        EXPECT_TRUE(f.guardsIntact());
    }
    // A buffer smaller than the header's frame: nothing is written.
    Frame f(160, 120, 15);
    f.decode(bytesOf(Words(1200, 0x801F)), f.size - 1);
    EXPECT_TRUE(f.untouched());
}

TEST(Block16, DataThatEndsStopsBeforeTheIncompleteBlock) {
    // Two whole blocks, then a two-colour block without its second colour.
    Frame f(16, 4, 15);
    f.decode(bytesOf({0x8011, 0x0000, 0x0022, 0x0033, 0x0001, 0x0044}));
    EXPECT_EQ(f.px16(0, 3), 0x0011);
    EXPECT_EQ(f.px16(4, 3), 0x0033);
    EXPECT_EQ(f.px16(8, 3), kFill16);
    EXPECT_EQ(f.px16(12, 3), kFill16);
    // An eight-colour block cut short is not drawn either.
    Frame g(4, 4, 15);
    g.decode(bytesOf({0x0001, 0x8001, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(g.untouched());
}

// ---- 8-bit block codec ----------------------------------------------------------------------

std::vector<uint8_t> codes8(std::initializer_list<int> items) {
    // Values above 0xFF are words (W() marks small ones), the rest single colour bytes.
    std::vector<uint8_t> b;
    for (int v : items) {
        if (v > 0xFF) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        } else {
            b.push_back(uint8_t(v));
        }
    }
    return b;
}
constexpr int W(int word) { return word | 0x1000000; }
constexpr int W0 = W(0);

// Block n of a 16 x 8 picture (4 blocks a row): bottom-left pixel at column 4 (n % 4),
// row 4 (n / 4) of the bottom-up buffer.
uint8_t block8(Frame& f, int n) { return f.px8(4 * (n % 4), 4 * (n / 4)); }

TEST(Block8, ZeroWordEndsTheFrame) {
    Frame f(16, 8, 8);
    f.decode(codes8({W0, 0x8001}));
    EXPECT_TRUE(f.untouched());
    Frame g(16, 8, 8);
    g.decode(codes8({0x8001, W0, 0x8002}));
    EXPECT_EQ(block8(g, 0), 1);
    EXPECT_EQ(block8(g, 1), 0xEE);
}

TEST(Block8, OneColourWords) {
    struct Case { int word; uint8_t index; } cases[] = {{0x8000, 0}, {0x83FF, 0xFF}, {0x82AB, 0xAB}};
    for (auto c : cases) {
        Frame f(4, 4, 8);
        f.decode(codes8({c.word}));
        for (int row = 0; row < 4; ++row)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(f.px8(x, row), c.index) << std::hex << c.word;
    }
}

TEST(Block8, TwoColourFirstColourAtTheLowestAddress) {
    Frame f(4, 4, 8);
    f.decode(codes8({W(0x0001), 7, 9}));
    EXPECT_EQ(f.buf()[0], 7);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(f.buf()[i], 9) << i;
}

TEST(Block8, EightColourWordsReadEightColours) {
    // 8800h: bits 11 and 15, pixel 3 of block rows 2 and 3 take c6; the word after the eight
    // colours is read as the next block.
    for (int word : {0x8800, 0x8F00, 0x9000}) {
        Frame f(8, 4, 8);
        f.decode(codes8({word, 10, 11, 12, 13, 14, 15, 16, 17, 0x8005}));
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) {
                int bit = 4 * r + k;
                bool first = (word >> bit) & 1;
                int pair = (r < 2 ? 0 : 4) + (k < 2 ? 0 : 2);
                EXPECT_EQ(f.px8(k, r), 10 + pair + (first ? 0 : 1)) << std::hex << word << " " << bit;
            }
        EXPECT_EQ(f.px8(4, 0), 5) << std::hex << word;
    }
}

TEST(Block8, Skips) {
    struct Case { std::initializer_list<int> codes; int drawn; } cases[] = {
        {{0x8403, 0x8401, 0x8007}, 4},   // from the last block of a row to the next row up
        {{0x8400, 0x8007}, 0},           // a count of 0 moves nothing
        {{0x8406, 0x8007}, 6},
    };
    for (auto& c : cases) {
        Frame f(16, 8, 8);
        f.decode(codes8(c.codes));
        for (int n = 0; n < 8; ++n) EXPECT_EQ(block8(f, n), n == c.drawn ? 7 : 0xEE) << c.drawn;
    }
    Frame f(16, 8, 8);
    f.decode(codes8({0x8408, 0x8007}));   // past the last block: the frame ends
    EXPECT_TRUE(f.untouched());
}

TEST(Block8, RowsPaddedToFourAndPartialBlocksLeftAlone) {
    // Width 10: stride 12, two blocks a row; height 10: two block rows, top rows untouched.
    Frame f(12, 10, 8);
    f.bi.biWidth = 10;
    f.decode(codes8({0x8001, 0x8002, 0x8003, 0x8004}));
    EXPECT_EQ(f.px8(0, 0), 1);
    EXPECT_EQ(f.px8(7, 3), 2);
    EXPECT_EQ(f.px8(8, 0), 0xEE);   // columns 8-11 belong to no whole block
    EXPECT_EQ(f.px8(0, 4), 3);
    EXPECT_EQ(f.px8(7, 7), 4);
    EXPECT_EQ(f.px8(0, 8), 0xEE);
    EXPECT_TRUE(f.guardsIntact());
}

TEST(Block8, GeometryLargerThanTheBufferWritesNothing) {
    Frame f(16, 8, 8);
    f.bi.biWidth = 400;   // rows far longer than the buffer
    f.decode(codes8({0x8001, 0x8002}));
    EXPECT_TRUE(f.untouched());
    EXPECT_TRUE(f.guardsIntact());
    Frame g(16, 8, 8);
    g.bi.biHeight = 12;
    g.decode(codes8({0x8001}));
    EXPECT_TRUE(g.untouched());
}

TEST(Block8, DataThatEndsStopsBeforeTheIncompleteBlock) {
    Frame f(16, 4, 8);
    f.decode(codes8({0x8001, W(0x0001), 5, 6, 0x9000, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(block8(f, 0), 1);
    EXPECT_EQ(block8(f, 1), 5);
    EXPECT_EQ(block8(f, 2), 0xEE);
}

// ---- RLE8 -----------------------------------------------------------------------------------

struct Rle {
    static constexpr size_t kGuard = 32;
    uint16_t stride;
    uint32_t size;
    std::vector<uint8_t> mem;
    Rle(uint16_t stride, uint32_t size) : stride(stride), size(size), mem(size + kGuard, 0xEE) {}
    uint16_t run(std::vector<uint8_t> codes) {
        return VideoRLEDecompression(codes.data(), mem.data(), stride, size, uint32_t(codes.size()));
    }
    bool guardIntact() const {
        for (size_t i = size; i < mem.size(); ++i)
            if (mem[i] != 0xEE) return false;
        return true;
    }
};

TEST(Rle8, CodesAsTheBitmapFormatDefinesThem) {
    {
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x03, 0x05, 0x00, 0x01}), 0);
        EXPECT_EQ(std::vector<uint8_t>(r.mem.begin(), r.mem.begin() + 4),
                  (std::vector<uint8_t>{5, 5, 5, 0xEE}));
    }
    {   // end of line goes to the start of line 1
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x01, 0x01, 0x00, 0x00, 0x01, 0x09, 0x00, 0x01}), 0);
        EXPECT_EQ(r.mem[0], 1);
        EXPECT_EQ(r.mem[1], 0xEE);
        EXPECT_EQ(r.mem[8], 9);
    }
    {   // delta: four pixels right, one line up
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x00, 0x02, 0x04, 0x01, 0x01, 0x09, 0x00, 0x01}), 0);
        EXPECT_EQ(r.mem[12], 9);
        EXPECT_EQ(r.mem[0], 0xEE);
    }
    {   // absolute run of three and its pad byte
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x00, 0x03, 0x07, 0x08, 0x09, 0x00, 0x01, 0x0A, 0x00, 0x01}), 0);
        EXPECT_EQ(std::vector<uint8_t>(r.mem.begin(), r.mem.begin() + 5),
                  (std::vector<uint8_t>{7, 8, 9, 10, 0xEE}));
    }
    {   // absolute run of four: no pad
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x00, 0x04, 1, 2, 3, 4, 0x01, 0x0A, 0x00, 0x01}), 0);
        EXPECT_EQ(std::vector<uint8_t>(r.mem.begin(), r.mem.begin() + 6),
                  (std::vector<uint8_t>{1, 2, 3, 4, 10, 0xEE}));
    }
    {   // a run that crosses the end of a line goes on into the next line up
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x00, 0x02, 0x06, 0x00, 0x04, 0x03, 0x00, 0x01}), 0);
        EXPECT_EQ(r.mem[5], 0xEE);
        for (int i = 6; i < 10; ++i) EXPECT_EQ(r.mem[i], 3) << i;
        EXPECT_EQ(r.mem[10], 0xEE);
    }
}

TEST(Rle8, EndOfBufferResults) {
    {   // the last run ends exactly at the end: 0, without an end-of-bitmap code
        Rle r(4, 16);
        EXPECT_EQ(r.run({0x10, 0x01, 0x05, 0x02}), 0);
        EXPECT_EQ(r.mem[15], 1);
        EXPECT_TRUE(r.guardIntact());
    }
    {   // overrun by 3: FFFDh, nothing written past the end
        Rle r(4, 16);
        EXPECT_EQ(r.run({0x0C, 0x01, 0x07, 0x02, 0x05, 0x03}), 0xFFFD);
        EXPECT_EQ(r.mem[12], 2);
        EXPECT_TRUE(r.guardIntact());
    }
    {   // an absolute run overrunning by 2: FFFEh
        Rle r(4, 16);
        EXPECT_EQ(r.run({0x0E, 0x01, 0x00, 0x04, 9, 9, 9, 9, 0x05, 0x03}), 0xFFFE);
        EXPECT_EQ(r.mem[15], 9);
        EXPECT_TRUE(r.guardIntact());
    }
    {   // a delta far past the end writes nothing and reports the distance modulo 65 536
        Rle r(200, 1000);
        EXPECT_EQ(r.run({0x00, 0x02, 0x10, 0xFF, 0x01, 0x01}), uint16_t(1000 - (0x10 + 255 * 200)));
        EXPECT_TRUE(r.guardIntact());
    }
}

TEST(Rle8, CodesThatEndEarlyStopWhereTheDataEnds) {
    {   // no end-of-bitmap code: early termination reported as the distance to the end
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x03, 0x05}), 61);
        EXPECT_EQ(r.mem[2], 5);
    }
    {   // an absolute run whose bytes are not all there is not copied
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x02, 0x05, 0x00, 0x05, 1, 2, 3}), 62);
        EXPECT_EQ(r.mem[2], 0xEE);
    }
    {   // a delta without its y byte
        Rle r(8, 64);
        EXPECT_EQ(r.run({0x00, 0x02, 0x04}), 64);
    }
}

} // namespace
