// Damaged movies: depths and compressions that cannot be shown, chunk sizes that wrap, format
// blocks that claim gigabytes, files of zeros and files beyond 4 GiB. Each is refused with a
// message or opened as far as it holds together, promptly, without touching memory outside a
// buffer (the sanitizer build checks that) and without allocating far more than the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "pc/machine.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"
#include "tests/decomp/avclips.h"
#include "tests/quorvel/movie_bytes.h"

namespace fs = std::filesystem;
using namespace movie_bytes;

namespace {

// What a child process that ran an open reported: whether it ended within the bound, its exit
// code, and how much its peak memory grew during the open.
struct Outcome {
    bool ended = false;
    int code = -1;
    long grewKiB = 0;
};

long peakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Runs body in a child process, killed after seconds; body's result is the exit code.
Outcome inChild(const std::function<int()>& body, int seconds) {
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long before = peakKiB();
        int code = body();
        long grew = peakKiB() - before;
        if (write(fds[1], &grew, sizeof grew) != sizeof grew) code = 99;
        std::fflush(stdout);
        _exit(code);
    }
    close(fds[1]);
    Outcome o;
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            o.ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!o.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (read(fds[0], &o.grewKiB, sizeof o.grewKiB) != sizeof o.grewKiB) o.grewKiB = -1;
    }
    close(fds[0]);
    return o;
}

class Damaged : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("damaged_" + std::to_string(getpid()));
        fs::create_directories(dir);
        pc::boot("clock=fast display=none audio=none");
    }
    void TearDown() override {
        pc::powerOff();
        fs::remove_all(dir);
    }
    std::string at(const std::string& name) { return (dir / name).string(); }

    // A small 8-bit movie of count frames of width x height, every frame a key frame.
    Bytes movie(int count, int width = 16, int height = 8, uint32_t compression = 0, uint32_t handler = 0) {
        std::vector<Bytes> frames;
        for (int i = 0; i < count; ++i) frames.push_back(Bytes(size_t(width) * height, uint8_t(i)));
        Bytes palette(1024, 0x80);
        EXPECT_TRUE(avclips::writeAvi(at("base.avi"), width, height, 8, compression, handler, palette, frames));
        return readFile(at("base.avi"));
    }

    // Opens and, when that works, plays a few calls, seeks and shuttles: 0 when the open
    // refused the file, 1 when it opened.
    static int openAndPlay(const std::string& path) {
        uint32_t frames = 0, current = 0;
        MovieHandle* h = zvOpen(path.c_str(), &frames);
        if (!h) return 0;
        zvSeek(h, 0);
        zvPlay(h);
        for (int i = 0; i < 20; ++i) {
            zvService(h, &current);
            pc::kbhit();
        }
        zvShuttle(h, -2);
        for (int i = 0; i < 5; ++i) zvService(h, &current);
        zvSeek(h, int32_t(frames) - 1);
        zvClose(h);
        return 1;
    }

    fs::path dir;
};

constexpr uint32_t fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Pictures the player cannot show are refused with a message, whatever the frames hold: bit
// counts whose low byte reads as 8, 0 bytes a pixel, frame sizes that wrap at 32 bits, RLE and
// block codec frames of depths their decoders do not write, and 1-, 4- and 32-bit pictures.
TEST_F(Damaged, DepthsThatCannotBeShownAreRefused) {
    const struct Case {
        const char* what;
        int width, height;
        uint16_t bits;
        uint32_t compression, handler;
    } cases[] = {
        {"0108h, 16-bit screen, no colour table", 64, 32, 0x0108, 0, 0},
        {"0208h", 64, 32, 0x0208, 0, 0},
        {"0 bits", 64, 32, 0, 0, 0},
        {"FFFFh", 64, 32, 0xFFFF, 0, 0},
        {"frame size wrapping at 32 bits", 1024, 513, 0xFFF8, 0, 0},
        {"1 bit", 64, 32, 1, 0, 0},
        {"4 bits", 64, 32, 4, 0, 0},
        {"32 bits", 64, 32, 32, 0, 0},
        {"RLE of 16 bits", 320, 240, 16, 1, fourcc("RLE ")},
        {"RLE of 24 bits", 320, 240, 24, 1, fourcc("RLE ")},
        {"R565 under the RLE handler", 320, 240, 16, fourcc("R565"), fourcc("RLE ")},
        {"block codec at FFFFh", 64, 32, 0xFFFF, fourcc("CRAM"), fourcc("MSVC")},
        {"block codec of 24 bits", 64, 32, 24, fourcc("MSVC"), fourcc("MSVC")},
    };
    for (const Case& c : cases) {
        // Frames of a few bytes: the damage is in the header, not in the frames' size.
        std::vector<Bytes> frames(3, Bytes(64, 0x11));
        Bytes palette(1024, 0x40);
        ASSERT_TRUE(avclips::writeAvi(at("depth.avi"), c.width, c.height, 8, c.compression, c.handler, palette, frames));
        Bytes f = readFile(at("depth.avi"));
        put16(f, find(f, "strf") + 8 + 14, c.bits);
        if (c.bits != 8 && c.bits <= 24) {   // drop the colour table, as a direct-colour file has none
            size_t strf = find(f, "strf");
            put32(f, strf + 4, 40);
            size_t junk = strf + 8 + 40;
            std::memcpy(&f[junk], "JUNK", 4);
            put32(f, junk + 4, 1024 - 8);
        }
        writeFile(at("depth.avi"), f);
        testing::internal::CaptureStdout();
        Outcome o = inChild([&] { return openAndPlay(at("depth.avi")); }, 60);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(o.ended) << c.what;
        EXPECT_EQ(o.code, 0) << c.what << ": the movie was not refused, or the child crashed\n" << out;
        EXPECT_NE(out.find("Can not play AVI files containing " + std::to_string(c.bits) + "-bit bitmaps.\n"),
                  std::string::npos)
            << c.what << "\n" << out;
    }
}

// The depths that can be shown still play, the 16-bit RLE case's neighbours included.
TEST_F(Damaged, DepthsThatCanBeShownStillOpen) {
    const struct {
        uint16_t bits;
        uint32_t compression, handler;
    } cases[] = {
        {8, 0, 0}, {16, 0, 0}, {24, 0, 0}, {16, fourcc("R565"), 0}, {8, 1, fourcc("RLE ")}, {8, fourcc("CRAM"), fourcc("MSVC")},
    };
    for (auto& c : cases) {
        std::vector<Bytes> frames(3, Bytes(size_t(16 * 8 * ((c.bits + 7) / 8)), 0));
        if (c.compression == 1) frames.assign(3, Bytes{0, 1});                    // end of bitmap
        if (c.compression == fourcc("CRAM")) frames.assign(3, Bytes{0, 0});       // end of codes
        ASSERT_TRUE(avclips::writeAvi(at("ok.avi"), 16, 8, c.bits, c.compression, c.handler, Bytes(1024), frames));
        testing::internal::CaptureStdout();
        Outcome o = inChild([&] { return openAndPlay(at("ok.avi")); }, 60);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(o.code, 1) << c.bits << "\n" << out;
    }
}

// A movie refused after its sound was started gives the sound back: the next movie plays
// with sound, and nothing of the first is left allocated (the sanitizer build's leak check).
TEST_F(Damaged, RefusalAfterTheSoundStartedClosesIt) {
    std::string good = at("sound.avi");
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=32x24:rate=15:duration=0.5 -f lavfi -i "
                                "sine=sample_rate=11025:duration=0.5 -c:v rawvideo -pix_fmt pal8 -c:a pcm_u8 -ac 1 " + good));
    Bytes f = readFile(good);
    put16(f, find(f, "strf") + 8 + 14, 4);
    writeFile(at("four.avi"), f);
    testing::internal::CaptureStdout();
    uint32_t frames = 0;
    EXPECT_EQ(zvOpen(at("four.avi").c_str(), &frames), nullptr);
    MovieHandle* h = zvOpen(good.c_str(), &frames);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(h, nullptr) << out;
    EXPECT_EQ(iAudioHWError, 0) << out;
    zvPlay(h);
    EXPECT_EQ(h->wAudioStopped, 0);
    zvClose(h);
}

// A chunk size whose end wraps modulo 2^32 back onto the chunk itself: the open ends, refusing
// the file, for every kind of chunk the walk reads.
TEST_F(Damaged, ChunkEndsThatWrapOntoTheirChunkEndTheOpen) {
    Bytes base = movie(4);
    // A JUNK chunk of its own between the header list and the movie data.
    size_t movi = find(base, "movi") - 8;
    Bytes withJunk(base.begin(), base.begin() + long(movi));
    for (uint8_t b : Bytes{'J', 'U', 'N', 'K', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) withJunk.push_back(b);
    withJunk.insert(withJunk.end(), base.begin() + long(movi), base.end());
    const struct {
        const char* chunk;
        size_t nth;   // which occurrence of the code
        bool junkFile;
    } cases[] = {{"JUNK", 0, true}, {"LIST", 1, false}, {"LIST", 2, false}, {"strh", 0, false},
                 {"strf", 0, false}, {"avih", 0, false}, {"idx1", 0, false}};
    for (uint32_t size : {0xFFFFFFF8u, 0xFFFFFFF4u, 0xFFFFFFF0u}) {
        for (auto& c : cases) {
            Bytes f = c.junkFile ? withJunk : base;
            size_t o = find(f, c.chunk);
            for (size_t k = 0; k < c.nth; ++k) o = find(f, c.chunk, o + 4);
            ASSERT_NE(o, std::string::npos);
            put32(f, o + 4, size);
            writeFile(at("wrap.avi"), f);
            testing::internal::CaptureStdout();
            Outcome o2 = inChild([&] { return openAndPlay(at("wrap.avi")); }, 20);
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(o2.ended) << c.chunk << " " << c.nth << " of size " << std::hex << size << ": the open did not end";
            EXPECT_LT(o2.code, 2) << c.chunk << " " << c.nth << " of size " << std::hex << size;
            EXPECT_LT(o2.grewKiB, 64 * 1024) << c.chunk << " " << c.nth << " of size " << std::hex << size;
        }
    }
}

// A format chunk claiming nearly 4 GiB in a small file: refused, with no block anywhere near
// that size allocated.
TEST_F(Damaged, FormatSizeNear4GiBAllocatesNothingLikeIt) {
    Bytes f = movie(4);
    for (uint32_t size : {0xFFFFFFF0u, 0xFFFFFF00u, 0xF0000000u}) {
        put32(f, find(f, "strf") + 4, size);
        writeFile(at("strf.avi"), f);
        Outcome o = inChild([&] { return openAndPlay(at("strf.avi")); }, 60);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 0) << std::hex << size;
        EXPECT_LT(o.grewKiB, 64 * 1024) << std::hex << size << ": peak memory grew by " << std::dec << o.grewKiB << " KiB";
    }
}

// A 2 GiB file whose header is whole and whose rest is zeros (a copy cut short, a disk never
// written): refused at once.
TEST_F(Damaged, TwoGiBOfZerosAfterTheHeaderIsRefusedAtOnce) {
    Bytes f = movie(4);
    size_t movi = find(f, "movi") - 8;
    writeFile(at("zeros.avi"), Bytes(f.begin(), f.begin() + long(movi)));
    fs::resize_file(at("zeros.avi"), 2ull << 30);   // sparse: costs no disk
    auto start = std::chrono::steady_clock::now();
    Outcome o = inChild([&] { return openAndPlay(at("zeros.avi")); }, 10);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(o.ended) << "the open was still walking the zeros after " << seconds << " s";
    EXPECT_EQ(o.code, 0);
}

// A movie of more than 4 GiB: its header and frames at the start, a 4 GiB JUNK chunk, and the
// index beyond 4 GiB. The walk reaches the index (no position wraps to the start) and the
// frames play.
TEST_F(Damaged, MovieLargerThan4GiBOpensAndPlays) {
    Bytes f = movie(5);
    size_t idx = find(f, "idx1");
    Bytes index(f.begin() + long(idx), f.end());
    Bytes head(f.begin(), f.begin() + long(idx));
    const uint64_t indexAt = 1ull << 32;   // the JUNK chunk's end: 0 modulo 2^32
    for (uint8_t b : {'J', 'U', 'N', 'K'}) head.push_back(b);
    uint32_t junk = uint32_t(indexAt - (head.size() + 4));
    for (int i = 0; i < 4; ++i) head.push_back(uint8_t(junk >> (8 * i)));
    writeFile(at("big.avi"), head);
    {
        std::FILE* out = std::fopen(at("big.avi").c_str(), "r+b");
        ASSERT_TRUE(out);
        ASSERT_EQ(fseeko(out, off_t(indexAt), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(index.data(), 1, index.size(), out), index.size());
        std::fclose(out);
    }
    ASSERT_EQ(fs::file_size(at("big.avi")), indexAt + index.size());
    Outcome o = inChild([&] {
        uint32_t frames = 0;
        MovieHandle* h = zvOpen(at("big.avi").c_str(), &frames);
        if (!h) return 2;
        int bad = frames == 5 ? 0 : 3;
        for (uint32_t i = 0; i < frames && !bad; ++i) {   // each index entry names its frame's bytes
            std::FILE* in = std::fopen(at("big.avi").c_str(), "rb");
            std::fseek(in, long(h->videoStream.pdOffsets[i]), SEEK_SET);
            bad = std::fgetc(in) == int(i) && h->videoStream.pdSizes[i] == 128 ? 0 : 4;
            std::fclose(in);
        }
        zvClose(h);
        return bad ? bad : openAndPlay(at("big.avi")) == 1 ? 0 : 5;
    }, 20);
    EXPECT_TRUE(o.ended) << "the walk did not end";
    EXPECT_EQ(o.code, 0);
    fs::remove(at("big.avi"));
}

} // namespace
