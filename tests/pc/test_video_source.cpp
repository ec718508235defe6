// The test pattern source's pictures against a plain pixel-by-pixel drawing of the pattern as
// documented, over frames where the counter rolls over and the bar wraps, on both inputs, in the
// order a capture meets them and out of order, into one picture and into fresh ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/host/videosource.h"

namespace {

// The documented pattern, one pixel at a time, shown as 8-bit red, green, blue.
void plainPattern(uint64_t f, int input, std::vector<uint8_t>& rgb) {
    rgb.resize(size_t(pc::VideoFrame::kWidth) * pc::VideoFrame::kHeight * 3);
    for (int y = 0; y < pc::VideoFrame::kHeight; ++y)
        for (int x = 0; x < pc::VideoFrame::kWidth; ++x) {
            uint16_t v;
            if (x < 128) {
                v = ((f >> (15 - x / 8)) & 1) ? 0x7FFF : 0;
            } else {
                if (((int64_t(x) - 128 - 4 * int64_t(f % 128)) % 512 + 512) % 512 < 16)
                    v = 0x7FFF;
                else
                    v = uint16_t((y % 32) << 10 | (((y / 32) ^ (x / 32)) % 32) << 5 | (x % 32));
                if (input) v ^= 0x7FFF;
            }
            uint8_t* p = rgb.data() + (size_t(y) * pc::VideoFrame::kWidth + x) * 3;
            for (int c = 0; c < 3; ++c) {
                unsigned five = (v >> (10 - 5 * c)) & 31;
                p[c] = uint8_t(five * 8 + five / 4);
            }
        }
}

// The first differing pixel, or "" when the pictures are the same.
std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got.size() != want.size()) return "size " + std::to_string(got.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            size_t px = i / 3;
            return "pixel (" + std::to_string(px % pc::VideoFrame::kWidth) + ", " +
                   std::to_string(px / pc::VideoFrame::kWidth) + ") channel " + std::to_string(i % 3) + ": " +
                   std::to_string(got[i]) + " for " + std::to_string(want[i]);
        }
    return "";
}

std::unique_ptr<pc::VideoSource> pattern() {
    std::string error;
    auto source = pc::makeVideoSource("pattern", error);
    EXPECT_TRUE(source) << error;
    return source;
}

TEST(PatternSource, EveryPixelOverBarWrapsAndCounterRollOvers) {
    auto source = pattern();
    ASSERT_TRUE(source);
    std::vector<uint64_t> frames;
    for (uint64_t f = 0; f < 140; ++f) frames.push_back(f);   // the bar's whole round and its wrap
    for (uint64_t f : {255ull, 256ull, 4095ull, 4096ull, 65535ull, 65536ull, 65537ull, 0x1FFFFull,
                       (1ull << 32) - 1, 1ull << 32, ~0ull})
        frames.push_back(f);
    pc::VideoFrame picture;   // one picture for all frames, as the card keeps it
    std::vector<uint8_t> want;
    for (int input = 0; input < 2; ++input)
        for (uint64_t f : frames) {
            source->render(f, input, picture);
            plainPattern(f, input, want);
            std::string d = firstDifference(picture.rgb, want);
            ASSERT_EQ(d, "") << "frame " << f << " input " << input;
        }
}

TEST(PatternSource, SameInAnyOrderAndIntoAnyPicture) {
    auto source = pattern();
    ASSERT_TRUE(source);
    pc::VideoFrame kept;
    std::vector<uint8_t> want;
    const std::pair<uint64_t, int> order[] = {{200, 1}, {3, 0}, {127, 1}, {127, 0}, {1, 1}, {65535, 0}, {124, 1}, {0, 0}};
    for (auto [f, input] : order) {
        plainPattern(f, input, want);
        source->render(f, input, kept);
        ASSERT_EQ(firstDifference(kept.rgb, want), "") << "frame " << f << " input " << input;
        pc::VideoFrame fresh;   // a picture holding something else beforehand
        for (size_t i = 0; i < fresh.rgb.size(); ++i) fresh.rgb[i] = uint8_t(i * 7 + 1);
        source->render(f, input, fresh);
        ASSERT_EQ(firstDifference(fresh.rgb, want), "") << "fresh picture, frame " << f << " input " << input;
    }
}

TEST(PatternSource, AgreesWithPatternPixel) {
    auto source = pattern();
    ASSERT_TRUE(source);
    pc::VideoFrame picture;
    int wrong = 0;
    for (uint64_t f : {0ull, 5ull, 126ull, 65536ull + 77})
        for (int input = 0; input < 2; ++input) {
            source->render(f, input, picture);
            for (int y = 0; y < pc::VideoFrame::kHeight; y += 3)
                for (int x = 0; x < pc::VideoFrame::kWidth; ++x) {
                    uint16_t v = pc::patternPixel(x, y, f, input);
                    const uint8_t* p = picture.at(x, y);
                    if (p[0] >> 3 != (v >> 10 & 31) || p[1] >> 3 != (v >> 5 & 31) || p[2] >> 3 != (v & 31)) ++wrong;
                }
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace
