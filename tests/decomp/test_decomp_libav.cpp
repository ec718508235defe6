// The decoders against libavcodec: block-codec movies made by the ffmpeg program, and 8-bit
// block-codec and RLE8 streams built here, wrapped in AVI files and read back by libavformat.
// Then the same frames cut short and random bytes, which must never lead a decoder outside its
// buffers (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "decomp/dcmp.h"
#include "decomp/decomp8.h"
#include "quorvel/base/riff.h"
#include "tests/decomp/avclips.h"

namespace {

using avclips::Bytes;

std::string fixtureDir() {
    std::string dir = std::filesystem::temp_directory_path().string() + "/decomp_fixtures-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

// Decodes frames one after the other into one buffer, as the player does.
struct OurDecoder {
    FrameFormat format{};
    Bytes frame;
    OurDecoder(int width, int height, int bits) {
        // The rows the player gives the block codec: a multiple of 4 bytes at 8 bits, two bytes a
        // pixel at 15.
        uint32_t stride = bits == 8 ? (uint32_t(width) + 3) & ~3u : 2 * uint32_t(width);
        format = FrameFormat{width, height, uint16_t(bits), stride};
        uint32_t size = 0;
        VideoDecompression(format, nullptr, nullptr, DECOMP_FRAMESIZE, &size, 0, 0);
        frame.assign(size, 0);
    }
    void decode(const Bytes& packet) {
        VideoDecompression(format, packet.data(), frame.data(), DECOMP_FRAME, nullptr,
                           uint32_t(packet.size()), uint32_t(frame.size()));
    }
};

// Kinds of code in a 16-bit stream: skip, one colour, two colours, eight colours.
struct Kinds16 { int skip = 0, one = 0, two = 0, eight = 0; };
Kinds16 kinds16(const Bytes& p) {
    Kinds16 k;
    for (size_t i = 0; i + 1 < p.size();) {
        uint16_t w = uint16_t(p[i] | p[i + 1] << 8);
        if (w & 0x8000) {
            ((w & 0xFC00) == 0x8400 ? k.skip : k.one)++;
            i += 2;
        } else if (i + 3 < p.size() && (p[i + 3] & 0x80)) {
            k.eight++;
            i += 18;
        } else {
            k.two++;
            i += 6;
        }
    }
    return k;
}

// ---- 16-bit movies made by ffmpeg -------------------------------------------------------------

struct Recipe { const char* source; int width, height; };

class Ffmpeg16 : public ::testing::TestWithParam<Recipe> {};

TEST_P(Ffmpeg16, DecodesAsLibavcodecDoes) {
    Recipe r = GetParam();
    std::string path = fixtureDir() + "/" + r.source + "_" + std::to_string(r.width) + ".avi";
    ASSERT_TRUE(avclips::ffmpeg(std::string("-f lavfi -i ") + r.source + "=size=" + std::to_string(r.width) +
                                "x" + std::to_string(r.height) + ":rate=15 -frames:v 10 -c:v msvideo1 " + path));
    avclips::Clip clip;
    ASSERT_TRUE(avclips::readClip(path, clip));
    ASSERT_EQ(clip.frames.size(), 10u);
    ASSERT_EQ(clip.width, r.width);
    ASSERT_EQ(clip.bits, 16);

    OurDecoder ours(r.width, r.height, 15);   // the open rewrites 16 as 15 for this codec
    Kinds16 all;
    for (size_t n = 0; n < clip.frames.size(); ++n) {
        Kinds16 k = kinds16(clip.packets[n]);
        all.skip += k.skip, all.one += k.one, all.two += k.two, all.eight += k.eight;
        ours.decode(clip.packets[n]);
        const Bytes& theirs = clip.frames[n];
        ASSERT_EQ(theirs.size(), ours.frame.size());
        size_t differing = 0;
        for (size_t i = 0; i < theirs.size(); i += 2) {
            uint16_t a = uint16_t(ours.frame[i] | ours.frame[i + 1] << 8) & 0x7FFF;
            uint16_t b = uint16_t(theirs[i] | theirs[i + 1] << 8) & 0x7FFF;
            if (a != b && differing++ < 5)
                ADD_FAILURE() << "frame " << n << " pixel " << (i / 2) % r.width << "," << (i / 2) / r.width
                              << ": ours " << std::hex << a << ", libavcodec " << b;
        }
        EXPECT_EQ(differing, 0u) << "frame " << n;
    }
    // The movie exercises the codes that matter.
    EXPECT_GT(all.skip, 0);
    EXPECT_GT(all.one, 0);
    EXPECT_GT(all.two, 0);
    EXPECT_GT(all.eight, 0);
}

INSTANTIATE_TEST_SUITE_P(Movies, Ffmpeg16,
                         ::testing::Values(Recipe{"testsrc", 160, 120}, Recipe{"mandelbrot", 160, 120},
                                           Recipe{"testsrc", 320, 240}, Recipe{"mandelbrot", 320, 240}),
                         [](const auto& info) {
                             return std::string(info.param.source) + std::to_string(info.param.width);
                         });

// ---- 8-bit streams built here -----------------------------------------------------------------

// Pictures whose blocks are flat, two-coloured, many-coloured or copied from the picture
// before, so that the encoders use every code; bottom row first.
std::vector<Bytes> syntheticPictures(int width, int height, int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> pics;
    Bytes prev(size_t(width) * height, 0);
    for (int n = 0; n < count; ++n) {
        Bytes pic(prev);
        for (int by = 0; by < height / 4; ++by)
            for (int bx = 0; bx < width / 4; ++bx) {
                int kind = rng() % 5;
                // Long stretches of unchanged blocks across block rows in later pictures.
                if (n > 0 && ((by * 7 + n) % 5 < 2 || kind == 0)) continue;
                uint8_t a = uint8_t(rng()), b = uint8_t(rng());
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 4; ++k) {
                        uint8_t& p = pic[size_t(by * 4 + r) * width + bx * 4 + k];
                        p = kind == 1 ? a : kind == 2 ? ((rng() & 1) ? a : b) : uint8_t(rng());
                    }
            }
        pics.push_back(pic);
        prev = pic;
    }
    return pics;
}

Bytes greyPalette() {
    Bytes pal(1024, 0);
    for (int i = 0; i < 256; ++i) pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = uint8_t(i);
    return pal;
}

// Our bottom-up 8-bit buffer against libavcodec's top-down picture.
void expectSame8(const Bytes& ours, const Bytes& theirs, int width, int height, size_t n) {
    size_t differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t a = ours[size_t(y) * width + x];
            uint8_t b = theirs[size_t(height - 1 - y) * width + x];
            if (a != b && differing++ < 5)
                ADD_FAILURE() << "frame " << n << " pixel " << x << "," << y << " from the bottom: ours "
                              << int(a) << ", libavcodec " << int(b);
        }
    EXPECT_EQ(differing, 0u) << "frame " << n;
}

struct Size { int width, height; };

class Cram8 : public ::testing::TestWithParam<Size> {};

TEST_P(Cram8, DecodesAsLibavcodecDoes) {
    Size s = GetParam();
    std::vector<Bytes> pics = syntheticPictures(s.width, s.height, 8, 7);
    Bytes palette = greyPalette();
    std::vector<Bytes> real;
    Bytes realPalette;
    ASSERT_TRUE(avclips::pictures332("mandelbrot", s.width, s.height, 4, fixtureDir(), real, realPalette));
    pics.insert(pics.end(), real.begin(), real.end());

    std::vector<Bytes> packets;
    for (size_t n = 0; n < pics.size(); ++n)
        packets.push_back(avclips::encodeCram8(pics[n], n ? &pics[n - 1] : nullptr, s.width, s.height));
    std::string path = fixtureDir() + "/cram8_" + std::to_string(s.width) + ".avi";
    ASSERT_TRUE(avclips::writeAvi(path, s.width, s.height, 8, MakeFourCC("CRAM"), MakeFourCC("MSVC"),
                                  palette, packets));
    avclips::Clip clip;
    ASSERT_TRUE(avclips::readClip(path, clip));
    ASSERT_EQ(clip.frames.size(), pics.size());

    OurDecoder ours(s.width, s.height, 8);
    for (size_t n = 0; n < packets.size(); ++n) {
        ours.decode(packets[n]);
        expectSame8(ours.frame, clip.frames[n], s.width, s.height, n);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Cram8, ::testing::Values(Size{160, 120}, Size{64, 48}),
                         [](const auto& info) { return std::to_string(info.param.width); });

// RLE8 of the changes from the picture before: deltas over unchanged stretches and lines, runs,
// absolute runs of odd and even length, end of line, end of bitmap. Runs stay within their line
// and deltas inside the picture, where every reader agrees.
Bytes encodeRle8Delta(const Bytes& pic, const Bytes* prev, int width, int height) {
    if (!prev) return avclips::encodeRle8(pic, width, height);
    Bytes out;
    auto same = [&](int y, int x) { return pic[size_t(y) * width + x] == (*prev)[size_t(y) * width + x]; };
    int lastChanged = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!same(y, x)) lastChanged = y;
    for (int y = 0; y <= lastChanged; ++y) {
        int x = 0;
        while (x < width) {
            int u = 0;
            while (x + u < width && same(y, x + u)) ++u;
            if (x + u == width) break;                 // unchanged to the end of the line
            if (u >= 4) {                              // jump over the unchanged stretch
                int dx = std::min(u, 255);
                out.insert(out.end(), {0, 2, uint8_t(dx), 0});
                x += dx;
                continue;
            }
            int c = 1;   // changed stretch (short unchanged gaps included)
            while (x + c < width && c < 255 && !(x + c + 3 < width && same(y, x + c) && same(y, x + c + 1) &&
                                                 same(y, x + c + 2) && same(y, x + c + 3)))
                ++c;
            const uint8_t* row = &pic[size_t(y) * width + x];
            int run = 1;
            while (run < c && row[run] == row[0]) ++run;
            if (run == c || c < 3) {
                out.push_back(uint8_t(run)); out.push_back(row[0]);
                x += run;
            } else {
                out.push_back(0); out.push_back(uint8_t(c));
                out.insert(out.end(), row, row + c);
                if (c & 1) out.push_back(0);
                x += c;
            }
        }
        if (y == lastChanged) break;
        out.push_back(0); out.push_back(0);
    }
    out.push_back(0); out.push_back(1);
    return out;
}

TEST(Rle8, DecodesAsLibavcodecDoes) {
    const int width = 160, height = 120;
    std::vector<Bytes> pics = syntheticPictures(width, height, 6, 11);
    // Long runs and flat lines too.
    for (size_t n = 2; n < pics.size(); n += 2)
        for (int y = 10; y < 40; ++y) std::fill_n(&pics[n][size_t(y) * width + 8], 100, uint8_t(n));
    std::vector<Bytes> real;
    Bytes palette;
    ASSERT_TRUE(avclips::pictures332("testsrc", width, height, 4, fixtureDir(), real, palette));
    pics.insert(pics.end(), real.begin(), real.end());

    std::vector<Bytes> packets;
    bool delta = false, oddAbsolute = false, evenAbsolute = false;
    for (size_t n = 0; n < pics.size(); ++n) {
        packets.push_back(encodeRle8Delta(pics[n], n ? &pics[n - 1] : nullptr, width, height));
        ASSERT_NE(packets.back().size(), size_t(width) * height);   // read as raw otherwise
        const Bytes& p = packets.back();
        for (size_t i = 0; i + 1 < p.size();) {
            if (p[i] != 0) { i += 2; continue; }
            uint8_t e = p[i + 1];
            if (e == 2) { delta = true; i += 4; }
            else if (e >= 3) { (e & 1 ? oddAbsolute : evenAbsolute) = true; i += 2 + e + (e & 1); }
            else i += 2;
        }
    }
    EXPECT_TRUE(delta && oddAbsolute && evenAbsolute);

    std::string path = fixtureDir() + "/rle8.avi";
    ASSERT_TRUE(avclips::writeAvi(path, width, height, 8, 1, MakeFourCC("RLE "), palette, packets));
    avclips::Clip clip;
    ASSERT_TRUE(avclips::readClip(path, clip));
    ASSERT_EQ(clip.frames.size(), pics.size());
    Bytes frame(size_t(width) * height, 0);
    for (size_t n = 0; n < packets.size(); ++n) {
        EXPECT_EQ(VideoRLEDecompression(packets[n].data(), frame.data(), width, uint32_t(frame.size()),
                                        uint32_t(packets[n].size())), 0);
        expectSame8(frame, clip.frames[n], width, height, n);
        EXPECT_EQ(frame, pics[n]) << "frame " << n;   // the encoding is lossless
    }
}

// ---- Frames cut short and random bytes -------------------------------------------------------

// Decodes every prefix of a frame into a fresh buffer of its exact size: each pixel ends up
// either as it was or as the whole frame makes it.
template <typename Decode>
void everyCut(const Bytes& packet, size_t frameSize, Decode decode) {
    Bytes full(frameSize, 0xA7);
    decode(packet, full);
    for (size_t len = 0; len <= packet.size(); ++len) {
        Bytes cut(packet.begin(), packet.begin() + ptrdiff_t(len));   // exact size: over-reads are caught
        Bytes frame(frameSize, 0xA7);
        decode(cut, frame);
        for (size_t i = 0; i < frameSize; ++i)
            if (frame[i] != 0xA7 && frame[i] != full[i]) {
                ADD_FAILURE() << "cut at " << len << ": byte " << i << " is neither old nor final";
                return;
            }
    }
}

TEST(Robustness, FramesCutAtEveryLength) {
    std::string path = fixtureDir() + "/cut16.avi";
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=15 -frames:v 3 -c:v msvideo1 " + path));
    avclips::Clip clip;
    ASSERT_TRUE(avclips::readClip(path, clip));
    for (size_t n = 0; n < clip.packets.size(); ++n) {
        OurDecoder d(64, 48, 15);
        everyCut(clip.packets[n], d.frame.size(), [&](const Bytes& p, Bytes& out) {
            VideoDecompression(d.format, p.data(), out.data(), DECOMP_FRAME, nullptr, uint32_t(p.size()),
                               uint32_t(out.size()));
        });
    }
    std::vector<Bytes> pics = syntheticPictures(64, 48, 2, 3);
    for (size_t n = 0; n < pics.size(); ++n) {
        OurDecoder d(64, 48, 8);
        everyCut(avclips::encodeCram8(pics[n], n ? &pics[0] : nullptr, 64, 48), d.frame.size(),
                 [&](const Bytes& p, Bytes& out) {
                     VideoDecompression(d.format, p.data(), out.data(), DECOMP_FRAME, nullptr,
                                        uint32_t(p.size()), uint32_t(out.size()));
                 });
        everyCut(encodeRle8Delta(pics[n], n ? &pics[0] : nullptr, 64, 48), 64 * 48,
                 [&](const Bytes& p, Bytes& out) {
                     VideoRLEDecompression(p.data(), out.data(), 64, uint32_t(out.size()), uint32_t(p.size()));
                 });
    }
}

TEST(Robustness, RandomBytesAndHeaders) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        int width = int(rng() % 70), height = int(rng() % 70);
        int bits = (round & 1) ? 8 : 15;
        OurDecoder d(width, height, bits);
        Bytes src(rng() % 3000);
        for (auto& b : src) b = uint8_t(rng());
        // Skip codes are rare in random words; make some frames mostly skips and colours.
        if (round % 3 == 0)
            for (size_t i = 1; i < src.size(); i += 2) src[i] = uint8_t(0x80 | (src[i] & 0x07));
        // Sometimes the buffer is smaller than the header says.
        uint32_t size = uint32_t(d.frame.size());
        if (round % 7 == 0 && size) size = uint32_t(rng() % size);
        Bytes frame(size, 0);
        VideoDecompression(d.format, src.data(), frame.data(), DECOMP_FRAME, nullptr, uint32_t(src.size()), size);
        // With whole blocks the frame needs every byte of its size: a smaller buffer gets nothing.
        if (size < d.frame.size() && width % 4 == 0 && height % 4 == 0) {
            EXPECT_EQ(frame, Bytes(size, 0));
        }

        uint16_t stride = uint16_t(rng() % 80 + 1);
        Bytes rle(rng() % 5000 + 1);
        VideoRLEDecompression(src.data(), rle.data(), stride, uint32_t(rle.size()), uint32_t(src.size()));
    }
}

} // namespace
