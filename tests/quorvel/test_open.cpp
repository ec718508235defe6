// Opening movies: the RIFF walk, the index and its offset base, the format normalisation and
// the refusals, and files whose headers do not hold together.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "display/video.h"
#include "pc/pc.h"
#include "pc/machine.h"
#include "quorvel/quorvel.h"
#include "tests/decomp/avclips.h"
#include "tests/quorvel/movie_bytes.h"

namespace fs = std::filesystem;
using namespace movie_bytes;

namespace {

// Builds small AVI files, or has ffmpeg make them, opens each through zvOpen and checks the handle
// and the engine's globals against the bytes on disk. The fixture boots the emulated PC before a
// test and closes the handle still held in h before powering it off. Broken or unusual files come
// from writing a good one, patching its bytes with put32 or memcpy and saving it again. The open
// helper overwrites h, so a test that opens a second movie must first close the one before and
// clear h.
class Open : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("open_" + std::to_string(getpid()));
        fs::create_directories(dir);
        pc::boot("clock=fast display=none audio=none");
    }
    void TearDown() override {
        if (h) zvClose(h);
        h = nullptr;
        pc::powerOff();
    }
    std::string at(const std::string& name) { return (dir / name).string(); }
    MovieHandle* open(const std::string& path) {
        // Cleared first, so a refused open cannot leave the count of an earlier movie here.
        frames = 0;
        h = zvOpen(path.c_str(), &frames);
        return h;
    }
    // A small 8-bit movie built here: count frames of 16x8 pixels, every one a key frame.
    std::string tiny(const std::string& name, int count, int width = 16, int height = 8, int bits = 8,
                     uint32_t compression = 0, uint32_t handler = 0) {
        std::vector<Bytes> fr;
        // Rows are padded to a multiple of 4 pixels: a 158x8 movie at 8 bits takes 160 x 8 = 1280
        // bytes a frame, a 16x8 one at 16 bits takes 256.
        size_t bytes = size_t((width + 3) & ~3) * height * ((bits + 7) / 8);
        // Frame i is filled with the byte i, so a single byte read at an index offset tells which
        // frame it belongs to, modulo 256.
        for (int i = 0; i < count; ++i) fr.push_back(Bytes(bytes, uint8_t(i)));
        Bytes palette(1024);
        // Colour table entries are stored blue, green, red, reserved, which puts red at byte 2 of
        // each four.
        for (int i = 0; i < 256; ++i) palette[size_t(4 * i + 2)] = uint8_t(i);   // red ramp
        EXPECT_TRUE(avclips::writeAvi(at(name), width, height, bits, compression, handler, palette, fr));
        return at(name);
    }
    fs::path dir;
    MovieHandle* h = nullptr;
    uint32_t frames = 0;
};

TEST_F(Open, FfmpegMovieWithSoundAndItsIndexAsFilePositions) {
    std::string movie = at("av.avi");
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=15:duration=1 -f lavfi -i "
                                "sine=sample_rate=11025:duration=1 -c:v msvideo1 -c:a pcm_u8 -ac 1 " + movie));
    ASSERT_TRUE(open(movie));
    EXPECT_EQ(frames, 15u);
    EXPECT_EQ(h->dPosition, 0);
    EXPECT_EQ(h->wSpeed, 0);
    // Opening alone does not start the sound.
    EXPECT_EQ(h->wAudioStopped, 1);
    EXPECT_EQ(h->audioStream.wPresent, 1);
    // A movie in the temporary directory is not taken for one on the CD-ROM drive, so no CD buffer
    // is set up.
    EXPECT_EQ(CDROMPlayback, 0);
    EXPECT_EQ(pCDBuff, nullptr);
    EXPECT_EQ(h->videoStream.pFormat->biBitCount, 15);   // 16-bit block codec shown as 5-5-5
    EXPECT_EQ(h->videoStream.dRowDirection, 1);
    EXPECT_EQ(dAudioBytesPerFrame, 735u);                  // 11025 x 0.066666, to the nearest byte
    // Each offset names the chunk's data: the 8 bytes before it are the chunk header.
    Bytes f = readFile(movie);
    for (uint32_t i = 0; i < h->videoStream.wIndexCount; ++i) {
        uint32_t off = h->videoStream.pdOffsets[i];
        // Stops the test before the lines below index f with an offset beyond its end.
        ASSERT_LT(off, f.size());
        EXPECT_EQ(std::memcmp(&f[off - 8], "00dc", 4), 0) << i;
        EXPECT_EQ(u32(f, off - 4), h->videoStream.pdSizes[i]);
    }
    for (uint32_t i = 0; i < h->wAudioIndexCount; ++i)
        EXPECT_EQ(std::memcmp(&f[h->pdAudioOffsets[i] - 8], "01wb", 4), 0) << i;
}

TEST_F(Open, CaptureFileIndexIsAbsoluteAndOtherFilesRelativeToMovi) {
    std::string rel = tiny("rel.avi", 5);
    ASSERT_TRUE(open(rel));
    // Copied out, because the handle that owns these arrays is closed before the comparison.
    std::vector<uint32_t> relOffsets(h->videoStream.pdOffsets, h->videoStream.pdOffsets + frames);
    zvClose(h);
    h = nullptr;
    // The same file as a capture file: flag 10000h and the index holding file positions.
    Bytes f = readFile(rel);
    size_t avih = find(f, "avih"), movi = find(f, "movi"), idx = find(f, "idx1");
    // Past the 8-byte chunk header, the flags are the fourth 32-bit field of the main header, at
    // byte 12. The new bit is OR-ed in so that the flags already set stay.
    put32(f, avih + 8 + 12, u32(f, avih + 8 + 12) | 0x10000);
    // An index entry is 16 bytes: code, flags, offset, size. Relative offsets count from the
    // "movi" code itself, so a first chunk directly after it has offset 4, and adding the position
    // of the code gives its place in the file.
    for (size_t e = idx + 8; e + 16 <= f.size(); e += 16) put32(f, e + 8, u32(f, e + 8) + uint32_t(movi));
    writeFile(at("abs.avi"), f);
    ASSERT_TRUE(open(at("abs.avi")));
    EXPECT_EQ(std::vector<uint32_t>(h->videoStream.pdOffsets, h->videoStream.pdOffsets + frames), relOffsets);
}

TEST_F(Open, FormatNormalisation) {
    struct Case {
        int width, height, bits;
        uint32_t compression;
        int wantWidth, wantHeight, wantBits;
        uint32_t wantCompression;
        int direction;
    } cases[] = {
        {16, 8, 16, 0, 16, 8, 15, 0, -1},                                   // 16-bit DIB: 5-5-5
        {16, 8, 16, MakeFourCC("R565"), 16, 8, 16, 0, -1},                  // R565: 5-6-5
        {158, 8, 8, 0, 160, 8, 8, 0, -1},                                   // width to a multiple of 4
        {16, -8, 8, 0, 16, 8, 8, 0, 1},                                     // top-down
    };
    for (const Case& c : cases) {
        // The same file name is written again for each case, and tiny gets the positive height
        // because it computes the frame size from it.
        std::string movie = tiny("fmt.avi", 2, c.width, std::abs(c.height), c.bits, c.compression);
        if (c.height < 0) {
            Bytes f = readFile(movie);
            // The height lies 8 bytes into the bitmap header, after its size and width. A negative
            // height marks rows stored from the top down: -8 goes in as FFFFFFF8h and must come
            // back as 8 with direction 1.
            put32(f, find(f, "strf") + 8 + 8, uint32_t(c.height));
            writeFile(movie, f);
        }
        ASSERT_TRUE(open(movie)) << c.width << "x" << c.height;
        const BITMAPINFOHEADER* bi = h->videoStream.pFormat;
        EXPECT_EQ(bi->biWidth, c.wantWidth);
        EXPECT_EQ(bi->biHeight, c.wantHeight);
        EXPECT_EQ(bi->biBitCount, c.wantBits);
        EXPECT_EQ(bi->biCompression, c.wantCompression);
        EXPECT_EQ(h->videoStream.dRowDirection, c.direction);
        zvClose(h);
        h = nullptr;
    }
}

TEST_F(Open, VideoOnlyMovieTimesInThousandthsOfAFrame) {
    ASSERT_TRUE(open(tiny("video.avi", 3)));
    EXPECT_EQ(h->audioStream.wPresent, 0);
    // With no sound to keep time by, the open fills in a made-up byte rate of 1000 a frame: 15
    // frames a second give 15000, and 15000 x 0.066666 rounds to 1000.
    EXPECT_EQ(h->audioStream.wfFormat.nAvgBytesPerSec, 15000u);
    EXPECT_EQ(dAudioBytesPerFrame, 1000u);
}

TEST_F(Open, RefusalsReturnNull) {
    testing::internal::CaptureStdout();
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the open. Its form type reads "WAVE" where an AVI file has "AVI ".
    std::ofstream(at("text.avi")) << "RIFF....WAVEfmt ";
    EXPECT_EQ(open(at("text.avi")), nullptr);
    EXPECT_EQ(open(at("none.avi")), nullptr);
    std::string cvid = at("cvid.avi");
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=15:duration=0.2 -c:v cinepak " + cvid));
    EXPECT_EQ(open(cvid), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("File [" + at("text.avi") + "] is not an AVI file\n"), std::string::npos) << out;
    // This message names the movie without directory or extension, unlike the one above, which
    // gives the full path.
    EXPECT_NE(out.find("Can not play AVI files containing compressed bitmaps [cvid].\n"), std::string::npos) << out;
}

TEST_F(Open, UnknownStreamListShiftsTheAudioStreamNumber) {
    // Video, then two sound streams; the first sound stream's type is made unknown.
    std::string movie = at("three.avi");
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=15:duration=0.5 -f lavfi -i "
                                "sine=sample_rate=11025:duration=0.5 -map 0:v -map 1:a -map 1:a -c:v rawvideo "
                                "-pix_fmt rgb555le -c:a pcm_u8 -ac 1 " + movie));
    Bytes f = readFile(movie);
    // The first match is the type field in the header of stream 1, since stream 0 is video. The
    // new code has the same length, so nothing in the file moves.
    size_t second = find(f, "auds");
    ASSERT_NE(second, std::string::npos);
    std::memcpy(&f[second], "txts", 4);
    writeFile(movie, f);
    ASSERT_TRUE(open(movie));
    // The unknown stream still counts: video is 0, the altered stream 1, and the sound that gets
    // played is stream 2, with chunks named "02wb".
    EXPECT_EQ(h->audioStream.wChunkID, GetStreamChunkID(2));
    EXPECT_GT(h->wAudioIndexCount, 0u);
    for (uint32_t i = 0; i < h->wAudioIndexCount; ++i)
        EXPECT_EQ(std::memcmp(&f[h->pdAudioOffsets[i] - 8], "02wb", 4), 0) << i;
}

// Files whose headers do not hold together: the open ends, and nothing is read or written
// outside a buffer (the sanitizer build checks that).
TEST_F(Open, BrokenFilesEndTheOpenOrAreHeldInBounds) {
    std::string good = tiny("good.avi", 4);
    Bytes f = readFile(good);
    size_t idx = find(f, "idx1");

    // Ending before its index, or its movie list claiming 4 GiB: the index is rebuilt from the
    // chunks, and each frame is found where its bytes are.
    writeFile(at("cut.avi"), Bytes(f.begin(), f.begin() + long(idx)));
    Bytes huge = f;
    // Searching from 8 bytes before "movi" finds the LIST header that owns it, and its size field
    // follows 4 bytes on.
    put32(huge, find(huge, "LIST", find(huge, "movi") - 8) + 4, 0xFFFFFFF0u);
    writeFile(at("huge.avi"), huge);
    for (const char* name : {"cut.avi", "huge.avi"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(open(at(name)));
        EXPECT_EQ(frames, 4u);
        Bytes b = readFile(at(name));
        for (uint32_t i = 0; i < frames; ++i) {
            EXPECT_EQ(h->videoStream.pdSizes[i], 16u * 8);
            // The first byte of frame i is i, so this fails if the rebuilt offset is wrong by a
            // chunk or points at a chunk header.
            EXPECT_EQ(b[h->videoStream.pdOffsets[i]], i);
        }
        zvClose(h);
        h = nullptr;
    }

    Bytes zero = f;                                                        // zero-sized chunks
    put32(zero, find(zero, "avih") + 4, 0);
    writeFile(at("zero.avi"), zero);
    // Either outcome is accepted here; what matters is that the open returns.
    if (open(at("zero.avi"))) {
        zvClose(h);
        h = nullptr;
    }

    Bytes outside = f;                                                     // index past the file
    // Entry 0 gets an offset far past the end of the file; the next line gives entry 1 a size of
    // almost 16 MiB.
    put32(outside, idx + 8 + 8, 0x7FFFFFF0u);
    put32(outside, idx + 8 + 16 + 12, 0x00FFFFFFu);
    writeFile(at("outside.avi"), outside);
    ASSERT_TRUE(open(at("outside.avi")));
    uint32_t size = uint32_t(outside.size());
    // Added in 64 bits, since a 32-bit sum of a large offset and size could wrap round and pass.
    for (uint32_t i = 0; i < frames; ++i) EXPECT_LE(uint64_t(h->videoStream.pdOffsets[i]) + h->videoStream.pdSizes[i], size);
    // The seeks make the engine use both damaged entries, then an untouched one.
    zvSeek(h, 0);
    zvSeek(h, 1);
    zvSeek(h, 3);
    zvClose(h);
    h = nullptr;

    Bytes noRate = f;                                                      // no frame period
    // The frame period is the first field of the main header, directly after the chunk's 8-byte
    // header.
    put32(noRate, find(noRate, "avih") + 8, 0);
    writeFile(at("norate.avi"), noRate);
    ASSERT_TRUE(open(at("norate.avi")));
    EXPECT_EQ(h->mainHeader.dwMicroSecPerFrame, 66666u);   // from the stream's rate of 15
    EXPECT_GT(dAudioBytesPerFrame, 0u);
}

TEST_F(Open, ShortColourTableLeavesTheMissingEntriesBlack) {
    std::string movie = tiny("pal.avi", 2);
    Bytes f = readFile(movie);
    size_t strf = find(f, "strf");
    // Keep 16 of the 256 entries: the format chunk shrinks to 40 + 64 bytes, JUNK fills the rest.
    uint32_t oldSize = u32(f, strf + 4);
    put32(f, strf + 4, 40 + 64);
    size_t junk = strf + 8 + 40 + 64;
    std::memcpy(&f[junk], "JUNK", 4);
    // The JUNK chunk's own 8-byte header comes out of the freed room: 1064 - 104 - 8 = 952. The
    // two chunks together are as long as the old one, so the sizes of the enclosing lists still
    // hold.
    put32(f, junk + 4, oldSize - (40 + 64) - 8);
    writeFile(movie, f);
    ASSERT_TRUE(open(movie));
    ASSERT_EQ(mibInfo.BitsPerPixel, 8);
    // Entry 15 of the ramp has red 15, and the table holds it divided by 4, giving 3.
    EXPECT_EQ(ctColorTable[15][0], 15 / 4);
    for (int i = 16; i < 256; ++i) EXPECT_EQ(ctColorTable[i][0] | ctColorTable[i][1] | ctColorTable[i][2], 0) << i;
}

TEST_F(Open, MoreThan16383FramesAndAnIndexReadInManyBlocks) {
    ASSERT_TRUE(open(tiny("long.avi", 20000, 4, 4)));
    EXPECT_EQ(frames, 20000u);
    Bytes f = readFile(at("long.avi"));
    // The frames sit on both sides of likely block edges: 1024 index entries take 16 KiB, and
    // 16384 four-byte offsets take 64 KiB. Frames 1023 and 1024 hold the bytes 255 and 0, so a
    // slip by one entry shows.
    for (uint32_t i : {0u, 1023u, 1024u, 16383u, 16384u, 19999u}) {
        uint32_t off = h->videoStream.pdOffsets[i];
        EXPECT_EQ(f[off], uint8_t(i)) << i;
        EXPECT_EQ(h->videoStream.pdSizes[i], 16u);
    }
    zvSeek(h, 19999);
    EXPECT_EQ(h->dPosition, 19999);
}

TEST_F(Open, TimerPlaybackKeepsItsPlaceBeyondFrame65535) {
    ASSERT_TRUE(open(tiny("long70k.avi", 70010, 4, 4)));
    ASSERT_EQ(frames, 70010u);
    // A frame number cut to 16 bits would become 70000 - 65536 = 4464. Nine more frames follow
    // this one, 600 ms of movie, so the half second below ends before the movie does.
    zvSeek(h, 70000);
    zvPlay(h);
    pc::Machine& m = pc::machine();
    uint64_t end = m.sched.now() + 500'000'000ull;   // half a second: 7 frames at 15 a second
    uint32_t current = 0;
    while (m.sched.now() < end) {
        zvService(h, &current);
        pc::kbhit();
    }
    // About 70007 is expected; the bounds leave room for where the timer's ticks fall.
    EXPECT_GE(current, 70005u);
    EXPECT_LE(current, 70008u);
}

} // namespace
