// The AVI writer: the file layout and header values, the merged index, movies of many frames,
// and a file that can grow no further. Read back byte by byte and by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "quorvel/quorvel.h"
#include "tests/quorvel/movie_bytes.h"

namespace fs = std::filesystem;

namespace {

using namespace movie_bytes;

struct Shell {
    int status = -1;
    std::string out;
};
Shell sh(const std::string& command) {
    Shell r;
    FILE* p = popen(("( " + command + " ) 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

uint16_t u16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
std::string cc(const Bytes& b, size_t at) { return std::string(reinterpret_cast<const char*>(b.data() + at), 4); }

// A frame whose every byte tells which frame it is.
Bytes frameBytes(uint32_t n, size_t size) {
    Bytes f(size);
    for (size_t i = 0; i < size; ++i) f[i] = uint8_t(n * 7 + i * 13 + (i >> 8));
    return f;
}

// Frames ffmpeg decodes from the file as rgb555le, top row first: reversed into our bottom-up
// rows to compare with what was added.
std::vector<Bytes> ffmpegFrames(const std::string& avi, int width, int height, Shell* run = nullptr) {
    std::string raw = avi + ".raw";
    Shell r = sh("ffmpeg -nostdin -v error -y -i '" + avi + "' -f rawvideo -pix_fmt rgb555le '" + raw + "'");
    if (run) *run = r;
    std::vector<Bytes> frames;
    Bytes all = readFile(raw);
    size_t row = size_t(width) * 2, size = row * height;
    for (size_t o = 0; o + size <= all.size(); o += size) {
        Bytes f(size);
        for (int y = 0; y < height; ++y)
            std::memcpy(f.data() + (height - 1 - y) * row, all.data() + o + y * row, row);
        frames.push_back(f);
    }
    return frames;
}

class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vcr_writer_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        pc::boot("clock=fast display=none audio=none");   // the movie is created through DOS
    }
    void TearDown() override {
        if (pc::hasMachine()) pc::powerOff();
        fs::remove_all(dir);
    }
    std::string path(const std::string& name) { return (dir / name).string(); }
    fs::path dir;
};

const AVIRect kRect = {0, 0, 159, 119};

TEST_F(Writer, HeadersAndIndexOfA160x120RecordingAt15FramesWithSound) {
    std::string file = path("rec.avi");
    MovieHandle* h = zvCreateMovieFile(file.c_str(), 11025, 1, 8, 0, 15, &kRect);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zvBeginAddSamples(h), 0);
    Bytes a0 = frameBytes(100, 8192), a1 = frameBytes(101, 8192);
    Bytes f0 = frameBytes(0, 38400), f3 = frameBytes(3, 38400), f4 = frameBytes(4, 38400);
    // Audio, a frame, two frames the card skipped, a frame with audio before it, a frame.
    EXPECT_EQ(zvAddSamples(h, 8192, a0.data(), 0, nullptr), 0);
    EXPECT_EQ(zvAddSamples(h, 0, nullptr, 38400, f0.data()), 0);
    EXPECT_EQ(zvAddSamples(h, 0, nullptr, 0, f0.data()), 0);
    EXPECT_EQ(zvAddSamples(h, 0, nullptr, 0, f0.data()), 0);
    EXPECT_EQ(zvAddSamples(h, 8192, a1.data(), 38400, f3.data()), 0);
    EXPECT_EQ(zvAddSamples(h, 0, nullptr, 38400, f4.data()), 0);
    EXPECT_EQ(dBitmapCount, 5u);
    EXPECT_EQ(zvEndAddSamples(h), 0);

    Bytes b = readFile(file);
    ASSERT_GT(b.size(), 324u);
    // The layout.
    struct At {
        size_t at;
        const char* code;
        uint32_t size;
    };
    for (At x : {At{12, "LIST", 292}, {24, "avih", 56}, {88, "LIST", 116}, {100, "strh", 56}, {164, "strf", 40},
                 {212, "LIST", 92}, {224, "strh", 56}, {288, "strf", 16}}) {
        EXPECT_EQ(cc(b, x.at), x.code) << x.at;
        EXPECT_EQ(u32(b, x.at + 4), x.size) << x.at;
    }
    EXPECT_EQ(cc(b, 0), "RIFF");
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    EXPECT_EQ(cc(b, 8), "AVI ");
    EXPECT_EQ(cc(b, 20), "hdrl");
    EXPECT_EQ(cc(b, 312), "LIST");
    EXPECT_EQ(cc(b, 320), "movi");
    // Main header: 66 666 us a frame, 15 x (38 400 + 8) bytes a second, index and capture flags.
    uint32_t avih[] = {66666, 576120, 0, 0x10010, 5, 0, 2, 38400, 160, 120, 66666, 1000000, 0, 5};
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(u32(b, 32 + 4 * i), avih[i]) << "avih word " << i;
    EXPECT_EQ(cc(b, 108), "vids");
    uint32_t vids[] = {0, 0, 0, 0, 66666, 1000000, 0, 5, 0, 0xFFFFFFFF, 0, 0, 0};
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(u32(b, 112 + 4 * i), vids[i]) << "video strh word " << i + 1;
    EXPECT_EQ(u32(b, 172), 40u);
    EXPECT_EQ(u32(b, 176), 160u);
    EXPECT_EQ(u32(b, 180), 120u);
    EXPECT_EQ(u16(b, 184), 1);
    EXPECT_EQ(u16(b, 186), 16);
    EXPECT_EQ(u32(b, 188), 0u);
    EXPECT_EQ(u32(b, 192), 38400u);
    EXPECT_EQ(cc(b, 232), "auds");
    uint32_t auds[] = {0, 0, 0, 0, 1, 11025, 0, 16384, 0, 0xFFFFFFFF, 1, 0, 0};
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(u32(b, 236 + 4 * i), auds[i]) << "audio strh word " << i + 1;
    EXPECT_EQ(u16(b, 296), 1);
    EXPECT_EQ(u16(b, 298), 1);
    EXPECT_EQ(u32(b, 300), 11025u);
    EXPECT_EQ(u32(b, 304), 11025u);
    EXPECT_EQ(u16(b, 308), 1);
    EXPECT_EQ(u16(b, 310), 8);

    // The chunks, back to back, and the index listing them in file order.
    struct Chunk {
        const char* code;
        uint32_t flags;
        const Bytes* data;
        uint32_t size;
    };
    std::vector<Chunk> chunks = {{"01wb", 0, &a0, 8192},  {"00db", 0x10, &f0, 38400}, {"00db", 0x10, &f0, 0},
                                 {"00db", 0x10, &f0, 0},  {"01wb", 0, &a1, 8192},     {"00db", 0x10, &f3, 38400},
                                 {"00db", 0x10, &f4, 38400}};
    size_t at = 324, index = 0;
    for (const Chunk& c : chunks) at += 8 + c.size;
    ASSERT_EQ(cc(b, at), "idx1");
    EXPECT_EQ(u32(b, 316), at - 320);   // the movi list's size
    EXPECT_EQ(u32(b, at + 4), chunks.size() * 16);
    EXPECT_EQ(b.size(), at + 8 + chunks.size() * 16);
    index = at + 8;
    at = 324;
    for (const Chunk& c : chunks) {
        SCOPED_TRACE(at);
        EXPECT_EQ(cc(b, at), c.code);
        EXPECT_EQ(u32(b, at + 4), c.size);
        EXPECT_TRUE(std::equal(b.begin() + long(at + 8), b.begin() + long(at + 8 + c.size), c.data->begin()));
        EXPECT_EQ(cc(b, index), c.code);
        EXPECT_EQ(u32(b, index + 4), c.flags);
        EXPECT_EQ(u32(b, index + 8), at);
        EXPECT_EQ(u32(b, index + 12), c.size);
        at += 8 + c.size;
        index += 16;
    }

    // ffprobe and ffmpeg: the pictures and the sound as they were added.
    Shell probe = sh("ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate -of csv '" + file + "'");
    EXPECT_EQ(probe.status, 0);
    EXPECT_NE(probe.out.find("rawvideo,video"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("pcm_u8,audio,11025"), std::string::npos) << probe.out;
    Shell decode;
    std::vector<Bytes> frames = ffmpegFrames(file, 160, 120, &decode);
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.out, "");
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames.front(), f0);
    EXPECT_EQ(frames.back(), f4);
    Bytes sound;
    for (const Bytes* a : {&a0, &a1}) sound.insert(sound.end(), a->begin(), a->end());
    Shell audio = sh("ffmpeg -nostdin -v error -y -i '" + file + "' -f u8 '" + file + ".u8'");
    EXPECT_EQ(audio.status, 0);
    EXPECT_EQ(readFile(file + ".u8"), sound);
}

TEST_F(Writer, WithoutSoundOrWithoutFramesOrWithoutAFile) {
    std::string silent = path("silent.avi"), sound = path("sound.avi");
    Bytes f = frameBytes(1, 38400), a = frameBytes(2, 8192);
    MovieHandle* h = zvCreateMovieFile(silent.c_str(), 0, 0, 0, 0, 15, &kRect);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zvAddSamples(h, 8192, a.data(), 38400, f.data()), 0);   // sound into no audio stream
    EXPECT_EQ(zvEndAddSamples(h), 0);
    Bytes b = readFile(silent);
    EXPECT_EQ(u32(b, 32 + 24), 1u);   // dwStreams
    // The audio list, always there, describes an empty stream.
    EXPECT_EQ(cc(b, 232), "auds");
    EXPECT_EQ(u32(b, 232 + 32), 0u);   // dwLength
    EXPECT_EQ(u16(b, 296), 1);        // PCM
    EXPECT_EQ(b.size(), 324u + 8 + 38400 + 8 + 16);
    Shell probe = sh("ffprobe -v error -show_entries stream=codec_type -of csv '" + silent + "'");
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out, "stream,video\nstream,audio\n");
    probe = sh("ffmpeg -nostdin -v error -i '" + silent + "' -map 0:a -f u8 -");
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out, "");   // no sound at all

    h = zvCreateMovieFile(sound.c_str(), 11025, 1, 8, 0, 15, &kRect);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zvAddSamples(h, 8192, a.data(), 0, nullptr), 0);
    EXPECT_EQ(zvEndAddSamples(h), 0);
    b = readFile(sound);
    EXPECT_EQ(u32(b, 32 + 16), 0u);    // dwTotalFrames
    EXPECT_EQ(u32(b, 112 + 28), 0u);   // video dwLength
    size_t index = 324 + 3 * (8 + 8192);
    ASSERT_EQ(cc(b, index), "idx1");
    EXPECT_EQ(u32(b, index + 4), 48u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cc(b, index + 8 + 16 * i), "01wb");
    probe = sh("ffmpeg -nostdin -v error -i '" + sound + "' -f u8 -");
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out.size(), 3u * 8192);

    // The live preview's handle has no file: nothing is written.
    h = zvCreateMovieFile(nullptr, 0, 0, 0, 0, 15, &kRect);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->pFile, nullptr);
    EXPECT_EQ(zvAddSamples(h, 0, nullptr, 38400, f.data()), 0);
    EXPECT_EQ(zvEndAddSamples(h), 0);

    // No file can be made there.
    EXPECT_EQ(zvCreateMovieFile(path("no/such/dir.avi").c_str(), 0, 0, 0, 0, 15, &kRect), nullptr);
}

// A rate of 0 would divide by zero in every header: it stands for 15 frames a second.
TEST_F(Writer, FrameRateZeroIsTheDefaultRate) {
    std::string file = path("zero.avi");
    Bytes f = frameBytes(1, 38400);
    MovieHandle* h = zvCreateMovieFile(file.c_str(), 0, 0, 0, 0, 0, &kRect);
    EXPECT_EQ(zvAddSamples(h, 0, nullptr, 38400, f.data()), 0);
    EXPECT_EQ(zvEndAddSamples(h), 0);
    Bytes b = readFile(file);
    EXPECT_EQ(u32(b, 32), 66666u);
    EXPECT_EQ(u32(b, 36), 576120u);
    EXPECT_EQ(u32(b, 112 + 16), 66666u);
}

// More frames than 16-bit counts and 64 KiB index blocks hold: the index grows, and the player's
// engine and ffmpeg both see every frame, the last one included.
TEST_F(Writer, SeventyThousandFramesArePlayedWhole) {
    constexpr uint32_t kFrames = 70000;
    const AVIRect small = {0, 0, 7, 3};   // 8 x 4 pixels, 64 bytes a frame
    std::string file = path("long.avi");
    MovieHandle* h = zvCreateMovieFile(file.c_str(), 11025, 1, 8, 0, 15, &small);
    Bytes a = frameBytes(9, 736);
    for (uint32_t i = 0; i < kFrames; ++i) {
        Bytes f = frameBytes(i, 64);
        ASSERT_EQ(zvAddSamples(h, i % 15 == 0 ? 736 : 0, a.data(), 64, f.data()), 0) << i;
    }
    ASSERT_EQ(zvEndAddSamples(h), 0);

    pc::boot("clock=fast display=none audio=none");
    uint32_t frameCount = 0;
    MovieHandle* m = zvOpen(file.c_str(), &frameCount);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(frameCount, kFrames);
    EXPECT_EQ(m->wAudioIndexCount, kFrames / 15 + 1);
    for (uint32_t i : {0u, 16383u, 16384u, 65535u, 65536u, kFrames - 1}) {
        SCOPED_TRACE(i);
        Bytes got(64);
        std::fseek(m->pFile, long(m->videoStream.pdOffsets[i]), SEEK_SET);
        ASSERT_EQ(std::fread(got.data(), 1, 64, m->pFile), 64u);
        EXPECT_EQ(got, frameBytes(i, 64));
    }
    zvClose(m);

    Shell decode;
    std::vector<Bytes> frames = ffmpegFrames(file, 8, 4, &decode);
    EXPECT_EQ(decode.out, "");
    ASSERT_EQ(frames.size(), kFrames);
    EXPECT_EQ(frames[65536], frameBytes(65536, 64));
    EXPECT_EQ(frames.back(), frameBytes(kFrames - 1, 64));
}

// A file that may grow only so far (a full disk, a file-size limit), the limit falling in the
// headers, in the first chunk, mid-data, at the very end of the data or in the index: the end
// reports the failure, and what is kept is a movie with its index, the index written over the
// last chunks when it needed their room. ffmpeg reads it without a complaint, frame for frame,
// and the player opens it by its index.
TEST_F(Writer, AFileThatCannotGrowKeepsAMovieWithItsIndex) {
    struct Limit {
        const char* name;
        int width, height;   // of the frames
        uint32_t added;      // frames offered
        uint64_t limit;      // bytes the file may hold
        uint32_t kept;       // frames in the movie
    };
    const uint64_t big = 8 + 38400, small = 8 + 64;   // a chunk of each kind of frame
    const Limit limits[] = {
        {"headers", 160, 120, 3, 200, 0},
        {"first chunk", 160, 120, 3, 324 + 1000, 0},
        {"index fits after ten frames", 160, 120, 13, 324 + 10 * big + 1000, 10},
        {"index in part", 160, 120, 13, 324 + 10 * big + 100, 9},
        {"end of the data", 160, 120, 13, 324 + 10 * big, 9},
        // 5000 small frames: the index of 4000 needs the room of 700 of them.
        {"mid-data, a long index", 8, 4, 5000, 324 + 4000 * small + 10, 3272},
        {"mid-index", 160, 120, 13, 324 + 13 * big + 8 + 100, 12},
    };
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.name);
        std::string file = path(std::string("full-") + std::to_string(l.limit) + ".avi");
        const AVIRect rect = {0, 0, int16_t(l.width - 1), int16_t(l.height - 1)};
        size_t frameSize = size_t(l.width) * l.height * 2;
        rlimit lim = old;
        lim.rlim_cur = l.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        MovieHandle* h = zvCreateMovieFile(file.c_str(), 0, 0, 0, 0, 15, &rect);
        if (l.limit < 324) {   // not even the headers: no movie, and nothing left of it
            setrlimit(RLIMIT_FSIZE, &old);
            EXPECT_EQ(h, nullptr);
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        ASSERT_NE(h, nullptr);
        uint32_t accepted = 0;
        for (uint32_t i = 0; i < l.added; ++i) {
            Bytes f = frameBytes(i, frameSize);
            if (zvAddSamples(h, 0, nullptr, uint32_t(frameSize), f.data()) == 0) ++accepted;
            else EXPECT_EQ(wWriteError, kWriteShort);
        }
        int16_t end = zvEndAddSamples(h);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(end, -1);
        EXPECT_LE(l.kept, accepted);

        Bytes b = readFile(file);
        EXPECT_EQ(u32(b, 4), b.size() - 8);        // RIFF size: all of the file
        EXPECT_EQ(u32(b, 32 + 16), l.kept);        // dwTotalFrames
        EXPECT_EQ(u32(b, 32 + 12) & 0x10, 0x10u);  // the index is there
        size_t idx = 324 + l.kept * (8 + frameSize);
        ASSERT_EQ(cc(b, idx), "idx1");
        EXPECT_EQ(u32(b, idx + 4), l.kept * 16);
        EXPECT_EQ(u32(b, 316), idx - 320);         // the movi list ends at the index
        Shell decode;
        std::vector<Bytes> frames = ffmpegFrames(file, l.width, l.height, &decode);
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.out, "");
        ASSERT_EQ(frames.size(), l.kept);
        for (uint32_t i = 0; i < l.kept; ++i) ASSERT_EQ(frames[i], frameBytes(i, frameSize)) << i;
        testing::internal::CaptureStdout();
        uint32_t count = 0;
        MovieHandle* m = zvOpen(file.c_str(), &count);
        std::string said = testing::internal::GetCapturedStdout();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(count, l.kept);
        EXPECT_EQ(said, "");   // by its own index
        zvClose(m);
    }
}

// At the largest size a movie may have, the writer takes no more chunks, and says why: the
// movie it ends is whole, with its index, and nothing failed. (A small limit stands in for the
// 4 GiB that 32-bit sizes reach.)
TEST_F(Writer, AtTheLargestSizeTheMovieEndsWhole) {
    std::string file = path("largest.avi");
    const uint32_t chunk = 8 + 38400;
    dMovieSizeLimit = 324 + 5 * chunk + 8 + 5 * 16 + 100;   // five frames and their index, not six
    MovieHandle* h = zvCreateMovieFile(file.c_str(), 0, 0, 0, 0, 15, &kRect);
    std::vector<int16_t> results;
    for (uint32_t i = 0; i < 7; ++i) {
        Bytes f = frameBytes(i, 38400);
        results.push_back(zvAddSamples(h, 0, nullptr, 38400, f.data()));
    }
    uint16_t why = wWriteError;
    int16_t end = zvEndAddSamples(h);
    dMovieSizeLimit = 0xFFFFFFFFu;
    EXPECT_EQ(results, (std::vector<int16_t>{0, 0, 0, 0, 0, -1, -1}));
    EXPECT_EQ(why, kWriteLimit);
    EXPECT_EQ(end, 0);
    Bytes b = readFile(file);
    EXPECT_EQ(b.size(), 324 + 5 * chunk + 8 + 5 * 16);
    EXPECT_EQ(u32(b, 32 + 16), 5u);
    Shell decode;
    std::vector<Bytes> frames = ffmpegFrames(file, 160, 120, &decode);
    EXPECT_EQ(decode.out, "");
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames.back(), frameBytes(4, 38400));
}

// The name is made through DOS, as the recorder's check that it is new went, and only as a new
// file: a DOS path reaches its host file, and a file that exists is never truncated.
TEST_F(Writer, TheMovieIsANewFileMadeThroughDos) {
    fs::create_directories(dir / "sub");
    std::string dosName = "C:" + (dir / "sub").string() + "\\TAKE.AVI";
    std::replace(dosName.begin(), dosName.end(), '/', '\\');
    Bytes f = frameBytes(1, 38400);
    MovieHandle* h = zvCreateMovieFile(dosName.c_str(), 0, 0, 0, 0, 15, &kRect);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zvAddSamples(h, 0, nullptr, 38400, f.data()), 0);
    EXPECT_EQ(zvEndAddSamples(h), 0);
    EXPECT_EQ(fs::file_size(dir / "sub" / "TAKE.AVI"), 324u + 8 + 38400 + 8 + 16);
    // Made again, by the same name or another spelling of it: refused, the file as it was.
    Bytes before = readFile((dir / "sub" / "TAKE.AVI").string());
    for (std::string again : {dosName, (dir / "sub" / "take.avi").string()}) {
        EXPECT_EQ(zvCreateMovieFile(again.c_str(), 0, 0, 0, 0, 15, &kRect), nullptr) << again;
        EXPECT_EQ(readFile((dir / "sub" / "TAKE.AVI").string()), before) << again;
    }
}

} // namespace
