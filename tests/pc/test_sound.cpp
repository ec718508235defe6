// The sound card as the sound library drives it: bytes through the ports with bounded waits,
// the DMA channel programmed through the controller's ports, and an interrupt handler on the
// card's line that acknowledges at base + E and sends the end of interrupt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/dma.h"
#include "pc/host/audio.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/sound.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kUs = 1000, kMs = 1000000;

uint16_t gBase = 0x220;
int gIrq = 7;
bool gAcknowledge = true;
std::vector<uint64_t> gIrqTimes;

void cardIsr() {
    gIrqTimes.push_back(pc::machine().sched.now());
    if (gAcknowledge) pc::inp(uint16_t(gBase + 0xE));
    if (gIrq >= 8) pc::outp(0xA0, 0x20);
    pc::outp(0x20, 0x20);
}

std::string tempPath(const std::string& name) {
    return (fs::temp_directory_path() / ("vcr_sound_" + std::to_string(::getpid()) + "_" + name)).string();
}

// Runs ffmpeg and returns its standard output.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

struct SoundTest : ::testing::Test {
    std::string wav = tempPath("out.wav");
    uint32_t buffer = 0;   // physical address of a 64 KiB DMA buffer that starts a page

    void boot(const std::string& extra, uint16_t base = 0x220, int irq = 7) {
        gBase = base;
        gIrq = irq;
        gAcknowledge = true;
        gIrqTimes.clear();
        pc::boot("clock=fast " + extra);
        uint16_t seg = 0;
        ASSERT_EQ(pc::dosAllocMem(0x2000, &seg), 0);
        buffer = (uint32_t(seg) * 16 + 0xFFFF) & ~0xFFFFu;
        uint8_t vector = uint8_t(irq < 8 ? 8 + irq : 0x70 + irq - 8);
        pc::setvect(vector, pc::isrAddress(cardIsr));
        uint16_t mask = irq < 8 ? 0x21 : 0xA1;
        pc::outp(mask, uint8_t(pc::inp(mask) & ~(1u << (irq & 7))));
    }
    void TearDown() override {
        pc::powerOff();
        fs::remove(wav);
    }
    uint8_t* ram() { return pc::machine().mem.raw(); }
    uint64_t now() { return pc::machine().sched.now(); }

    // The library's waits: at most 65535 status reads, then the byte goes anyway.
    void dspWrite(uint8_t v) {
        for (int i = 0; i < 65535 && (pc::inp(uint16_t(gBase + 0xC)) & 0x80); ++i) {}
        pc::outp(uint16_t(gBase + 0xC), v);
    }
    uint8_t dspRead() {
        for (int i = 0; i < 65535 && !(pc::inp(uint16_t(gBase + 0xE)) & 0x80); ++i) {}
        return pc::inp(uint16_t(gBase + 0xA));
    }
    // The probe's handshake: 1, four reads, 0, a settling delay, then up to 256 status reads.
    int resetDsp() {
        pc::outp(uint16_t(gBase + 6), 1);
        for (int i = 0; i < 4; ++i) pc::inp(uint16_t(gBase + 6));
        pc::outp(uint16_t(gBase + 6), 0);
        for (int i = 0; i < 256; ++i) pc::inp(uint16_t(gBase + 0xE));
        for (int i = 0; i < 256; ++i)
            if (pc::inp(uint16_t(gBase + 0xE)) & 0x80) return pc::inp(uint16_t(gBase + 0xA));
        return -1;
    }
    void programDma(int ch, uint8_t mode, uint32_t phys, uint32_t length) {
        static constexpr uint16_t kPage[4] = {0x87, 0x83, 0x81, 0x82};
        pc::outp(0x0A, uint8_t(ch + 4));
        pc::outp(0x0B, uint8_t(mode + ch));
        pc::outp(kPage[ch], uint8_t(phys >> 16));
        pc::outp(0x0C, 0);
        pc::outp(uint16_t(ch * 2), uint8_t(phys));
        pc::outp(uint16_t(ch * 2), uint8_t(phys >> 8));
        pc::outp(uint16_t(ch * 2 + 1), uint8_t(length - 1));
        pc::outp(uint16_t(ch * 2 + 1), uint8_t((length - 1) >> 8));
        pc::outp(0x0A, uint8_t(ch));
    }
    uint16_t dmaAddress(int ch) {
        pc::outp(0x0C, 0);
        uint8_t lo = pc::inp(uint16_t(ch * 2));
        return uint16_t(lo | pc::inp(uint16_t(ch * 2)) << 8);
    }
    // Boots with the given clock and starts 8-bit output of 256-sample blocks at 16 us a sample
    // (time constant F0h): the card, whose first batch of 128 samples is due 2.048 ms after its
    // start and the block's last sample 4.096 ms after it.
    const pc::SoundCard* startBlocksOf256(const char* clock) {
        boot(std::string("audio=none adapter=none capture=none clock=") + clock);
        if (resetDsp() != 0xAA) return nullptr;
        programDma(1, 0x58, buffer, 4096);
        for (uint8_t b : {0x40, 0xF0, 0x48, 0xFF, 0x00, 0x1C}) dspWrite(b);
        return pc::machine().find<pc::SoundCard>();
    }
    // Polls the keyboard (the program's idle loop) until n interrupts came or the time is up.
    void waitIrqs(size_t n, uint64_t forNs) {
        uint64_t until = now() + forNs;
        while (gIrqTimes.size() < n && now() < until) pc::kbhit();
    }
    void waitFor(uint64_t ns) {
        uint64_t until = now() + ns;
        while (now() < until) pc::kbhit();
    }
    void fillPattern(uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) ram()[buffer + i] = uint8_t(i * 13 + (i >> 10) * 7);
    }
    std::vector<uint8_t> bufferBytes(uint32_t from, uint32_t length) {
        return std::vector<uint8_t>(ram() + buffer + from, ram() + buffer + from + length);
    }
    // The WAV's samples as ffmpeg decodes them.
    std::vector<uint8_t> wavSamples() {
        std::string s = run("ffmpeg -v error -i '" + wav + "' -f u8 -acodec pcm_u8 -");
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    std::string wavStream() {
        return run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + wav + "'");
    }
};

TEST_F(SoundTest, ResetHandshakeAnswersAA) {
    boot("audio=none");
    EXPECT_EQ(pc::inp(0x22E) & 0x80, 0) << "nothing waits before a reset";
    EXPECT_EQ(resetDsp(), 0xAA);
    EXPECT_EQ(pc::inp(0x22E) & 0x80, 0) << "the answer was taken";
    EXPECT_EQ(pc::inp(0x22A), 0xAA) << "an empty data port repeats the last byte";
    // A 0 without a 1 before it is no reset.
    pc::outp(0x226, 0);
    EXPECT_EQ(pc::inp(0x22E) & 0x80, 0);
}

TEST_F(SoundTest, VersionAnswersTheConfiguredNumbers) {
    struct Case {
        const char* version;
        uint8_t major, minor;
    } cases[] = {{"", 3, 1}, {"sound.version=2.02", 2, 2}, {"sound.version=4.13", 4, 13}, {"sound.version=1.05", 1, 5}};
    for (auto c : cases) {
        SCOPED_TRACE(c.version);
        boot(std::string("audio=none ") + c.version);
        ASSERT_EQ(resetDsp(), 0xAA);
        for (int twice = 0; twice < 2; ++twice) {
            dspWrite(0xE1);
            EXPECT_EQ(dspRead(), c.major);
            EXPECT_EQ(dspRead(), c.minor);
        }
        EXPECT_EQ(pc::inp(0x22E) & 0x80, 0);
        pc::powerOff();
    }
}

TEST_F(SoundTest, StatusBusyBrieflyAfterEachByteAndAroundSamples) {
    boot("audio=none");
    resetDsp();
    pc::outp(0x22C, 0xD1);
    EXPECT_NE(pc::inp(0x22C) & 0x80, 0) << "busy right after a byte";
    int reads = 1;
    while (pc::inp(0x22C) & 0x80) ++reads;
    EXPECT_LE(reads, 10) << "a bounded wait meets it at once";

    // While a transfer runs, the bit rises at each sample: the halt routine's waits (255 reads
    // for it to rise, 255 for it to fall) both meet it.
    fillPattern(1024);
    programDma(1, 0x58, buffer, 1024);
    dspWrite(0x40);
    dspWrite(0xA6);
    dspWrite(0x1C);
    waitFor(1 * kMs);
    int rise = 0, fall = 0;
    while (rise < 255 && !(pc::inp(0x22C) & 0x80)) ++rise;
    while (fall < 255 && (pc::inp(0x22C) & 0x80)) ++fall;
    EXPECT_LT(rise, 255);
    EXPECT_LT(fall, 255);
    // And it goes on doing so: within two sample periods (180 reads) it is seen both ways.
    bool seenBusy = false, seenIdle = false;
    for (int i = 0; i < 180; ++i) (pc::inp(0x22C) & 0x80 ? seenBusy : seenIdle) = true;
    EXPECT_TRUE(seenBusy);
    EXPECT_TRUE(seenIdle);
}

TEST_F(SoundTest, SmallCommandsAnswerAsDocumented) {
    boot("audio=none");
    resetDsp();
    dspWrite(0xD8);
    EXPECT_EQ(dspRead(), 0x00) << "speaker off after reset";
    dspWrite(0xD1);
    dspWrite(0xD8);
    EXPECT_EQ(dspRead(), 0xFF);
    dspWrite(0xD3);
    dspWrite(0xD8);
    EXPECT_EQ(dspRead(), 0x00);
    dspWrite(0xE0);
    dspWrite(0x5A);
    EXPECT_EQ(dspRead(), 0xA5);
    dspWrite(0xE4);
    dspWrite(0x3C);
    dspWrite(0xE8);
    EXPECT_EQ(dspRead(), 0x3C);
    // F2 raises the line once; the handler's read of base + E acknowledges it.
    dspWrite(0xF2);
    waitIrqs(1, 1 * kMs);
    EXPECT_EQ(gIrqTimes.size(), 1u);
    waitFor(10 * kMs);
    EXPECT_EQ(gIrqTimes.size(), 1u);
}

TEST_F(SoundTest, EveryCommandByteLeavesTheCardWorking) {
    boot("audio=none");
    for (int c = 0; c < 256; ++c) {
        ASSERT_EQ(resetDsp(), 0xAA) << c;
        dspWrite(uint8_t(c));
        for (int i = 0; i < 3; ++i) dspWrite(0x00);
        waitFor(200 * kUs);
        while (pc::inp(0x22E) & 0x80) pc::inp(0x22A);
    }
    ASSERT_EQ(resetDsp(), 0xAA);
    dspWrite(0xE1);
    EXPECT_EQ(dspRead(), 3);
    EXPECT_EQ(dspRead(), 1);
}

// 40h sets the rate, 14h a single block of the given length: the interrupt comes after
// length samples of (256 - constant) microseconds.
TEST_F(SoundTest, TimeConstantSetsTheSampleRate) {
    struct Case {
        uint8_t constant;
        uint32_t length;
    } cases[] = {{0xA6, 1024}, {0xD3, 512}, {0x06, 100}, {0xF0, 2000}};
    for (auto c : cases) {
        SCOPED_TRACE(int(c.constant));
        boot("audio=none");
        resetDsp();
        programDma(1, 0x58, buffer, 65536);
        dspWrite(0x40);
        dspWrite(c.constant);
        dspWrite(0x14);
        dspWrite(uint8_t(c.length - 1));
        dspWrite(uint8_t((c.length - 1) >> 8));
        uint64_t t0 = now();
        waitIrqs(1, 2000 * kMs);
        ASSERT_EQ(gIrqTimes.size(), 1u);
        uint64_t expect = uint64_t(256 - c.constant) * kUs * c.length;
        EXPECT_GE(gIrqTimes[0] - t0, expect);
        EXPECT_LE(gIrqTimes[0] - t0, expect + 3 * kUs);
        EXPECT_EQ(dmaAddress(1), uint16_t(buffer + c.length)) << "one byte per sample";
        pc::powerOff();
    }
}

TEST_F(SoundTest, AutoInitOutputOf32KiBIn1KiBBlocks) {
    boot("audio=wav:" + wav);
    fillPattern(32768);
    ASSERT_EQ(resetDsp(), 0xAA);
    dspWrite(0xD1);
    programDma(1, 0x58, buffer, 32768);
    dspWrite(0x40);
    dspWrite(0xA6);
    dspWrite(0x48);
    dspWrite(0xFF);
    dspWrite(0x03);
    dspWrite(0x1C);
    uint64_t t0 = now();
    waitIrqs(32, 4000 * kMs);
    dspWrite(0xD3);   // before the next sample, 90 us later
    dspWrite(0xD0);
    ASSERT_EQ(gIrqTimes.size(), 32u);
    constexpr uint64_t kBlock = 1024 * 90 * kUs;   // 92.16 ms
    EXPECT_GE(gIrqTimes[0] - t0, kBlock);
    EXPECT_LE(gIrqTimes[0] - t0, kBlock + 3 * kUs);
    for (size_t i = 1; i < gIrqTimes.size(); ++i) {
        EXPECT_GE(gIrqTimes[i] - gIrqTimes[i - 1], kBlock - 3 * kUs) << i;
        EXPECT_LE(gIrqTimes[i] - gIrqTimes[i - 1], kBlock + 3 * kUs) << i;
    }
    pc::powerOff();
    EXPECT_EQ(wavStream(), "pcm_u8,11111,1\n");
    std::vector<uint8_t> played = wavSamples();
    ASSERT_EQ(played.size(), 32768u);
    boot("audio=none");
    fillPattern(32768);
    EXPECT_TRUE(played == bufferBytes(0, 32768));
}

TEST_F(SoundTest, SingleCycleOutputStopsUntilRearmed) {
    boot("audio=wav:" + wav);
    fillPattern(4096);
    resetDsp();
    dspWrite(0xD1);
    programDma(1, 0x58, buffer, 4096);
    dspWrite(0x40);
    dspWrite(0xA6);
    auto block = [&] {
        dspWrite(0x14);
        dspWrite(0xFF);
        dspWrite(0x03);
    };
    block();
    waitIrqs(1, 200 * kMs);
    ASSERT_EQ(gIrqTimes.size(), 1u);
    waitFor(500 * kMs);
    EXPECT_EQ(gIrqTimes.size(), 1u) << "no second block without a new command";
    EXPECT_EQ(dmaAddress(1), uint16_t(buffer + 1024));
    block();
    waitIrqs(2, 200 * kMs);
    ASSERT_EQ(gIrqTimes.size(), 2u);
    pc::powerOff();
    std::vector<uint8_t> played = wavSamples();
    boot("audio=none");
    fillPattern(4096);
    EXPECT_TRUE(played == bufferBytes(0, 2048)) << played.size();
}

// Each block played at the mixer's setting of the moment: every sample's distance from 128
// times the gain of the levels (4 dB a level from the reset level 4, the mean of left and
// right), rounded to the nearest step, held within 0 to 255; a card before 3.00 plays the
// bytes as they are whatever is written at base + 4 and base + 5.
TEST_F(SoundTest, SamplesPlayedPassThroughTheMixersGain) {
    auto dB = [](double db) { return std::pow(10.0, db / 20); };
    const struct {
        uint8_t master, voice;
        double gain;
    } blocks[] = {
        {0x99, 0x99, 1},                        // reset levels: unchanged
        {0xBB, 0x99, dB(4)},                    // master 5
        {0xDD, 0x77, dB(4)},                    // master 6, voice 3
        {0xB9, 0x99, (dB(4) + 1) / 2},          // master left 5, right 4
        {0xFF, 0xFF, dB(12) * dB(12)},          // loudest: most samples clip
        {0x33, 0x99, dB(-12)},                  // master 1
        {0x11, 0xFF, 0},                        // master 0: silence
    };
    const size_t n = std::size(blocks);
    for (const char* version : {"3.01", "2.01"}) {
        const bool mixer = std::string(version) == "3.01";
        boot("audio=wav:" + wav + " sound.version=" + version);
        fillPattern(uint32_t(1024 * n));
        resetDsp();
        dspWrite(0xD1);
        programDma(1, 0x58, buffer, uint32_t(1024 * n));
        dspWrite(0x40);
        dspWrite(0xA6);
        for (size_t b = 0; b < n; ++b) {
            pc::outp(0x224, 0x22);
            pc::outp(0x225, blocks[b].master);
            pc::outp(0x224, 0x04);
            pc::outp(0x225, blocks[b].voice);
            dspWrite(0x14);
            dspWrite(0xFF);
            dspWrite(0x03);
            waitIrqs(b + 1, 200 * kMs);
            ASSERT_EQ(gIrqTimes.size(), b + 1) << version;
        }
        pc::powerOff();
        std::vector<uint8_t> played = wavSamples();
        boot("audio=none");
        fillPattern(uint32_t(1024 * n));
        std::vector<uint8_t> stored = bufferBytes(0, uint32_t(1024 * n));
        ASSERT_EQ(played.size(), stored.size()) << version;
        size_t wrong = 0, clipped = 0;
        for (size_t i = 0; i < stored.size(); ++i) {
            double g = mixer ? blocks[i / 1024].gain : 1;
            double v = std::floor(128 + (stored[i] - 128) * g + 0.5);
            clipped += v < 0 || v > 255;
            if (played[i] != uint8_t(std::clamp(v, 0.0, 255.0)) && wrong++ < 5)
                ADD_FAILURE() << version << " sample " << i << ": " << int(played[i]) << " for " << int(stored[i]);
        }
        EXPECT_EQ(wrong, 0u) << version;
        if (mixer) {
            EXPECT_GT(clipped, 600u) << "the loudest block clips";
        }
    }
}

TEST_F(SoundTest, HaltAndContinueResumeAtTheSameByte) {
    boot("audio=wav:" + wav);
    fillPattern(8192);
    resetDsp();
    dspWrite(0xD1);
    programDma(1, 0x58, buffer, 8192);
    dspWrite(0x40);
    dspWrite(0xA6);
    dspWrite(0x48);
    dspWrite(0xFF);
    dspWrite(0x03);
    dspWrite(0x1C);
    uint64_t t0 = now();
    waitFor(40 * kMs);
    dspWrite(0xD0);
    uint64_t halted = now();
    uint16_t at = dmaAddress(1);
    waitFor(300 * kMs);
    EXPECT_EQ(dmaAddress(1), at) << "nothing moves while halted";
    EXPECT_TRUE(gIrqTimes.empty());
    dspWrite(0xD4);
    uint64_t resumed = now();
    waitIrqs(1, 200 * kMs);
    ASSERT_EQ(gIrqTimes.size(), 1u);
    uint64_t expect = t0 + 1024 * 90 * kUs + (resumed - halted);
    EXPECT_NEAR(double(gIrqTimes[0]), double(expect), double(2 * 90 * kUs));
    dspWrite(0xD3);
    pc::powerOff();
    std::vector<uint8_t> played = wavSamples();
    ASSERT_GE(played.size(), 1024u);
    boot("audio=none");
    fillPattern(8192);
    EXPECT_TRUE(played == bufferBytes(0, uint32_t(played.size()))) << "contiguous: no byte lost or repeated";
}

TEST_F(SoundTest, SpeakerOffKeepsSamplesOutOfTheWav) {
    boot("audio=wav:" + wav);
    fillPattern(2048);
    resetDsp();
    programDma(1, 0x58, buffer, 2048);
    dspWrite(0x40);
    dspWrite(0xD3);   // 22222 Hz, speaker off
    dspWrite(0x14);
    dspWrite(0xFF);
    dspWrite(0x03);
    waitIrqs(1, 100 * kMs);
    dspWrite(0xD1);
    dspWrite(0x14);
    dspWrite(0xFF);
    dspWrite(0x03);
    waitIrqs(2, 100 * kMs);
    ASSERT_EQ(gIrqTimes.size(), 2u);
    pc::powerOff();
    EXPECT_EQ(wavStream(), "pcm_u8,22222,1\n") << "the rate of the first transfer";
    std::vector<uint8_t> played = wavSamples();
    boot("audio=none");
    fillPattern(2048);
    EXPECT_TRUE(played == bufferBytes(1024, 1024));
}

TEST_F(SoundTest, UnacknowledgedInterruptIsNotRepeated) {
    boot("audio=none");
    resetDsp();
    gAcknowledge = false;
    programDma(1, 0x58, buffer, 4096);
    dspWrite(0x40);
    dspWrite(0xD3);   // 45 us samples
    dspWrite(0x48);
    dspWrite(0xFF);
    dspWrite(0x00);   // 256-sample blocks, 11.52 ms
    dspWrite(0x1C);
    waitFor(60 * kMs);
    EXPECT_EQ(gIrqTimes.size(), 1u) << "the line stays up until base + E is read";
    gAcknowledge = true;
    pc::inp(0x22E);
    waitIrqs(3, 30 * kMs);
    EXPECT_EQ(gIrqTimes.size(), 3u);
}

TEST_F(SoundTest, ResetStopsATransfer) {
    boot("audio=none");
    resetDsp();
    programDma(1, 0x58, buffer, 4096);
    dspWrite(0x40);
    dspWrite(0xA6);
    dspWrite(0x1C);
    waitFor(10 * kMs);
    ASSERT_EQ(resetDsp(), 0xAA);
    uint16_t at = dmaAddress(1);
    EXPECT_NE(at, uint16_t(buffer));
    waitFor(500 * kMs);
    EXPECT_EQ(dmaAddress(1), at);
    EXPECT_TRUE(gIrqTimes.empty());
}

TEST_F(SoundTest, OldVersionKnowsNoAutoInitialise) {
    boot("audio=none sound.version=1.05");
    resetDsp();
    programDma(1, 0x58, buffer, 4096);
    dspWrite(0x40);
    dspWrite(0xA6);
    dspWrite(0x1C);
    waitFor(300 * kMs);
    EXPECT_EQ(dmaAddress(1), uint16_t(buffer)) << "1Ch is not a 1.05 command";
    dspWrite(0x14);
    dspWrite(0xFF);
    dspWrite(0x00);
    waitIrqs(1, 100 * kMs);
    EXPECT_EQ(gIrqTimes.size(), 1u);
    EXPECT_EQ(dmaAddress(1), uint16_t(buffer + 256));
}

// The tone: sample k at 11 111 Hz is 128 + round(64 sin(2 pi 1000 k / 11111.1)).
int toneAt(uint64_t k) { return 128 + int(std::lround(64 * std::sin(2 * M_PI * 1000.0 * double(k) * 90e-6))); }

TEST_F(SoundTest, AutoInitInputOfTheToneIn8KiBBlocks) {
    boot("audio=none");
    std::memset(ram() + buffer, 0, 32768);
    resetDsp();
    programDma(1, 0x54, buffer, 32768);
    dspWrite(0x40);
    dspWrite(0xA6);
    dspWrite(0x48);
    dspWrite(0xFF);
    dspWrite(0x1F);
    dspWrite(0x2C);
    uint64_t t0 = now();
    constexpr uint64_t kBlock = 8192 * 90 * kUs;   // 737.28 ms
    auto checkBlock = [&](uint32_t part, uint64_t first) {
        int bad = 0;
        for (uint32_t i = 0; i < 8192; ++i)
            if (std::abs(int(ram()[buffer + part * 8192 + i]) - toneAt(first + i)) > 1) ++bad;
        EXPECT_EQ(bad, 0) << "part " << part;
    };
    for (size_t n = 1; n <= 5; ++n) {
        waitIrqs(n, 2 * kBlock);
        ASSERT_EQ(gIrqTimes.size(), n);
        uint64_t expect = t0 + n * kBlock;
        EXPECT_GE(gIrqTimes[n - 1], expect);
        EXPECT_LE(gIrqTimes[n - 1], expect + 3 * kUs);
        checkBlock(uint32_t((n - 1) % 4), (n - 1) * 8192);
    }
}

TEST_F(SoundTest, WavInputIsResampledToTheCardsRate) {
    std::string in = tempPath("in.wav");
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=500:sample_rate=22050:duration=1 -ac 1 -c:a pcm_s16le '" + in +
        "' && echo done");
    ASSERT_TRUE(fs::exists(in));
    boot("audio=none sound.in=wav:" + in);
    resetDsp();
    programDma(1, 0x54, buffer, 16384);
    dspWrite(0x40);
    dspWrite(0xA6);
    dspWrite(0x48);
    dspWrite(0xFF);
    dspWrite(0x1F);
    dspWrite(0x2C);
    waitIrqs(2, 2000 * kMs);
    ASSERT_EQ(gIrqTimes.size(), 2u);
    // 0.737 s of a 500 Hz tone: about 737 crossings of the midpoint.
    int crossings = 0, peak = 0;
    for (uint32_t i = 1; i < 8192; ++i) {
        bool a = ram()[buffer + i - 1] >= 128, b = ram()[buffer + i] >= 128;
        crossings += a != b;
        peak = std::max(peak, int(ram()[buffer + i]));
    }
    EXPECT_NEAR(crossings, 737, 8);
    EXPECT_NEAR(peak, 144, 3) << "ffmpeg's sine has an eighth of full scale";
    // After the file's one second: silence.
    for (uint32_t i = 11200; i < 16384; ++i) ASSERT_EQ(ram()[buffer + i], 0x80) << i;
    fs::remove(in);
}

// The card driven at exact moments: the clock is advanced to each one and the ports are reached
// straight through the machine's port space, so no interrupt point adds time. Sample k (from 1)
// of a transfer started at t0 is due at t0 + floor(k * 10^9 / rate), and it moves then:
// every interrupt line must rise at exactly the time of its block's last sample, never a
// nanosecond before. The DMA channel is masked for a stretch in the middle of a block (by the
// program, or by the controller itself at the terminal count of a single-cycle buffer): the
// samples due meanwhile are lost to the transfer, which goes on with the next byte and
// finishes its block that many sample times later. The sound is white noise, so that a
// sample moved early, late, twice or not at all shows in the bytes.
struct ExactSoundTest : SoundTest {
    std::string noise = tempPath("noise.wav");
    uint64_t num = 0, den = 1;   // the sample period, num / den nanoseconds
    uint64_t t0 = 0;

    void TearDown() override {
        SoundTest::TearDown();
        fs::remove(noise);
    }
    void at(uint64_t t) {
        ASSERT_GE(t, now());
        pc::machine().sched.advanceTo(t);
        ASSERT_EQ(now(), t);
    }
    void out(uint16_t port, uint8_t v) { pc::machine().ports.out8(port, v); }
    uint8_t in(uint16_t port) { return pc::machine().ports.in8(port); }
    pc::SoundCard& card() { return *pc::machine().find<pc::SoundCard>(); }
    // When sample k of the transfer that started at t0 is due.
    uint64_t due(uint64_t k) { return t0 + uint64_t((unsigned __int128)k * num / den); }
    void command(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) out(0x22C, b);
    }
    void dmaChannel1(uint8_t mode, uint32_t phys, uint32_t length) {
        out(0x0A, 5);
        out(0x0B, uint8_t(mode | 1));
        out(0x83, uint8_t(phys >> 16));
        out(0x0C, 0);
        out(0x02, uint8_t(phys));
        out(0x02, uint8_t(phys >> 8));
        out(0x03, uint8_t(length - 1));
        out(0x03, uint8_t((length - 1) >> 8));
        out(0x0A, 1);
    }
    uint16_t address1() {
        out(0x0C, 0);
        uint8_t lo = in(0x02);
        return uint16_t(lo | in(0x02) << 8);
    }
    // The block's interrupt rises at exactly sample k's time, not even for a program that
    // looks at the card a nanosecond before; the handler acknowledges it.
    void expectInterruptAt(uint64_t k) {
        uint64_t t = due(k);
        at(t - 1);
        in(0x22C);
        EXPECT_FALSE(card().irqUp) << "sample " << k << ": the line rose before " << t;
        at(t);
        EXPECT_TRUE(card().irqUp) << "sample " << k << ": the line did not rise at " << t;
        in(0x22E);
        EXPECT_FALSE(card().irqUp);
    }
    void makeNoise() {
        run("ffmpeg -v error -y -f lavfi -i anoisesrc=sample_rate=11025:amplitude=0.9:duration=3:seed=25 -ac 1 "
            "-c:a pcm_s16le '" + noise + "' && echo done");
        ASSERT_TRUE(fs::exists(noise));
    }
    // What the card's input gives for its first n samples, from a source of its own.
    std::vector<uint8_t> inputSamples(size_t n) {
        std::vector<uint8_t> v(n);
        std::string error;
        auto source = pc::makeAudioIn("wav:" + noise, error);
        EXPECT_TRUE(source) << error;
        if (source) source->take(v.data(), n, {num, den});
        return v;
    }
    void startCard(uint8_t rateOrConstant) {
        if (rateOrConstant == 0) {   // 11025 Hz by 41h
            command({0x41, 0x2B, 0x11});
            num = 1000000000, den = 11025;
        } else {
            command({0x40, rateOrConstant});
            num = uint64_t(256 - rateOrConstant) * 1000, den = 1;
        }
    }
};

std::vector<uint8_t> noiseBytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 2463534242u;
    for (uint8_t& b : v) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return v;
}

// Auto-initialised blocks of 1024 samples from an auto-initialised DMA buffer of 3000 bytes, so
// that blocks cross the buffer's end; the program masks the channel from sample 300 to 500.
TEST_F(ExactSoundTest, AutoInitBlocksEndAtTheirLastSampleAcrossAMaskAndTheBuffersEnd) {
    makeNoise();
    for (bool input : {false, true})
        for (uint8_t rate : {uint8_t(0), uint8_t(0xA6)}) {
            SCOPED_TRACE(std::string(input ? "input" : "output") + (rate ? " at 90 us" : " at 11025 Hz"));
            boot("sound.version=4.05 audio=wav:" + wav + " sound.in=wav:" + noise);
            std::vector<uint8_t> sent = noiseBytes(3000);
            std::memcpy(ram() + buffer, sent.data(), sent.size());
            dmaChannel1(input ? 0x54 : 0x58, buffer, 3000);
            command({0xD1});
            startCard(rate);
            command({0x48, 0xFF, 0x03, uint8_t(input ? 0x2C : 0x1C)});
            t0 = now();
            at(due(300));
            out(0x0A, 5);
            at(due(500));
            out(0x0A, 1);
            for (uint64_t block = 1; block <= 4; ++block) {
                expectInterruptAt(1024 * block + 200);
                EXPECT_EQ(address1(), uint16_t(buffer + 1024 * block % 3000)) << block;
            }
            command({0xD0});
            at(due(5000));
            EXPECT_FALSE(card().irqUp);
            EXPECT_EQ(address1(), uint16_t(buffer + 4096 % 3000)) << "halted";
            if (input) {
                // Sample j (from 0) of those taken lands at j mod 3000; 300 to 499 were lost.
                std::vector<uint8_t> took = inputSamples(4096 + 200), expect(sent);
                for (uint32_t j = 0; j < 4096; ++j) expect[j % 3000] = took[j < 300 ? j : j + 200];
                EXPECT_TRUE(bufferBytes(0, 3000) == expect);
                pc::powerOff();
            } else {
                pc::powerOff();
                std::vector<uint8_t> played = wavSamples(), expect;
                for (uint32_t j = 0; j < 4096; ++j) expect.push_back(sent[j % 3000]);
                EXPECT_EQ(played.size(), 4096u);
                EXPECT_TRUE(played == expect);
            }
        }
}

// Single-cycle blocks of 1024 samples. The first one reads a single-cycle DMA buffer of 700
// bytes, which masks itself at its end; the program sets up the rest of the buffer at sample
// 900. The second one, started 12 345 ns after the first one's interrupt, has the channel
// masked by the program from its sample 100 to 150.
TEST_F(ExactSoundTest, SingleCycleBlocksEndAtTheirLastSampleAcrossTheChannelsOwnMask) {
    makeNoise();
    for (bool input : {false, true})
        for (uint8_t rate : {uint8_t(0), uint8_t(0xD3)}) {
            SCOPED_TRACE(std::string(input ? "input" : "output") + (rate ? " at 45 us" : " at 11025 Hz"));
            boot("sound.version=4.05 audio=wav:" + wav + " sound.in=wav:" + noise);
            std::vector<uint8_t> sent = noiseBytes(4096);
            std::memcpy(ram() + buffer, sent.data(), sent.size());
            uint8_t mode = input ? 0x44 : 0x48;
            dmaChannel1(mode, buffer, 700);
            command({0xD1});
            startCard(rate);
            command({uint8_t(input ? 0x24 : 0x14), 0xFF, 0x03});
            t0 = now();
            at(due(900));
            EXPECT_EQ(address1(), uint16_t(buffer + 700)) << "the channel stopped at its terminal count";
            dmaChannel1(mode, buffer + 700, 4096 - 700);
            expectInterruptAt(1224);
            EXPECT_EQ(address1(), uint16_t(buffer + 1024));
            at(due(1224) + 12345);
            command({uint8_t(input ? 0x24 : 0x14), 0xFF, 0x03});
            t0 = now();
            at(due(100));
            out(0x0A, 5);
            at(due(150));
            out(0x0A, 1);
            expectInterruptAt(1074);
            EXPECT_EQ(address1(), uint16_t(buffer + 2048));
            at(due(5000));
            EXPECT_FALSE(card().irqUp) << "a single cycle ends with its block";
            EXPECT_EQ(address1(), uint16_t(buffer + 2048));
            if (input) {
                std::vector<uint8_t> took = inputSamples(2048 + 250), expect(sent);
                for (uint32_t j = 0; j < 2048; ++j)
                    expect[j] = took[j < 700 ? j : j < 1124 ? j + 200 : j + 250];
                EXPECT_TRUE(bufferBytes(0, 4096) == expect);
                pc::powerOff();
            } else {
                pc::powerOff();
                std::vector<uint8_t> played = wavSamples();
                EXPECT_EQ(played.size(), 2048u);
                EXPECT_TRUE(played == std::vector<uint8_t>(sent.begin(), sent.begin() + 2048));
            }
        }
}

// A program that polls a playing transfer as the player's clock does (the DMA count through the
// flip-flop with interrupts off, then a key poll, whose idle skips jump to the card's next event;
// or, never idle, a port read in its place) reads at every read the count that the samples due
// by then leave, and takes each block's interrupt at its first interrupt point with the flag set
// from the block's last sample on; both are computed here from the rate, to the nanosecond. The
// blocks cross the buffer's end.
TEST_F(SoundTest, PolledCountAndBlockInterruptsKeepToEverySamplesTime) {
    constexpr uint32_t kLength = 3000, kBlock = 1024;
    for (bool keyPoll : {true, false})
    for (bool rateCommand : {false, true}) {
        SCOPED_TRACE(std::string(rateCommand ? "11025 Hz by 41h" : "time constant A6h") +
                     (keyPoll ? ", key polls" : ", never idle"));
        boot("sound.version=4.05 audio=none");
        ASSERT_EQ(resetDsp(), 0xAA);
        fillPattern(kLength);
        programDma(1, 0x58, buffer, kLength);
        dspWrite(0xD1);
        uint64_t num = 90000, den = 1;
        if (rateCommand) {
            for (uint8_t b : {0x41, 0x2B, 0x11}) dspWrite(b);
            num = 1000000000, den = 11025;
        } else {
            for (uint8_t b : {0x40, 0xA6}) dspWrite(b);
        }
        for (uint8_t b : {uint8_t(0x48), uint8_t(kBlock - 1), uint8_t((kBlock - 1) >> 8), uint8_t(0x1C)}) dspWrite(b);
        const uint64_t t0 = now();   // the start command's interrupt point
        // Samples moved by t: the greatest k with floor(k num / den) <= t - t0.
        auto countAt = [&](uint64_t t) {
            uint64_t k = ((t - t0 + 1) * den - 1) / num;
            return uint16_t(kLength - 1 - k % kLength);
        };
        std::vector<uint64_t> open;   // interrupt points with the flag set
        uint64_t point = pc::Scheduler::kPointCostNs;
        size_t reads = 0;
        while (now() < t0 + 500 * kMs) {
            open.push_back(now() + point);
            pc::disable();
            pc::outp(0x0C, 0);
            uint8_t lo = pc::inp(0x03);
            uint16_t expectLo = countAt(now());
            uint8_t hi = pc::inp(0x03);
            uint16_t expectHi = countAt(now());
            open.push_back(now() + point);
            pc::enable();
            ASSERT_EQ(lo, uint8_t(expectLo)) << "low byte read at " << now() - t0 << " ns";
            ASSERT_EQ(hi, uint8_t(expectHi >> 8)) << "high byte read at " << now() - t0 << " ns";
            ++reads;
            open.push_back(now() + point);
            if (keyPoll) pc::kbhit();
            else pc::inp(0x3FF);
        }
        size_t blocks = 0;
        for (uint64_t b = 1;; ++b) {
            uint64_t rise = t0 + kBlock * b * num / den;
            auto first = std::lower_bound(open.begin(), open.end(), rise);
            if (first == open.end()) break;
            ASSERT_LT(blocks, gIrqTimes.size()) << "block " << b << " gave no interrupt";
            EXPECT_EQ(gIrqTimes[blocks], *first) << "block " << b << ", last sample at " << rise - t0 << " ns";
            ++blocks;
        }
        EXPECT_EQ(gIrqTimes.size(), blocks);
        EXPECT_GE(blocks, 5u);
        // Key polls go idle between events: a read at each refresh, kIdlePolls after each
        // block's interrupt and the BIOS tick.
        EXPECT_GT(reads, keyPoll ? 100u : 1000u);
        pc::powerOff();
    }
}

// A batch of samples short of the block's end may move late with the real clock, up to the
// block's last sample (at most 30 ms later), so that one wake-up from an idle sleep serves it and
// what comes after it; with either clock the batch is due at its own time. Here blocks of 256
// samples at 16 us a sample: the first batch (128 samples) is due 2.048 ms after the start, the
// block's last sample 4.096 ms after it; the BIOS tick, the only other event, comes 54.9 ms after
// power-on.
TEST_F(SoundTest, BatchesWaitForTheRealClocksWakeUpUpToTheBlocksEnd) {
    for (const char* clock : {"fast", "real"}) {
        SCOPED_TRACE(clock);
        bool real = std::string(clock) == "real";
        const pc::SoundCard* card = startBlocksOf256(clock);
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(pc::machine().sched.mode() == pc::Scheduler::Mode::Real, real);
        uint64_t batch = card->startNs + 128 * 16 * kUs, blockEnd = card->startNs + 256 * 16 * kUs;
        if (real && blockEnd >= 54 * kMs) GTEST_SKIP() << "the set-up outlasted the first BIOS tick";
        EXPECT_EQ(pc::machine().sched.nextDue(), batch);
        if (real) {
            EXPECT_EQ(pc::machine().sched.wakeBy(), blockEnd);
        }
        pc::powerOff();
    }
}

// With the real clock a wake-up from an idle sleep for another event moves the samples due by
// then, before the card's own batch is due, so that the card need not wake the process itself;
// the fast clock leaves them to the batch. Here the other event comes 1 ms after the start,
// the first batch (128 samples at 16 us) is due 2.048 ms after it.
TEST_F(SoundTest, AWakeUpForAnotherEventMovesTheSamplesDueWithTheRealClock) {
    for (const char* clock : {"fast", "real"}) {
        SCOPED_TRACE(clock);
        bool real = std::string(clock) == "real";
        const pc::SoundCard* card = startBlocksOf256(clock);
        ASSERT_NE(card, nullptr);
        uint64_t otherAt = 0, batch = card->startNs + 128 * 16 * kUs, blockEnd = card->startNs + 256 * 16 * kUs;
        {
            pc::Timer other([&] { otherAt = now(); });
            pc::machine().sched.arm(other, card->startNs + 1 * kMs);
            if (real && now() >= card->startNs + 1 * kMs) GTEST_SKIP() << "the set-up outlasted the other event";
            while (!otherAt) pc::kbhit();
        }
        ASSERT_EQ(card->samplesSinceStart == 0, otherAt < batch && !real) << "at " << otherAt - card->startNs << " ns";
        if (real && otherAt < blockEnd) {
            EXPECT_LE(card->lastSampleNs, otherAt);
            EXPECT_GT(card->lastSampleNs + 16 * kUs, otherAt);   // every sample due by then
        }
        pc::powerOff();
    }
}

TEST_F(SoundTest, CardAtAnotherPortLineAndChannel) {
    boot("audio=wav:" + wav + " sound=240,10,3", 0x240, 10);
    for (uint16_t port : {0x226, 0x22A, 0x22C, 0x22E}) EXPECT_EQ(pc::inp(port), 0xFF);
    ASSERT_EQ(resetDsp(), 0xAA);
    fillPattern(256);
    dspWrite(0xD1);
    programDma(3, 0x58, buffer, 256);
    EXPECT_EQ(pc::inp(0x82), uint8_t(buffer >> 16));
    dspWrite(0x40);
    dspWrite(0xA6);
    dspWrite(0x14);
    dspWrite(0xFF);
    dspWrite(0x00);
    waitIrqs(1, 100 * kMs);
    ASSERT_EQ(gIrqTimes.size(), 1u) << "on vector 72h";
    pc::powerOff();
    std::vector<uint8_t> played = wavSamples();
    boot("audio=none");
    fillPattern(256);
    EXPECT_TRUE(played == bufferBytes(0, 256));
}

TEST_F(SoundTest, NoCardMeansFFAndNothingElse) {
    boot("sound=none");
    EXPECT_EQ(pc::machine().find<pc::DmaPair>() != nullptr, true);
    EXPECT_EQ(resetDsp(), 0xFF) << "the probe sees an empty bus, not AAh";
    for (uint16_t port : {0x226, 0x22A, 0x22C, 0x22E}) EXPECT_EQ(pc::inp(port), 0xFF);
    programDma(1, 0x58, buffer, 1024);
    pc::outp(0x22C, 0x1C);
    waitFor(200 * kMs);
    EXPECT_EQ(dmaAddress(1), uint16_t(buffer));
    EXPECT_TRUE(gIrqTimes.empty());
}

TEST_F(SoundTest, BadInputFileStopsWithAMessage) {
    EXPECT_EXIT(pc::boot("clock=fast audio=none sound.in=wav:/nonexistent/in.wav"), ::testing::ExitedWithCode(2),
                "sound.in: cannot read '/nonexistent/in.wav'");
    EXPECT_EXIT(pc::boot("clock=fast audio=wav:/nonexistent/out.wav"), ::testing::ExitedWithCode(2),
                "audio: cannot write '/nonexistent/out.wav'");
}

} // namespace

namespace {

TEST(SoundOptions, ValuesAreChecked) {
    std::string error;
    for (const char* good : {"sound=220,7,1", "sound=none", "sound=2A0,15,3", "sound.version=4.13", "sound.version=255.255",
                             "sound.in=tone", "sound.in=wav:x.wav", "sound.in=device", "audio=wav:out.wav", "audio=none"})
        EXPECT_TRUE(pc::Options::parse(good, error)) << good << ": " << error;
    for (const char* bad : {"sound=220,7", "sound=220,16,1", "sound=220,7,5", "sound.version=3", "sound.version=3.256",
                            "sound.version=256.0", "sound.in=mic", "audio=speaker"}) {
        EXPECT_FALSE(pc::Options::parse(bad, error)) << bad;
        EXPECT_NE(error.find(std::string(bad).substr(0, std::string(bad).find('='))), std::string::npos) << error;
    }
}

} // namespace

namespace {

struct MixerTest : ::testing::Test {
    void TearDown() override { pc::powerOff(); }
    uint8_t readMixer(uint8_t index) {
        pc::outp(0x224, index);
        return pc::inp(0x225);
    }
    void writeMixer(uint8_t index, uint8_t value) {
        pc::outp(0x224, index);
        pc::outp(0x225, value);
    }
    uint32_t gain() { return pc::machine().find<pc::SoundCard>()->outputGain(); }
};

TEST_F(MixerTest, VolumesResetToLevelFourAndReadBackWithTheirFixedBits) {
    pc::boot("clock=fast audio=none");
    EXPECT_EQ(readMixer(0x22), 0x99);
    EXPECT_EQ(readMixer(0x04), 0x99);
    EXPECT_EQ(gain(), 65536u) << "the reset levels pass the samples unchanged";
    writeMixer(0x22, 0xE4);   // left 7, right 2
    writeMixer(0x04, 0x2A);   // left 1, right 5
    EXPECT_EQ(readMixer(0x22), 0xF5);
    EXPECT_EQ(readMixer(0x04), 0x3B);
    writeMixer(0x0E, 0x02);   // an output switch: held, no effect on the volumes
    EXPECT_EQ(readMixer(0x0E), 0x02);
    // A reset of the sound processor leaves the mixer as it is.
    pc::outp(0x226, 1);
    pc::outp(0x226, 0);
    EXPECT_EQ(readMixer(0x22), 0xF5);
    writeMixer(0x00, 0x00);
    EXPECT_EQ(readMixer(0x22), 0x99);
    EXPECT_EQ(readMixer(0x04), 0x99);
    EXPECT_EQ(readMixer(0x0E), 0x00);
}

// The gain of a level, from the model: unity at level 4, 4 dB a level, level 0 silent.
uint32_t levelGain(int level) { return level ? uint32_t(std::lround(65536 * std::pow(10.0, (level - 4) * 4 / 20.0))) : 0; }

TEST_F(MixerTest, GainIsVoiceTimesMasterInFourDecibelStepsFromTheResetLevel) {
    pc::boot("clock=fast audio=none");
    auto product = [](uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) * b + 32768) >> 16); };
    struct { uint8_t master, voice; uint32_t gain; } cases[] = {
        {0x99, 0x99, 65536},                                           // reset: unity
        {0xBB, 0x99, levelGain(5)}, {0x99, 0xBB, levelGain(5)},        // +4 dB from either
        {0xDD, 0x99, levelGain(6)}, {0x77, 0x99, levelGain(3)},        // +8 dB, -4 dB
        {0xFF, 0xFF, product(levelGain(7), levelGain(7))},             // +24 dB
        {0xBB, 0x77, 65536},                                           // +4 dB - 4 dB
        {0x33, 0x99, levelGain(1)}, {0xFF, 0x11, 0}, {0x11, 0xFF, 0},  // -12 dB; level 0 silences
        {0xB9, 0x99, (levelGain(5) + levelGain(4)) / 2},               // left 5, right 4: the mean
        {0xF1, 0x99, levelGain(7) / 2},                                // one side silent
    };
    for (const auto& c : cases) {
        writeMixer(0x22, c.master);
        writeMixer(0x04, c.voice);
        EXPECT_EQ(gain(), c.gain) << std::hex << int(c.master) << " " << int(c.voice);
    }
}

TEST_F(MixerTest, ACardBeforeVersionThreeHasNoMixer) {
    pc::boot("clock=fast audio=none sound.version=2.01");
    pc::outp(0x224, 0x22);
    pc::outp(0x225, 0x11);
    EXPECT_EQ(pc::inp(0x225), 0xFF);
    EXPECT_EQ(gain(), 65536u);
    pc::powerOff();
    pc::boot("clock=fast audio=none sound=240,5,1");
    EXPECT_EQ(readMixer(0x22), 0xFF) << "nothing at 224h when the card is at 240h";
    pc::outp(0x244, 0x22);
    EXPECT_EQ(pc::inp(0x245), 0x99);
}

} // namespace
