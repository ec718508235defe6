// Movie file reads: plain reads from a hard disk; from a CD-ROM, two 32 KiB windows read in
// aligned pieces, each piece of a sequential play read once.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "quorvel/quorvel.h"
#include "tests/quorvel/readlog.h"

namespace {

struct LoggedFile {
    std::vector<uint8_t> data;
    std::vector<std::pair<long, size_t>>& reads = readLog.reads;
};

std::FILE* open(LoggedFile& f) {
    std::FILE* s = std::tmpfile();
    std::fwrite(f.data.data(), 1, f.data.size(), s);
    std::rewind(s);
    return s;
}

class FileRead : public ::testing::Test {
protected:
    void SetUp() override {
        file.data.resize(300000);
        for (size_t i = 0; i < file.data.size(); ++i) file.data[i] = uint8_t(i * 7 + i / 251);
        stream = open(file);
        readLog.reads.clear();
        CDROMPlayback = 1;
        pCDBuff = static_cast<uint8_t*>(MemAlloc(32768));
        pCDBuffAux = static_cast<uint8_t*>(MemAlloc(32768));
        dCDBuffOfs = dCDBuffAuxOfs = 0xFFFFFFFFu;
    }
    void TearDown() override {
        std::fclose(stream);
        MemFree(pCDBuff);
        MemFree(pCDBuffAux);
        pCDBuff = pCDBuffAux = nullptr;
        CDROMPlayback = 0;
    }
    std::vector<uint8_t> readAt(long at, uint16_t n) {
        std::vector<uint8_t> out(n);
        std::fseek(stream, at, SEEK_SET);
        file.reads.clear();
        readLog.on = true;
        MovieFileRead(out.data(), n, 1, stream);
        readLog.on = false;
        return out;
    }
    bool same(const std::vector<uint8_t>& got, long at) {
        return std::equal(got.begin(), got.end(), file.data.begin() + at);
    }
    LoggedFile file;
    std::FILE* stream = nullptr;
};

TEST_F(FileRead, SequentialSmallChunksReadEveryPieceOnceInAlignedWindows) {
    std::vector<std::pair<long, size_t>> all;
    for (long at = 0; at + 1500 <= 290000; at += 1517) {   // interleaved chunks of odd sizes
        auto got = readAt(at, 1500);
        ASSERT_TRUE(same(got, at)) << at;
        all.insert(all.end(), file.reads.begin(), file.reads.end());
    }
    std::vector<long> offsets;
    for (auto [off, len] : all) {
        EXPECT_EQ(len, 32768u);
        EXPECT_EQ(off % 32768, 0);
        offsets.push_back(off);
    }
    std::vector<long> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a piece was read twice";
    EXPECT_EQ(sorted.front(), 0);
    EXPECT_GE(sorted.back(), 262144);
}

TEST_F(FileRead, ChunkAcrossABoundaryComesWholeAndItsEndBecomesThePrimaryWindow) {
    auto got = readAt(32000, 2000);
    EXPECT_TRUE(same(got, 32000));
    EXPECT_EQ(dCDBuffOfs, 32768u);
    EXPECT_EQ(dCDBuffAuxOfs, 65536u);
}

TEST_F(FileRead, FarSeekRefillsThePrimaryWindowOnly) {
    readAt(100, 100);
    readAt(32700, 200);   // runs into the next window: that becomes primary, the one after it is read
    ASSERT_EQ(dCDBuffOfs, 32768u);
    ASSERT_EQ(dCDBuffAuxOfs, 65536u);
    auto got = readAt(200000, 300);
    EXPECT_TRUE(same(got, 200000));
    ASSERT_EQ(file.reads.size(), 1u);
    EXPECT_EQ(file.reads[0].first, 196608);
    EXPECT_EQ(dCDBuffOfs, 196608u);
    EXPECT_EQ(dCDBuffAuxOfs, 65536u);   // left as it was
}

TEST_F(FileRead, ReadLongerThanTheWindowsServeComesStraightFromTheFile) {
    auto got = readAt(30000, 38400);   // an uncompressed 160x120 16-bit frame
    EXPECT_TRUE(same(got, 30000));
    auto got2 = readAt(10, 60000);
    EXPECT_TRUE(same(got2, 10));
}

// Two readers, the picture trailing the sound by about three windows: with four windows kept
// behind the primary one, both are served and every piece of the file is read once, in order.
// A reader that falls behind everything kept is read into the oldest window, and the leading
// reader's windows stay as they were.
TEST_F(FileRead, WindowsKeptBehindServeATrailingReaderAndTheFileIsReadOnceInOrder) {
    SetCDWindowsBehind(4);
    std::fseek(stream, 0, SEEK_SET);
    readLog.on = true;
    PrimeCDWindows(stream, 0);   // as the sound starts: six windows from the start on
    readLog.on = false;
    std::vector<long> offsets;
    for (auto [off, len] : file.reads) offsets.push_back(off);
    EXPECT_EQ(offsets.size(), 6u);
    for (long lead = 100000; lead + 1500 <= 290000; lead += 1517) {
        for (long at : {lead, lead - 100000}) {
            auto got = readAt(at, 1500);
            ASSERT_TRUE(same(got, at)) << at;
            for (auto [off, len] : file.reads) {
                EXPECT_EQ(len, 32768u);
                offsets.push_back(off);
            }
        }
    }
    ASSERT_FALSE(offsets.empty());
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    EXPECT_TRUE(std::adjacent_find(offsets.begin(), offsets.end()) == offsets.end()) << "a piece was read twice";
    uint32_t primary = dCDBuffOfs, secondary = dCDBuffAuxOfs;
    auto got = readAt(5000, 40000);   // behind all four, across two windows
    EXPECT_TRUE(same(got, 5000));
    EXPECT_EQ(file.reads.size(), 2u);
    EXPECT_EQ(dCDBuffOfs, primary);
    EXPECT_EQ(dCDBuffAuxOfs, secondary);
    got = readAt(long(primary) + 100, 300);   // the leader goes on from memory
    EXPECT_TRUE(same(got, long(primary) + 100));
    EXPECT_TRUE(file.reads.empty());
    // The leader skips two windows (sound chunks further apart than a window): the windows in
    // between are read on, in order, and kept for the trailing reader.
    std::fseek(stream, 0, SEEK_SET);
    PrimeCDWindows(stream, 0);   // the primary window at 131072, the secondary at 163840
    ASSERT_EQ(dCDBuffAuxOfs, 163840u);
    got = readAt(229386, 300);
    EXPECT_TRUE(same(got, 229386));
    std::vector<long> on;
    for (auto [off, len] : file.reads) on.push_back(off);
    EXPECT_EQ(on, (std::vector<long>{196608, 229376, 262144}));
    got = readAt(196613, 300);
    EXPECT_TRUE(same(got, 196613));
    EXPECT_TRUE(file.reads.empty());
    SetCDWindowsBehind(0);
}

TEST_F(FileRead, FromAHardDiskItIsAPlainRead) {
    CDROMPlayback = 0;
    auto got = readAt(12345, 777);
    EXPECT_TRUE(same(got, 12345));
    EXPECT_EQ(std::ftell(stream), 12345 + 777);   // the stream moved on, as a plain read does
    EXPECT_EQ(dCDBuffOfs, 0xFFFFFFFFu);            // and no window was filled
}

} // namespace
