// Playback through the engine on the emulated PC: which frames the service reads and shows, in
// time with the sound or the timer, and how a movie on the CD-ROM drive is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "pc/machine.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"
#include "tests/quorvel/readlog.h"
#include "tests/decomp/avclips.h"

namespace fs = std::filesystem;

namespace {

struct PlayRun {
    std::vector<uint32_t> shown;   // frames read for display, in order
    std::vector<uint64_t> at;      // virtual time of each, from the start of play
    bool ended = false;
    uint64_t endNs = 0;   // virtual time from the start of play to the end
};

// Plays a movie to its end the way the front end's loop does: the service, then a keyboard
// poll, over and over. (The sound library keeps its probe results for the program's life, so
// tests with different sound cards run in processes of their own, as CTest runs them.)
PlayRun playToEnd(const std::string& movie, const std::string& options, bool logReads = false) {
    pc::Machine& m = pc::boot("clock=fast display=none audio=none " + options);
    PlayRun run;
    uint32_t frames = 0, current = 0;
    MovieHandle* h = zvOpen(movie.c_str(), &frames);
    EXPECT_NE(h, nullptr) << movie;
    if (!h) return run;
    // From the first frame on: the read-ahead fills its windows when the sound starts.
    readLog.reads.clear();
    readLog.on = logReads;
    zvSeek(h, 0);
    zvPlay(h);
    uint64_t start = m.sched.now();
    uint32_t last = dLastVideoFrame;
    run.shown.push_back(last);
    run.at.push_back(0);
    while (m.sched.now() < 60'000'000'000ull) {
        if (zvService(h, &current)) {
            run.ended = true;
            break;
        }
        if (dLastVideoFrame != last) {
            run.shown.push_back(last = dLastVideoFrame);
            run.at.push_back(m.sched.now() - start);
        }
        pc::kbhit();
    }
    readLog.on = false;
    run.endNs = m.sched.now() - start;
    zvClose(h);
    pc::powerOff();
    return run;
}

std::vector<bool> keyFlags(const std::string& movie) {
    uint32_t frames = 0;
    pc::boot("clock=fast display=none audio=none");
    MovieHandle* h = zvOpen(movie.c_str(), &frames);
    std::vector<bool> keys;
    for (uint32_t i = 0; h && i < frames; ++i) keys.push_back(h->videoStream.pwFlags[i] & AVIIF_KEYFRAME);
    if (h) zvClose(h);
    pc::powerOff();
    return keys;
}

class Playback : public ::testing::Test {
protected:
    static std::string movie(const std::string& name, const std::string& args) {
        fs::path dir = fs::temp_directory_path() / ("playback_" + std::to_string(getpid()));
        fs::create_directories(dir / "cd");
        std::string path = (dir / name).string();
        if (!fs::exists(path)) {
            EXPECT_TRUE(avclips::ffmpeg(args + " " + path)) << name;
        }
        return path;
    }
    static std::string cdDir() { return (fs::temp_directory_path() / ("playback_" + std::to_string(getpid())) / "cd").string(); }
};

constexpr const char* kSound = " -f lavfi -i sine=frequency=300:sample_rate=11025:duration=2 -c:a pcm_u8 -ac 1";

// Every frame is shown in order; where the clock has moved past a frame (the player running
// late), the frame shown next is a key frame.
void expectFrameChoice(const PlayRun& run, const std::vector<bool>& key, bool expectSteps) {
    ASSERT_TRUE(run.ended);
    ASSERT_GE(run.shown.size(), 2u);
    EXPECT_EQ(run.shown[0], 0u);
    EXPECT_EQ(run.shown.back(), key.size() - 1);
    bool stepped = false;
    for (size_t i = 1; i < run.shown.size(); ++i) {
        ASSERT_GT(run.shown[i], run.shown[i - 1]);
        if (run.shown[i] > run.shown[i - 1] + 1) {
            stepped = true;
            EXPECT_TRUE(key[run.shown[i]]) << "frame " << run.shown[i] << " after " << run.shown[i - 1];
        }
    }
    EXPECT_EQ(stepped, expectSteps);
}

TEST_F(Playback, WithSoundEveryFrameIsShownUnlessTheClockStepsOntoAKeyFrame) {
    // Key frames only now and then: the picture catches up frame by frame, nothing is dropped.
    std::string sparse = movie("sparse.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=2" + std::string(kSound) +
                                                 " -c:v msvideo1 -g 100");
    expectFrameChoice(playToEnd(sparse, ""), keyFlags(sparse), false);
    // Every frame a key frame, and a 1024-byte part of the card holds 1.39 frames of sound: the
    // clock moves inside a part, so it steps over no frame either.
    std::string all = movie("allkeys.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=2" + std::string(kSound) +
                                              " -c:v rawvideo -pix_fmt rgb555le");
    expectFrameChoice(playToEnd(all, ""), keyFlags(all), false);
}

TEST_F(Playback, UnderTheTimerEveryFrameIsShownAndTheMovieKeepsItsTime) {
    std::string video = movie("timer.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=2 -c:v rawvideo -pix_fmt rgb555le");
    PlayRun run = playToEnd(video, "sound=none");
    expectFrameChoice(run, keyFlags(video), false);
    // 30 frames at 15 a second: the end comes after 2 s, to within a tick.
    EXPECT_NEAR(double(run.endNs) / 1e9, 2.0, 0.11);
}

TEST_F(Playback, WithoutASoundCardTheMoviePlaysSilentlyUnderTheTimer) {
    std::string av = movie("nocard.avi", "-f lavfi -i testsrc=size=160x120:rate=15:duration=2" + std::string(kSound) +
                                            " -c:v msvideo1 -g 100");
    testing::internal::CaptureStdout();
    PlayRun run = playToEnd(av, "sound=none");
    testing::internal::GetCapturedStdout();
    expectFrameChoice(run, keyFlags(av), false);
    EXPECT_NEAR(double(run.endNs) / 1e9, 2.0, 0.11);
}

TEST_F(Playback, FromTheCdromDriveFramesComeInTimeAndTheLoopReadsAlignedPiecesEachOnce) {
    fs::create_directories(cdDir());
    std::string cd = cdDir() + "/CDMOVIE.AVI";
    if (!fs::exists(cd)) {
        ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=80x60:rate=15:duration=3" + std::string(kSound) +
                                    " -c:v msvideo1 -g 100 " + cd));
    }
    PlayRun run = playToEnd("D:/CDMOVIE.AVI", "cdrom=" + cdDir(), true);
    ASSERT_TRUE(run.ended);
    auto reads = readLog.reads;
    // The same frames at the same times as from the hard disk, within a frame (66.7 ms).
    PlayRun disk = playToEnd(cd, "");
    EXPECT_EQ(run.shown, disk.shown);
    for (size_t i = 0; i < run.at.size() && i < disk.at.size(); ++i)
        EXPECT_NEAR(double(run.at[i]), double(disk.at[i]), 66.7e6) << "frame " << run.shown[i];
    ASSERT_FALSE(reads.empty());
    std::set<long> seen;
    for (auto [at, len] : reads) {
        EXPECT_EQ(len, 32768u) << "read at " << at;
        EXPECT_EQ(at % 32768, 0) << "read at " << at;
        EXPECT_TRUE(seen.insert(at).second) << "piece at " << at << " read twice";
    }
    EXPECT_GE(seen.size(), fs::file_size(cd) / 32768 - 1);
}

// The chunk during which a frame begins, and the timing origin at that chunk's first byte:
// 22 050 Hz sound at 15 frames a second (1466 bytes a frame) in 1024-byte chunks.
TEST_F(Playback, ResyncFindsTheChunkDuringWhichTheFrameBegins) {
    std::string av = movie("resync.avi", "-f lavfi -i testsrc=size=80x60:rate=15:duration=2 -f lavfi -i "
                                         "anoisesrc=r=22050:d=2 -c:v msvideo1 -c:a pcm_u8 -ac 1");
    pc::boot("clock=fast display=none audio=none");
    uint32_t frames = 0;
    MovieHandle* h = zvOpen(av.c_str(), &frames);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(dAudioBytesPerFrame, 1470u);   // 22050 x 0.066666 = 1469.99, to the nearest byte
    uint32_t chunks = h->wAudioIndexCount, total = 0;
    for (uint32_t i = 0; i < chunks; ++i) total += h->pwAudioSizes[i];
    ASSERT_EQ(h->pwAudioSizes[0], 1024);
    const struct {
        uint32_t frame, chunk, start;
    } cases[] = {
        {0, 0, 0},
        {1, 1, 1024},         // byte 1470
        {7, 10, 10240},       // byte 10290
        {11, 15, 15360},      // byte 16170
        {1000, chunks, total},  // past the end of the sound
    };
    for (auto& c : cases) {
        dClockCount = 5;
        EXPECT_EQ(ResyncAudio(h, c.frame), c.chunk) << "frame " << c.frame;
        EXPECT_EQ(dAudioStart, c.start) << "frame " << c.frame;
        EXPECT_EQ(dClockCount, 0u);
    }
    zvClose(h);
    pc::powerOff();
}

} // namespace
