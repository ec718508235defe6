// The audio front against the emulated card: the playback ring, the played-bytes clock,
// recording block by block, overrun, and sound end to end through the card's WAV output.
#include <cmath>
#include <vector>

#include "audio/audio.h"
#include "pc/host/audio.h"
#include "tests/soundlib/fixture.h"

namespace {

class Front : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        for (auto& s : bqAudioQueue) s = nullptr;
        wAudioQBuffIndex = 0;
        wAudioQIntrIndex = 7;
        wAudioRecQIntrIndex = wAudioRecReady = 0;
        dAudioIntr = 0;
    }
    void TearDown() override {
        if (pc::hasMachine()) {
            AudioClose();
            pc::powerOff();
        }
        if (!wav.empty()) std::remove(wav.c_str());
        SoundTest::TearDown();
    }
    void bootWav(const std::string& extra = "") {
        wav = tempFile("front.wav");
        boot("clock=fast audio=wav:" + wav + " " + extra);
    }
    std::vector<uint8_t> played(int* rate = nullptr) {
        AudioClose();
        pc::powerOff();
        return decodeWav(wav, rate);
    }
    std::string wav;
};

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 13 + seed * 29 + i / 97) % 251 + 2);
    return v;
}

TEST_F(Front, SevenBlocksQueuedThenTheEighthRefusedAndOutputStarts) {
    boot("clock=fast audio=none");
    ASSERT_EQ(InitAudioPlay(2048), 0);
    std::vector<uint8_t> block = pattern(2048, 1);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(QueueAudioBlock(block.data(), 2048, -1), 0) << i;
    EXPECT_EQ(wAudioQBuffIndex, 7);
    EXPECT_EQ(QueryPCMStream(), -1);
    EXPECT_EQ(QueueAudioBlock(block.data(), 2048, -1), 1);   // queue-only: nothing starts
    EXPECT_EQ(QueryPCMStream(), -1);
    EXPECT_EQ(QueueAudioBlock(block.data(), 2048, 0), 1);    // full, but output starts
    EXPECT_GE(QueryPCMStream(), 0);
    // Started from the seven queued blocks: all fourteen parts filled, every block copied out.
    EXPECT_EQ(BufferDataCount, 14);
    EXPECT_EQ(__queueincnt, 0);
    EXPECT_EQ(wAudioQIntrIndex, 6);
    std::vector<uint8_t> buffer(14 * 1024);
    pc::readFar(StartOfDMABuffer, buffer.data(), buffer.size());
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin() + i * 2048)) << i;
    EXPECT_EQ(QueueAudioBlock(block.data(), 2048, 0), 0);
}

TEST_F(Front, BlockLargerThanItsSlotGrowsTheSlot) {
    boot("clock=fast audio=none");
    ASSERT_EQ(InitAudioPlay(1000), 0);
    std::vector<uint8_t> block = pattern(5000, 2);
    EXPECT_EQ(QueueAudioBlock(block.data(), 5000, -1), 0);
    EXPECT_EQ(dAudioSlotSize[0], 5000u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bqAudioQueue[0]));
    EXPECT_EQ(dAudioSlotSize[1], 1000u);
}

TEST_F(Front, ZeroLengthBlocksTakeNoSlot) {
    boot("clock=fast audio=none");
    ASSERT_EQ(InitAudioPlay(1024), 0);
    std::vector<uint8_t> block = pattern(1024, 3);
    EXPECT_EQ(QueueAudioBlock(block.data(), 0, -1), 0);
    EXPECT_EQ(wAudioQBuffIndex, 0);
    EXPECT_EQ(QueueAudioBlock(block.data(), 1024, -1), 0);
    EXPECT_EQ(QueryPCMStream(), -1);
    // A play call with no sound still starts what is queued.
    EXPECT_EQ(QueueAudioBlock(block.data(), 0, 0), 0);
    EXPECT_GE(QueryPCMStream(), 0);
    EXPECT_EQ(wAudioQBuffIndex, 1);
}

TEST_F(Front, BytesPlayedCountsThePartsTheCardPlayed) {
    boot("clock=fast audio=none");
    ASSERT_EQ(InitAudioPlay(8192), 0);
    EXPECT_EQ(AudioBytesPlayed(), 0u);
    std::vector<uint8_t> block = pattern(8192, 4);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(QueueAudioBlock(block.data(), 8192, -1), 0);
    uint64_t start = m->sched.now();
    ASSERT_EQ(QueueAudioBlock(block.data(), 8192, 0), 0);
    // At 1 000 000 / 90 Hz a part of 1024 samples lasts 92.16 ms.
    for (uint32_t n : {1u, 5u, 22u}) {
        ASSERT_TRUE(runUntil([n] { return dAudioIntr == n; }));
        EXPECT_EQ(AudioBytesPlayed(), n * 1024);
        double elapsedMs = double(m->sched.now() - start) / 1e6;
        EXPECT_NEAR(elapsedMs, n * 92.16, 1.0) << n;
    }
    EXPECT_EQ(AudioBytesPlayed(), 22528u);
    // Five blocks of eight parts: output stops after the fortieth, and the clock with it.
    ASSERT_TRUE(runUntil([] { return QueryPCMStream() == -1; }));
    EXPECT_EQ(AudioBytesPlayed(), 40u * 1024);
    StopAudio();
    EXPECT_EQ(AudioBytesPlayed(), 0u);
    EXPECT_EQ(wAudioQIntrIndex, 7);
    EXPECT_EQ(wAudioQBuffIndex, 0);
}

// Inside a part the clock counts the bytes the card has taken so far (one per 90 us here). It
// holds while output is paused, and while the card has crossed into the next part before that
// part's interrupt came in.
TEST_F(Front, BytesPlayedMovesInsideAPartAndNeverBack) {
    boot("clock=fast audio=none");
    ASSERT_EQ(InitAudioPlay(8192), 0);
    std::vector<uint8_t> block = pattern(8192, 5);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(QueueAudioBlock(block.data(), 8192, -1), 0);
    uint64_t start = m->sched.now();
    ASSERT_EQ(QueueAudioBlock(block.data(), 8192, 0), 0);
    auto byTime = [&] { return double(m->sched.now() - start) / 90000.0; };
    auto wait = [](int us) {
        for (int i = 0; i < us; ++i) pc::inp(0x3FF);
    };
    ASSERT_TRUE(runUntil([] { return dAudioIntr == 3; }));
    wait(45000);
    uint32_t mid = AudioBytesPlayed();
    EXPECT_GT(mid, 3u * 1024 + 400);
    EXPECT_LT(mid, 4u * 1024);
    EXPECT_NEAR(mid, byTime(), 12);

    PausePCM();
    wait(30000);
    EXPECT_EQ(AudioBytesPlayed(), mid);
    ResumePCM();
    wait(10000);
    uint32_t resumed = AudioBytesPlayed();
    EXPECT_GT(resumed, mid + 100);
    EXPECT_LT(resumed, 4u * 1024);

    // Interrupts held off across the end of the part: the part is not counted yet.
    pc::disable();
    wait(60000);
    EXPECT_EQ(dAudioIntr, 3u);
    uint32_t held = AudioBytesPlayed();
    EXPECT_GE(held, resumed);
    EXPECT_LT(held, 4u * 1024);
    pc::enable();
    EXPECT_EQ(dAudioIntr, 4u);
    EXPECT_GT(AudioBytesPlayed(), 4u * 1024 + 100);
    StopAudio();
    EXPECT_EQ(AudioBytesPlayed(), 0u);
}

TEST_F(Front, SoundEndToEndComesOutOfTheCardByteForByte) {
    bootWav();
    ASSERT_EQ(InitAudioPlay(4096), 0);
    ASSERT_EQ(ConfigAudioHardware(11025, 0, 0, 8), 0);
    // Chunks of uneven sizes, as a movie's audio chunks are.
    std::vector<std::vector<uint8_t>> chunks;
    const size_t sizes[] = {1470, 2205, 735, 4096, 1, 3000, 1024, 2048, 999, 5000, 1470, 1470, 333, 4000, 2500};
    for (size_t i = 0; i < std::size(sizes); ++i) chunks.push_back(pattern(sizes[i], uint32_t(i)));
    std::vector<uint8_t> expected;
    size_t next = 0;
    // Pre-load without starting, then feed as the service loop does.
    while (next < chunks.size() && QueueAudioBlock(chunks[next].data(), uint32_t(chunks[next].size()), -1) == 0)
        expected.insert(expected.end(), chunks[next].begin(), chunks[next].end()), ++next;
    while (next < chunks.size()) {
        if (QueueAudioBlock(chunks[next].data(), uint32_t(chunks[next].size()), 0) == 0)
            expected.insert(expected.end(), chunks[next].begin(), chunks[next].end()), ++next;
        else
            pc::inp(0x3FF);
    }
    ASSERT_TRUE(runUntil([] { return QueryPCMStream() == -1; }));
    uint32_t playedBytes = AudioBytesPlayed();
    EXPECT_EQ(playedBytes, (expected.size() + 1023) / 1024 * 1024);
    int rate = 0;
    std::vector<uint8_t> out = played(&rate);
    EXPECT_EQ(rate, 11111);
    ASSERT_GE(out.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + long(expected.size()), out.end(), [](uint8_t b) { return b == 0x80; }));
    EXPECT_LT(out.size(), playedBytes + 1024);
}


// The player's volume keys (16 up or down on the 0-255 scale, held within it) through the front
// and the mixer driver: from the volume read back at start-up the first step up reaches the
// master's next level, and every two steps make one level, both sides alike.
TEST_F(Front, VolumeKeysStepTheMasterLevelFromTheVolumeReadBack) {
    boot("clock=fast audio=none");
    ASSERT_EQ(InitAudioPlay(1024), 0);
    auto master = [] {
        pc::outp(0x224, 0x22);
        uint8_t r = pc::inp(0x225);
        EXPECT_EQ(r >> 5 & 7, r >> 1 & 7) << "left and right";
        return r >> 5 & 7;
    };
    int volume = GetAudioVolume();
    EXPECT_EQ(volume, 155) << "level 4, the reset level";
    EXPECT_EQ(master(), 4);
    std::vector<int> up, down;
    for (int i = 0; i < 7; ++i) {
        volume = volume <= 239 ? volume + 16 : 255;
        SetAudioVolume(uint16_t(volume));
        up.push_back(master());
    }
    EXPECT_EQ(volume, 255);
    EXPECT_EQ(up, (std::vector<int>{5, 5, 6, 6, 7, 7, 7}));
    for (int i = 0; i < 16; ++i) {
        volume = volume >= 16 ? volume - 16 : 0;
        SetAudioVolume(uint16_t(volume));
        down.push_back(master());
    }
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(down, (std::vector<int>{7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0}));
    // The next start-up reads back what was left.
    AudioClose();
    ASSERT_EQ(InitAudioPlay(1024), 0);
    EXPECT_EQ(GetAudioVolume(), 28);
}

TEST_F(Front, RecordingDeliversTheInputBlockByBlockInOrder) {
    boot("clock=fast audio=none sound.in=tone");
    ASSERT_EQ(InitAudioRecord(22050, 1, 8), 0);
    std::vector<uint8_t> block(8192);
    EXPECT_EQ(Get8KAudioBlock(block.data()), 0);   // nothing recorded yet
    StartAudioRecord();
    EXPECT_EQ(Get8KAudioBlock(block.data()), 0);
    std::vector<uint8_t> all;
    while (all.size() < 12 * 8192) {
        if (Get8KAudioBlock(block.data()))
            all.insert(all.end(), block.begin(), block.end());
        else
            ASSERT_TRUE(runUntil([] { return wAudioRecReady > 0; }));
    }
    expectContinuousTone(all, 1e6 / (256 - 211));
    EXPECT_EQ(AudioRecordLost(), 0u);
}

TEST_F(Front, RecordingOverrunIsCountedAndRecordingGoesOn) {
    boot("clock=fast audio=none sound.in=tone");
    ASSERT_EQ(InitAudioRecord(22050, 1, 8), 0);
    StartAudioRecord();
    // The caller takes nothing for the time of fourteen blocks.
    ASSERT_TRUE(runUntil([] { return dAudioIntr >= 14; }, 100'000'000));
    EXPECT_EQ(wAudioRecReady, 8);
    EXPECT_GT(AudioRecordLost(), 0u);
    std::vector<uint8_t> block(8192), eight;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(Get8KAudioBlock(block.data()), 1) << i;
        eight.insert(eight.end(), block.begin(), block.end());
    }
    expectContinuousTone(eight, 1e6 / (256 - 211));   // the first eight are whole and in order
    // Once slots are given back, recording delivers again.
    ASSERT_TRUE(runUntil([] { return wAudioRecReady > 0; }));
    EXPECT_EQ(Get8KAudioBlock(block.data()), 1);
    testing::internal::CaptureStdout();
    uint32_t lost = AudioRecordLost();
    AudioClose();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: " + std::to_string(lost) + " audio blocks lost while recording.\n");
}

TEST_F(Front, RecordingFormatsTheCardCannotRecordFail) {
    boot("clock=fast audio=none");
    pc::FarPtr vector0F = m->vector(0x0F);
    struct { uint16_t rate, channels, bits; } refused[] = {{22050, 2, 8}, {22050, 1, 16}, {44100, 1, 8}};
    for (auto& r : refused) {
        EXPECT_EQ(InitAudioRecord(r.rate, r.channels, r.bits), 1);
        EXPECT_EQ(m->vector(0x0F), vector0F);   // nothing left hooked
        EXPECT_TRUE(DMABuffPtr.isNull());
    }
}

TEST_F(Front, LineNotOfferedStopsPlaybackStartUpWithTheLibrarysMessage) {
    boot("clock=fast audio=none sound=220,9,1");
    ::setenv("BLASTER", "A220 I9 D1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(InitAudioPlay(4096), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\aCannot setup the PCM software!\n");
    EXPECT_TRUE(OldIRQRoutine.isNull());
    EXPECT_TRUE(DMABuffPtr.isNull());
}

TEST_F(Front, CardFoundByTheProbeIsUsedUnlessTheConfigurationNamesAnotherPort) {
    boot("clock=fast audio=none sound=240,7,1");
    ASSERT_EQ(InitAudioPlay(1024), 0);
    EXPECT_EQ(ZVHWBaseIOAddr, 0x240);
    AudioClose();
    pc::powerOff();
    boot("clock=fast audio=none sound=240,7,1");
    ::setenv("BLASTER", "A220 I7 D1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(InitAudioPlay(1024), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\aUnable to detect audio hardware.\n");
}

} // namespace
