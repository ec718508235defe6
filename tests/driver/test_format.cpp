// The driver's pixel converters, linked in, against a plain conversion worked out pixel by
// pixel: random staging data at every size the card captures and at widths that leave the
// wide steps of the fast converters a remainder of every length.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "driver/format.h"
#include "driver/state.h"

namespace {

struct Frame {
    uint16_t w, h;
};

// Each 5-bit component to 8 bits with its top three bits repeated below it (31 is 255), blue
// first.
std::vector<uint8_t> plain24(const std::vector<uint16_t>& staging, Frame f, uint32_t bytesPerRow, uint8_t fill) {
    std::vector<uint8_t> out(size_t(bytesPerRow) * f.h, fill);
    for (uint32_t y = 0; y < f.h; ++y)
        for (uint32_t x = 0; x < f.w; ++x) {
            uint32_t p = staging[size_t(y) * f.w + x];
            for (int c = 0; c < 3; ++c) {
                uint32_t v = (p >> (5 * c)) & 31;
                out[size_t(y) * bytesPerRow + 3 * x + c] = uint8_t(v << 3 | v >> 2);
            }
        }
    return out;
}

std::vector<uint8_t> plain8(const std::vector<uint16_t>& staging, Frame f, uint32_t bytesPerRow, uint8_t fill,
                            const std::vector<uint8_t>& table) {
    std::vector<uint8_t> out(size_t(bytesPerRow) * f.h, fill);
    for (uint32_t y = 0; y < f.h; ++y)
        for (uint32_t x = 0; x < f.w; ++x) out[size_t(y) * bytesPerRow + x] = table[staging[size_t(y) * f.w + x] & 0x7FFF];
    return out;
}

struct ConverterTest : ::testing::Test {
    std::mt19937 random{20251218};
    std::vector<uint16_t> staging;

    void use(Frame f, int bits) {
        staging.resize(size_t(f.w) * f.h);
        for (uint16_t& p : staging) p = uint16_t(random());
        pStagingBuffer = reinterpret_cast<uint8_t*>(staging.data());
        dStagingBytes = uint32_t(staging.size() * 2);
        wCaptureWidth = f.w;
        wCaptureHeight = f.h;
        dBytesPerRow = (uint32_t(f.w) * bits + 31) / 32 * 4;
        dImageSize = dBytesPerRow * f.h;
    }
    void TearDown() override {
        pStagingBuffer = nullptr;
        pTransTable = nullptr;
    }
};

const Frame kFrames[] = {{80, 60},  {160, 120}, {320, 240}, {640, 480}, {1, 1},  {2, 3},   {3, 2},  {15, 4},
                         {16, 3},   {17, 5},    {31, 2},    {32, 2},    {33, 3}, {47, 2},  {48, 2}, {49, 3},
                         {63, 2},   {64, 2},    {65, 2},    {95, 1},    {97, 3}, {641, 2}, {5, 0}};

TEST_F(ConverterTest, TwentyFourBitsMatchThePlainConversion) {
    for (Frame f : kFrames)
        for (size_t offset : {0, 1, 3}) {   // the application's buffer need not be aligned
            SCOPED_TRACE(::testing::Message() << f.w << "x" << f.h << " at +" << offset);
            use(f, 24);
            std::vector<uint8_t> out(dImageSize + offset + 64, 0xA5);
            ConvertTo24Bit(out.data() + offset);
            std::vector<uint8_t> expect = plain24(staging, f, dBytesPerRow, 0xA5);
            EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin() + ptrdiff_t(offset)));
            for (size_t i = 0; i < offset; ++i) EXPECT_EQ(out[i], 0xA5) << "before the frame";
            for (size_t i = offset + dImageSize; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "after the frame, " << i;
        }
}

TEST_F(ConverterTest, TwentyFourBitsBlackIsZeroAndWhiteIsFull) {
    for (uint16_t p : {uint16_t(0x0000), uint16_t(0x7FFF), uint16_t(0xFFFF), uint16_t(0x8000), uint16_t(0x001F),
                       uint16_t(0x03E0), uint16_t(0x7C00)}) {
        use({640, 480}, 24);
        std::fill(staging.begin(), staging.end(), p);
        std::vector<uint8_t> out(dImageSize, 0xA5);
        ConvertTo24Bit(out.data());
        uint8_t b = (p & 0x1F) ? 255 : 0, g = (p & 0x3E0) ? 255 : 0, r = (p & 0x7C00) ? 255 : 0;
        int bad = 0;
        for (size_t i = 0; i < out.size(); i += 3) bad += out[i] != b || out[i + 1] != g || out[i + 2] != r;
        EXPECT_EQ(bad, 0) << std::hex << p;
    }
}

TEST_F(ConverterTest, EightBitsMatchThePlainConversion) {
    std::vector<uint8_t> table(32768);
    for (uint8_t& t : table) t = uint8_t(random());
    for (Frame f : kFrames) {
        SCOPED_TRACE(::testing::Message() << f.w << "x" << f.h);
        use(f, 8);
        pTransTable = table.data();
        std::vector<uint8_t> out(dImageSize, 0xA5);
        ConvertTo8Bit(out.data());
        EXPECT_TRUE(out == plain8(staging, f, dBytesPerRow, 0xA5, table));
    }
}

// Every set of vector units the processor may leave the converters (AVX2 with FMA, SSSE3 alone,
// none), on every frame of the table, into buffers at odd addresses: the 24-bit frames, the
// 8-bit frames through an application's table, and the 8-bit frames of the default table (which
// the converter may work out instead of reading), each byte as the plain conversion gives it and
// nothing written around the frame. The default table's frames use every one of the 32 768
// pixel values once.
TEST_F(ConverterTest, EveryVectorPathMatchesThePlainConversion) {
    const bool had[3] = {iConvertAvx2, iConvertSsse3, iConvertFma};
    struct Units {
        bool avx2, ssse3, fma;
    } sets[] = {{had[0], had[1], had[2]}, {false, had[1], false}, {false, false, false}};
    std::vector<uint8_t> application(32768), grey(32768);
    for (uint8_t& t : application) t = uint8_t(random());
    std::vector<Frame> frames(std::begin(kFrames), std::end(kFrames));
    frames.push_back({256, 128});   // 32 768 pixels
    enum Kind { kTwentyFour, kApplication, kDefault };
    for (const Units& u : sets)
        for (Kind kind : {kTwentyFour, kApplication, kDefault})
            for (Frame f : frames)
                for (size_t offset : {0, 1, 3}) {
                    SCOPED_TRACE(::testing::Message() << "units " << u.avx2 << u.ssse3 << u.fma << " kind " << kind << " "
                                                      << f.w << "x" << f.h << " at +" << offset);
                    iConvertAvx2 = u.avx2;
                    iConvertSsse3 = u.ssse3;
                    iConvertFma = u.fma;
                    use(f, kind == kTwentyFour ? 24 : 8);
                    if (f.w == 256)
                        for (size_t i = 0; i < staging.size(); ++i) staging[i] = uint16_t(i | (i & 1) << 15);
                    std::vector<uint8_t> out(dImageSize + offset + 64, 0xA5), expect;
                    if (kind == kTwentyFour) {
                        ConvertTo24Bit(out.data() + offset);
                        expect = plain24(staging, f, dBytesPerRow, 0xA5);
                    } else {
                        pTransTable = kind == kApplication ? application.data() : grey.data();
                        if (kind == kDefault) BuildDefaultTable();
                        ConvertTo8Bit(out.data() + offset);
                        expect = plain8(staging, f, dBytesPerRow, 0xA5,
                                        kind == kApplication ? application : std::vector<uint8_t>(grey));
                    }
                    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin() + ptrdiff_t(offset)));
                    for (size_t i = 0; i < offset; ++i) EXPECT_EQ(out[i], 0xA5) << "before the frame";
                    for (size_t i = offset + dImageSize; i < out.size(); ++i)
                        ASSERT_EQ(out[i], 0xA5) << "after the frame, " << i;
                }
    iConvertAvx2 = had[0];
    iConvertSsse3 = had[1];
    iConvertFma = had[2];
}

} // namespace
