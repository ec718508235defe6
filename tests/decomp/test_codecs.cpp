// The table of codecs: which codec a stream's codes name, which depths each plays, how large its
// frame buffer is, and that its decode call is the decoder's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decomp/dcmp.h"
#include "decomp/decomp8.h"
#include "quorvel/base/riff.h"

namespace {

TEST(Codecs, TheHandlerCodeNamesTheCodecThenTheCompression) {
    struct Case {
        const char* handler;   // null: the zero code
        uint32_t compression;
        const char* codec;
    } cases[] = {
        {nullptr, 0, "plain"},
        {"DIB ", 0, "plain"},
        {"DIB ", MakeFourCC("CRAM"), "plain"},   // the handler code decides
        {"MSVC", 0, "block"},
        {"msvc", 1, "block"},
        {"RLE ", 0, "rle8"},
        {"RLE ", MakeFourCC("CRAM"), "rle8"},
        {"cvid", MakeFourCC("CRAM"), "block"},   // a handler no codec takes: the compression decides
        {"cvid", MakeFourCC("MSVC"), "block"},
        {"cvid", 1, "rle8"},
        {"cvid", 0, "plain"},
        {"cvid", MakeFourCC("cvid"), "plain"},   // nothing named: plain frames
        {nullptr, 1, "plain"},                   // the zero handler code is the plain frames'
    };
    for (const Case& c : cases) {
        uint32_t handler = 0;
        if (c.handler) std::memcpy(&handler, c.handler, 4);
        const VideoCodec* codec = FindVideoCodec(handler, c.compression);
        ASSERT_NE(codec, nullptr);
        EXPECT_STREQ(codec->name, c.codec) << (c.handler ? c.handler : "0") << " / " << c.compression;
    }
}

TEST(Codecs, CompressionsDepthsAndRowOrder) {
    EXPECT_EQ(FindCompression(MakeFourCC("cvid")), nullptr);
    EXPECT_EQ(FindCompression(MakeFourCC("R565")), nullptr);   // the open takes it as plain 5-6-5
    struct Case {
        uint32_t compression;
        const char* codec;
        bool sixteenIs555;
        std::vector<uint32_t> played, refused, topDown;
        bool decodes;
    } cases[] = {
        {0, "plain", true, {8, 15, 16, 24}, {1, 4, 32}, {}, false},
        {MakeFourCC("CRAM"), "block", true, {8, 15}, {16, 24, 4}, {15}, true},
        {MakeFourCC("MSVC"), "block", true, {8, 15}, {16, 24, 4}, {15}, true},
        {1, "rle8", false, {8}, {4, 15, 16, 24}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        const VideoCodec* codec = FindCompression(c.compression);
        ASSERT_NE(codec, nullptr);
        EXPECT_STREQ(codec->name, c.codec);
        EXPECT_EQ(codec->sixteenIs555, c.sixteenIs555);
        for (uint32_t bits : c.played) EXPECT_TRUE(codec->depths.has(bits)) << bits;
        for (uint32_t bits : c.refused) EXPECT_FALSE(codec->depths.has(bits)) << bits;
        for (uint32_t bits : {8u, 15u, 16u, 24u})
            EXPECT_EQ(codec->topDownDepths.has(bits), std::find(c.topDown.begin(), c.topDown.end(), bits) != c.topDown.end())
                << bits;
        EXPECT_EQ(codec->decode != nullptr, c.decodes);
        EXPECT_EQ(codec->frameBytes != nullptr, c.decodes);
    }
}

TEST(Codecs, FrameBuffersHoldTheRowsTheDecodersWrite) {
    const VideoCodec* block = FindCompression(MakeFourCC("CRAM"));
    const VideoCodec* rle = FindCompression(1);
    ASSERT_TRUE(block && rle);
    EXPECT_EQ(block->frameBytes(FrameFormat{64, 48, 15, 128}), 64u * 48 * 2);
    EXPECT_EQ(block->frameBytes(FrameFormat{64, 48, 8, 64}), 64u * 48);
    EXPECT_EQ(rle->frameBytes(FrameFormat{64, 48, 8, 68}), 68u * 48);   // rows of the stride
}

TEST(Codecs, TheRowsDecodeAsTheirDecoders) {
    // Block codec, 8 bits: one colour for the first block, 5; a second word of colour 9.
    const uint8_t codes8[] = {0x05, 0x80, 0x09, 0x80, 0x00, 0x00};
    std::vector<uint8_t> byRow(16 * 8, 0xEE), byCall(16 * 8, 0xEE);
    FrameFormat f{16, 8, 8, 16};
    FindCompression(MakeFourCC("CRAM"))->decode(f, codes8, sizeof codes8, byRow.data(), uint32_t(byRow.size()));
    DecompressFrame8a(codes8, byCall.data(), 16, 8, 16, sizeof codes8, uint32_t(byCall.size()));
    EXPECT_EQ(byRow, byCall);
    EXPECT_EQ(byRow[0], 5);
    EXPECT_EQ(byRow[4], 9);
    // RLE8: a run of three pixels of 7, then the end of the bitmap; rows 20 bytes apart.
    const uint8_t rle8[] = {3, 7, 0, 1};
    std::vector<uint8_t> rleRow(20 * 4, 0xEE), rleCall(20 * 4, 0xEE);
    FindCompression(1)->decode(FrameFormat{16, 4, 8, 20}, rle8, sizeof rle8, rleRow.data(), uint32_t(rleRow.size()));
    EXPECT_EQ(VideoRLEDecompression(rle8, rleCall.data(), 20, uint32_t(rleCall.size()), sizeof rle8), 0);
    EXPECT_EQ(rleRow, rleCall);
    EXPECT_EQ(rleRow[2], 7);
    EXPECT_EQ(rleRow[3], 0xEE);
}

} // namespace
