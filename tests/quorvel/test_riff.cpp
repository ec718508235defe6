// Heap blocks and RIFF headers: the records read from an AVI file made by ffmpeg, headers
// written and read back, and the allocator's fatal message.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "quorvel/quorvel.h"

namespace {

// Checks the lowest layer of the movie code: stream numbers turned into chunk codes, list and
// chunk headers read and written through a C stream, and the heap functions. The header functions
// work at the stream's current position, so the ffmpeg test must consume each record, or skip its
// rest, before it asks for the next header. A failed allocation ends the program, so those cases
// run in a forked child whose output and exit status come back through inChild.
TEST(StreamChunkID, TwoCharactersZeroAndTheDigit) {
    uint16_t id0 = GetStreamChunkID(0), id1 = GetStreamChunkID(1), id9 = GetStreamChunkID(9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id0), 2), "00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id1), 2), "01");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id9), 2), "09");
    EXPECT_EQ(uint16_t(MakeFourCC("01wb")), id1);
}

// The first headers of an AVI file made by ffmpeg, read into the published records.
TEST(Riff, ReadsTheHeadersOfAnFfmpegMovie) {
    std::string dir = (std::filesystem::temp_directory_path() / ("riff_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::string path = dir + "/riff.avi";
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=15 "
                      "-frames:v 3 -c:v msvideo1 " + path;
    // The test needs ffmpeg on the search path and stops here without it.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint32_t id = 0, size = 0, type = 0;
    ReadList(f, &id, &size, &type);
    EXPECT_EQ(id, MakeFourCC("RIFF"));
    // A RIFF size leaves out its own code and size field, 8 bytes in all.
    EXPECT_EQ(size, std::filesystem::file_size(path) - 8);
    EXPECT_EQ(type, MakeFourCC("AVI "));
    ReadList(f, &id, &size, &type);
    EXPECT_EQ(id, MakeFourCC("LIST"));
    EXPECT_EQ(type, MakeFourCC("hdrl"));
    ReadChunk(f, &id, &size);
    ASSERT_EQ(id, MakeFourCC("avih"));
    // The sizes must agree exactly, as the read below has to end where the next list header
    // begins.
    ASSERT_EQ(size, sizeof(MainAVIHeader));
    MainAVIHeader avih;
    ASSERT_EQ(std::fread(&avih, sizeof avih, 1, f), 1u);
    EXPECT_EQ(avih.dwMicroSecPerFrame, 66666u);
    EXPECT_EQ(avih.dwTotalFrames, 3u);
    EXPECT_EQ(avih.dwStreams, 1u);
    EXPECT_EQ(avih.dwWidth, 160u);
    EXPECT_EQ(avih.dwHeight, 120u);
    EXPECT_TRUE(avih.dwFlags & AVIF_HASINDEX);
    ReadList(f, &id, &size, &type);
    EXPECT_EQ(type, MakeFourCC("strl"));
    ReadChunk(f, &id, &size);
    ASSERT_EQ(id, MakeFourCC("strh"));
    AVIStreamHeader strh;
    ASSERT_EQ(std::fread(&strh, sizeof strh, 1, f), 1u);
    // Skips whatever the stream header chunk holds beyond the record, so that the next ReadChunk
    // lands on "strf".
    std::fseek(f, long(size - sizeof strh), SEEK_CUR);
    EXPECT_EQ(strh.fccType, MakeFourCC("vids"));
    EXPECT_EQ(strh.fccHandler, MakeFourCC("MSVC"));
    EXPECT_EQ(strh.dwScale, 1u);
    EXPECT_EQ(strh.dwRate, 15u);
    EXPECT_EQ(strh.dwLength, 3u);
    EXPECT_EQ(strh.rcFrame.right, 160);
    EXPECT_EQ(strh.rcFrame.bottom, 120);
    ReadChunk(f, &id, &size);
    ASSERT_EQ(id, MakeFourCC("strf"));
    BITMAPINFOHEADER bi;
    ASSERT_EQ(std::fread(&bi, sizeof bi, 1, f), 1u);
    EXPECT_EQ(bi.biSize, 40u);
    EXPECT_EQ(bi.biWidth, 160);
    EXPECT_EQ(bi.biHeight, 120);
    EXPECT_EQ(bi.biPlanes, 1);
    EXPECT_EQ(bi.biBitCount, 16);
    EXPECT_EQ(bi.biCompression, MakeFourCC("MSVC"));   // ffmpeg writes this form of the code
    std::fclose(f);
}

TEST(Riff, WrittenHeadersReadBack) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    WriteList(f, MakeFourCC("RIFF"), 0x12345678, MakeFourCC("AVI "));
    WriteChunk(f, MakeFourCC("00dc"), 0x10);   // the first half of an index entry too
    // C requires a reposition between writing to a stream and reading from it.
    std::rewind(f);
    unsigned char raw[20];
    ASSERT_EQ(std::fread(raw, 1, 20, f), 20u);
    // The literal is split before "AVI " because A is a hex digit and would be taken into the \x12
    // escape. The size's four different bytes show that the lowest is written first, and memcmp is
    // used because the data contains zeros.
    EXPECT_EQ(std::memcmp(raw, "RIFF\x78\x56\x34\x12" "AVI " "00dc\x10\0\0\0", 20), 0);
    std::rewind(f);
    uint32_t id, size, type;
    ReadList(f, &id, &size, &type);
    EXPECT_EQ(size, 0x12345678u);
    ReadChunk(f, &id, &size);
    EXPECT_EQ(id, MakeFourCC("00dc"));
    EXPECT_EQ(size, 0x10u);
    std::fclose(f);
}

TEST(Memory, BlocksOf64KiBAndMoreKeepTheirContents) {
    auto* p = static_cast<uint8_t*>(MemAlloc(3 * 65536 + 5));
    for (uint32_t i = 0; i < 3 * 65536 + 5; ++i) p[i] = uint8_t(i * 7);
    p = static_cast<uint8_t*>(MemRealloc(p, 5 * 65536));
    // Only the bytes filled before the block grew are compared; the added part has no set
    // contents.
    for (uint32_t i = 0; i < 3 * 65536 + 5; ++i) ASSERT_EQ(p[i], uint8_t(i * 7)) << i;
    p = static_cast<uint8_t*>(MemRealloc(p, 100));
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(p[i], uint8_t(i * 7));
    MemFree(p);
    // Freeing a null pointer has to be accepted.
    MemFree(nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// A constant tested at run time keeps the allocation failure test compiled in both kinds of build.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs body in a child with its address space capped and standard output captured; gives the
// output and the exit status.
template <typename Body>
std::pair<std::string, int> inChild(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return {"", -1};
    // Text still buffered at the fork would be copied into the child and could turn up in the
    // captured output.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        // The cap of 512 MiB makes a request for F0000000h bytes, 3.75 GiB, fail however much
        // memory the host has.
        rlimit limit{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
        body();
        // Reached only if body returns, meaning the failed request did not end the program. 99
        // differs from the expected status 1, and _exit skips the exit handlers inherited from the
        // test runner.
        _exit(99);
    }
    // While the parent holds a write end, the read loop below would never see the end of the
    // output.
    close(fds[1]);
    std::string out;
    char buf[256];
    // The pipe is drained before the wait, so a child with much to print cannot block on a full
    // pipe while the parent waits for it.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which cannot pass for an exit status.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Memory, FailedRequestsEndTheProgramWithTheirMessage) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator reports failures itself";
    auto [out, status] = inChild([] { MemAlloc(0xF0000000u); });
    EXPECT_EQ(out, "Failed attempt to allocate 4026531840 bytes.\n");
    EXPECT_EQ(status, 1);
    // The 16-byte block fits under the cap, so the failure and its message come from MemRealloc.
    std::tie(out, status) = inChild([] { MemRealloc(MemAlloc(16), 0xF0000000u); });
    EXPECT_EQ(out, "Failed attempt to reallocate 4026531840 bytes.\n");
    EXPECT_EQ(status, 1);
}

} // namespace
