// The library against the emulated card: detection and caches, the buffer and its parts, output
// and input through the block queue, and what comes out of the card.
#include <cmath>
#include <numeric>
#include <vector>

#include "pc/host/audio.h"
#include "tests/soundlib/fixture.h"

namespace {

class Card : public SoundTest {
protected:
    void TearDown() override {
        if (pc::hasMachine()) {
            ClosePCMBuffering();
            pc::powerOff();
        }
        if (!wav.empty()) std::remove(wav.c_str());
        SoundTest::TearDown();
    }
    void bootWav(const std::string& extra = "") {
        wav = tempFile("card.wav");
        boot("clock=fast audio=wav:" + wav + " " + extra);
    }
    // The samples the card played, once the machine is off.
    std::vector<uint8_t> played() {
        ClosePCMBuffering();
        pc::powerOff();
        return decodeWav(wav);
    }
    std::string wav;
};

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7 + seed * 31 + i / 251) % 253 + 1);   // never 80h runs
    return v;
}

// Completion calls, in order.
struct Completion {
    uint8_t* block;
    uint32_t length;
};
std::vector<Completion> completions;
void recordCompletion(uint8_t* block, uint32_t length) { completions.push_back({block, length}); }
uint32_t parts = 0;
void countPart() { ++parts; }

TEST_F(Card, VersionAnsweredAtTheConfiguredPortAndCached) {
    boot("clock=fast audio=none sound=220,7,1 sound.version=3.01");
    EXPECT_EQ(ZVGetQMXVersion(), 0x10301u);
    EXPECT_EQ(_qmxversion[0], 0x0301);
    EXPECT_EQ(_qmxversion[1], 0x0301);
    ZVHWBaseIOAddr = 0x280;   // nothing there: a cached answer does not ask
    EXPECT_EQ(ZVGetQMXVersion(), 0x10301u);
    ZVHWBaseIOAddr = 0x220;
    EXPECT_EQ(InitZVHardware(), 0x10301u);
    EXPECT_EQ(ZVHWBaseIOAddr, 0x220);
    EXPECT_EQ(_probecache, 0x10301u);
}

TEST_F(Card, ProbeFindsTheCardAtAnotherPort) {
    boot("clock=fast audio=none sound=240,5,3");
    EXPECT_EQ(ZVGetQMXVersion(), 0u);   // nothing at 220h
    EXPECT_EQ(InitZVHardware(), 0x10301u);
    EXPECT_EQ(ZVHWBaseIOAddr, 0x240);
    ZVHWBaseIOAddr = 0x220;
    EXPECT_EQ(InitZVHardware(), 0x10301u);   // not repeated
    EXPECT_EQ(ZVHWBaseIOAddr, 0x220);
}

TEST_F(Card, ChipVersionDecidesAutoInitialise) {
    for (const char* v : {"2.00", "1.05"}) {
        boot(std::string("clock=fast audio=none sound.version=") + v);
        InitZVSound();
        EXPECT_EQ(DMAAutoInit, std::string(v) == "2.00" ? 0xFF : 0x00) << v;
        pc::powerOff();
    }
}

TEST_F(Card, OpenPlacesTheBufferAndBuildsThePartRing) {
    boot("clock=fast audio=none");
    uint16_t largestBefore = 0, seg;
    pc::dosAllocMem(0xFFFF, &seg, &largestBefore);
    pc::FarPtr vectorBefore = m->vector(0x0F);
    struct { uint16_t parts, partSize, qmxLength; } layouts[] = {{32, 1024, 1023}, {4, 8192, 8191}};
    for (auto& l : layouts) {
        ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, l.parts), 0);
        EXPECT_EQ(BufferSize, l.partSize);
        EXPECT_EQ(MaxBuffCount, l.parts);
        EXPECT_EQ(DMABuffLength, 32767);
        EXPECT_EQ(QMXBuffLength, l.qmxLength);
        // A DOS block of 64 KiB (4097 paragraphs), the buffer inside it within one page.
        EXPECT_EQ(pc::peek16(pc::FarPtr(uint16_t(DMABuffPtr.seg - 1), 3)), 4097);
        uint32_t start = StartOfDMABuffer.linear(), block = DMABuffPtr.linear();
        EXPECT_GE(start, block);
        EXPECT_LE(start + 32768, block + 65536);
        EXPECT_EQ(start >> 16, (start + 32767) >> 16);
        EXPECT_EQ(LinearPtr, start);
        EXPECT_EQ(m->vector(0x0F), pc::isrAddress(OurIntVector));
        // The ring: every part once, in order, back to the head.
        pc::FarPtr d = HeadOfBuffers;
        for (uint16_t i = 0; i < l.parts; ++i) {
            EXPECT_EQ(pc::FarPtr::fromDword(pc::peek32(d)).linear(), start + i * l.partSize);
            d = pc::FarPtr::fromDword(pc::peek32(d + 4));
        }
        EXPECT_EQ(d, HeadOfBuffers);
        ClosePCMBuffering();
        EXPECT_TRUE(HeadOfBuffers.isNull());
        EXPECT_EQ(m->vector(0x0F), vectorBefore);
        uint16_t largestAfter = 0;
        pc::dosAllocMem(0xFFFF, &seg, &largestAfter);
        EXPECT_EQ(largestAfter, largestBefore);   // buffer and descriptors all given back
    }
}

TEST_F(Card, ThreeThousandBytesOnIdleOutput) {
    bootWav();
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 32), 0);
    SyncCallBack(countPart);
    completions.clear();
    parts = 0;
    std::vector<uint8_t> block = pattern(3000, 1);
    EXPECT_EQ(PlayThisBlock(block.data(), 3000, recordCompletion), 0);
    // Two parts filled at once, output started.
    EXPECT_EQ(BufferDataCount, 2);
    EXPECT_EQ(DMARunning, 1);
    EXPECT_TRUE(completions.empty());
    std::vector<uint8_t> buffer(32768);
    pc::readFar(StartOfDMABuffer, buffer.data(), buffer.size());
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 2048, buffer.begin()));

    ASSERT_TRUE(runUntil([] { return parts == 1; }));
    // The third part: the last 952 bytes and 72 bytes of silence; the block is done.
    pc::readFar(StartOfDMABuffer, buffer.data(), buffer.size());
    EXPECT_TRUE(std::equal(block.begin() + 2048, block.end(), buffer.begin() + 2048));
    EXPECT_TRUE(std::all_of(buffer.begin() + 3000, buffer.begin() + 3072, [](uint8_t b) { return b == 0x80; }));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].block, block.data());
    EXPECT_EQ(completions[0].length, 0u);

    ASSERT_TRUE(runUntil([] { return DMARunning == 0; }));
    EXPECT_EQ(parts, 3u);
    EXPECT_EQ(QueryPCMStream(), -1);
    runUntil([] { return false; }, 300'000);   // stays stopped
    EXPECT_EQ(parts, 3u);

    std::vector<uint8_t> out = played();
    ASSERT_GE(out.size(), 3072u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 3000, out.end(), [](uint8_t b) { return b == 0x80; }));
    EXPECT_LT(out.size(), 4096u);   // halted within the silent part after the last
}

// The 8237's current count of channel 1: bytes left before the buffer's end, minus one.
uint16_t dmaCount() {
    pc::outp(0x0C, 0);
    uint8_t lo = pc::inp(0x03);
    uint8_t hi = pc::inp(0x03);
    return uint16_t(lo | hi << 8);
}

// Paused in the middle of a block and of a part, the card stops between two samples; resumed,
// it goes on with the next sample, at the rate set while it was paused.
TEST_F(Card, PauseAndResumeInTheMiddleOfABlock) {
    bootWav();
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 32), 0);
    SyncCallBack(countPart);
    parts = 0;
    std::vector<uint8_t> block = pattern(6000, 9);
    ASSERT_EQ(PlayThisBlock(block.data(), 6000, nullptr), 0);
    ASSERT_TRUE(runUntil([] { return parts == 2; }));
    runUntil([] { return false; }, 40'000);   // 40 ms into the third part
    EXPECT_EQ(PausePCM(), -1);
    uint16_t at = dmaCount();
    uint32_t inPart = (32767u - at) - 2048;   // samples of the third part already moved
    EXPECT_GT(inPart, 300u);
    EXPECT_LT(inPart, 600u);
    runUntil([] { return false; }, 200'000);   // 200 ms paused: no sample moves, no part ends
    EXPECT_EQ(dmaCount(), at);
    EXPECT_EQ(parts, 2u);

    ASSERT_EQ(PCMState(22050, 0, 0, 8), 0);
    uint64_t resumed = m->sched.now();
    EXPECT_EQ(ResumePCM(), -1);
    ASSERT_TRUE(runUntil([] { return parts == 3; }));
    // The rest of the part at the new rate: 22 222 samples a second (time constant 211).
    double seconds = double(m->sched.now() - resumed) / 1e9;
    EXPECT_NEAR(seconds, (1024 - inPart) / 22222.0, 0.002);
    ASSERT_TRUE(runUntil([] { return DMARunning == 0; }));

    std::vector<uint8_t> out = played();
    ASSERT_GE(out.size(), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin()));   // no sample lost or repeated
    EXPECT_TRUE(std::all_of(out.begin() + long(block.size()), out.end(), [](uint8_t v) { return v == 0x80; }));
}

TEST_F(Card, ThirtyThirdBlockRefused) {
    boot("clock=fast audio=none");
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 32), 0);
    std::vector<uint8_t> block(100);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(QueueThisBlock(block.data(), 100, nullptr), 0);
    EXPECT_EQ(QueueThisBlock(block.data(), 100, nullptr), 2);
    EXPECT_EQ(PlayThisBlock(block.data(), 100, nullptr), 2);
    EXPECT_EQ(__queueincnt, 32);
    EXPECT_EQ(__queuedata, 3200u);
    EXPECT_EQ(__queuein, __queueout);
    EXPECT_EQ(DMARunning, 0);
}

TEST_F(Card, StopWithBlocksQueuedCallsNoRoutine) {
    boot("clock=fast audio=none");
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 32), 0);
    completions.clear();
    std::vector<uint8_t> block = pattern(8000, 2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PlayThisBlock(block.data(), 8000, recordCompletion), 0);
    size_t before = completions.size();   // the first block may be copied out already
    StopDMAIO();
    EXPECT_EQ(QueryPCMStream(), -1);
    EXPECT_EQ(__queueincnt, 0);
    runUntil([] { return false; }, 1'000'000);
    EXPECT_EQ(completions.size(), before);
    EXPECT_EQ(QueryPCMStream(), -1);
}

TEST_F(Card, EmptyEntryDoesNotDisturbThePartBeingFilled) {
    bootWav();
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 32), 0);
    completions.clear();
    std::vector<uint8_t> a = pattern(3000, 3), b = pattern(1500, 4);
    std::vector<uint8_t> none(1);
    EXPECT_EQ(PlayThisBlock(a.data(), 3000, recordCompletion), 0);
    EXPECT_EQ(QueueThisBlock(none.data(), 0, recordCompletion), 0);
    EXPECT_EQ(QueueThisBlock(b.data(), 1500, recordCompletion), 0);
    ASSERT_TRUE(runUntil([] { return DMARunning == 0; }));
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_EQ(completions[1].block, none.data());
    EXPECT_EQ(completions[1].length, 0u);
    std::vector<uint8_t> out = played();
    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    ASSERT_GE(out.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 4500, out.end(), [](uint8_t v) { return v == 0x80; }));
}

TEST_F(Card, OutputRunningDryAfterOnePartPlaysSilenceNotTheOldBuffer) {
    bootWav();
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 32), 0);
    // Whatever the buffer held before: not silence.
    std::vector<uint8_t> junk(32768, 0x11);
    pc::writeFar(StartOfDMABuffer, junk.data(), junk.size());
    std::vector<uint8_t> a = pattern(1500, 6);
    ASSERT_NE(a[1024], 0x80);
    EXPECT_EQ(PlayThisBlock(a.data(), 1500, nullptr), 0);
    EXPECT_EQ(BufferDataCount, 1);
    // One part filled: output stops after it and starts again from the rest.
    ASSERT_TRUE(runUntil([] { return DMARunning == 0; }));
    std::vector<uint8_t> out = played();
    ASSERT_GE(out.size(), 1500u);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 1024, out.begin()));
    size_t i = 1024;
    while (i < out.size() && out[i] == 0x80) ++i;
    ASSERT_LE(i + 476, out.size());
    EXPECT_TRUE(std::equal(a.begin() + 1024, a.end(), out.begin() + long(i)));
    EXPECT_TRUE(std::all_of(out.begin() + long(i) + 476, out.end(), [](uint8_t v) { return v == 0x80; }));
}

TEST_F(Card, ChipBelowTwoRunsWithoutAutoInitialise) {
    bootWav("sound.version=1.05");
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 32), 0);
    EXPECT_EQ(DMAAutoInit, 0);
    SyncCallBack(countPart);
    parts = 0;
    std::vector<uint8_t> block = pattern(5000, 5);
    EXPECT_EQ(PlayThisBlock(block.data(), 5000, nullptr), 0);
    EXPECT_EQ(TheQMXCommand, 0x14);
    // Each part is started by the handler; without that the card would stop after the first.
    ASSERT_TRUE(runUntil([] { return DMARunning == 0; }));
    EXPECT_EQ(parts, 5u);
    std::vector<uint8_t> out = played();
    ASSERT_GE(out.size(), 5120u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 5000, out.end(), [](uint8_t v) { return v == 0x80; }));
}


TEST_F(Card, InputFillsOneBlockPerPartInOrder) {
    boot("clock=fast audio=none sound.in=tone");
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 4), 0);
    ASSERT_EQ(PCMState(22050, 0, 0, 8), 0);
    completions.clear();
    std::vector<std::vector<uint8_t>> blocks(3, std::vector<uint8_t>(8192));
    EXPECT_EQ(RecordThisBlock(blocks[0].data(), 8192, recordCompletion), 1);
    EXPECT_EQ(RecordThisBlock(blocks[1].data(), 8192, recordCompletion), 0);
    EXPECT_EQ(RecordThisBlock(blocks[2].data(), 8192, recordCompletion), 0);
    ASSERT_TRUE(runUntil([] { return completions.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(completions[i].block, blocks[i].data());
        EXPECT_EQ(completions[i].length, 8192u);
    }
    std::vector<uint8_t> all;
    for (auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    expectContinuousTone(all, 1e6 / (256 - 211));
    EXPECT_EQ(_inputlostbytes, 0u);
}

TEST_F(Card, InputWithNoBlockQueuedRestartsAfterFourParts) {
    boot("clock=fast audio=none");
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 32, 4), 0);
    SyncCallBack(countPart);
    parts = 0;
    completions.clear();
    std::vector<uint8_t> block(8192);
    EXPECT_EQ(RecordThisBlock(block.data(), 8192, recordCompletion), 1);
    ASSERT_TRUE(runUntil([] { return parts == 1; }));
    EXPECT_EQ(completions.size(), 1u);
    ASSERT_TRUE(runUntil([] { return parts == 4; }));
    EXPECT_EQ(BufferDataCount, 3);
    EXPECT_EQ(_inputlostbytes, 0u);
    ASSERT_TRUE(runUntil([] { return parts == 5; }));
    // Four parts recorded and never drained: discarded, and input starts again at the first.
    EXPECT_EQ(_inputlostbytes, 4u * 8192);
    EXPECT_EQ(BufferDataCount, 0);
    EXPECT_EQ(__NextPtr, HeadOfBuffers);
    EXPECT_EQ(DMARunning, 1);
    EXPECT_EQ(StatusWord, 2);
    ASSERT_TRUE(runUntil([] { return parts == 6; }));   // and it goes on
}

TEST_F(Card, ChannelOrLineNotOfferedStopsStartUp) {
    struct { const char* blaster; int16_t channel, line, result; } cases[] = {
        {"A220 I9 D1", -1, -1, 7}, {"A220 I7 D2", -1, -1, 6}, {"A220 I7 D1", 2, -1, 6},
        {"A220 I7 D1", -1, 4, 7},  {"A220 I7 D1", 3, 5, 0},
    };
    for (auto& c : cases) {
        boot("clock=fast audio=none");
        ::setenv("BLASTER", c.blaster, 1);
        EXPECT_EQ(OpenPCMBuffering(c.channel, c.line, 32, 32), c.result) << c.blaster;
        ClosePCMBuffering();
        pc::powerOff();
    }
}

} // namespace
