// The capture card's ports: reset, identification, register access, status latencies, the
// capture interrupt's timing and acknowledgement.
#include <gtest/gtest.h>

#include <cmath>

#include "pc/capture.h"
#include "tests/pc/capture_protocol.h"

using namespace capture_test;

namespace {

// Drives the emulated capture card through its I/O ports and checks the values, status bits and
// interrupt times that come back. Each fixture test boots its own machine from a profile string,
// and probe resets the card before its registers are used. The interrupt tests then go through
// startInterrupting and advance the scheduler's clock with waitUntil or waitFor while the handler
// counts into the shared interrupts variable. That counter, the onInterrupt hook and the
// acknowledgeInIsr switch live outside the fixture, so a test has to set them after its own
// start-up.
class CaptureCardTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The hook outlives a test, so it is cleared before the machine goes. Tests that loop over
        // several boots have already powered off by now, so powerOff must accept a second call.
        onInterrupt = nullptr;
        pc::powerOff();
    }
};

// The card's own values after reset, as a program reads them back.
struct OwnValue {
    uint8_t reg, value;
};
constexpr OwnValue kOwnValues[] = {
    {0x26, 0x80}, {0x27, 0x80}, {0x28, 0x80}, {0x29, 0x80}, {0x2A, 0x80}, {0x2B, 0x40}, {0x2C, 0x80}, {0x2D, 0x58},
};

TEST_F(CaptureCardTest, ProbeIdentifiesTheCardAndReadsItsOwnPictureValues) {
    for (const char* clock : {"fast", "real"}) {
        SCOPED_TRACE(clock);
        pc::boot(std::string("adapter=none clock=") + clock);
        uint8_t ident = probe();
        // Only the high nibble identifies the card; the low one may vary.
        EXPECT_EQ(ident & 0xF0, 0x10);
        for (auto [reg, value] : kOwnValues) EXPECT_EQ(readReg(reg), value) << "register " << int(reg);
        pc::powerOff();
    }
}

TEST_F(CaptureCardTest, RegistersReadBackAndResetRestoresTheOwnValues) {
    pc::boot("clock=fast adapter=none");
    probe();
    writeReg(0x16, 0x23);
    writeReg(0x27, 0x11);
    writeReg(0x03, 0x00);   // identification is read-only
    EXPECT_EQ(readReg(0x16), 0x23);
    EXPECT_EQ(readReg(0x27), 0x11);
    EXPECT_EQ(readReg(0x03) & 0xF0, 0x10);
    EXPECT_EQ(probe() & 0xF0, 0x10);
    // The second probe has reset the card, so 23h gives way to the register's own 12h.
    EXPECT_EQ(readReg(0x16), 0x12);
    EXPECT_EQ(readReg(0x27), 0x80);
    // The 8-bit form of a write: index to base + 0, value to base + 1.
    pc::outp(kPort, 0x20);
    pc::outp(kPort + 1, 0x34);
    EXPECT_EQ(readReg(0x20), 0x34);
}

TEST_F(CaptureCardTest, NoCardReadsFFh) {
    pc::boot("clock=fast adapter=none capture=none");
    EXPECT_EQ(pc::inp(kPort), 0xFF);
    EXPECT_EQ(pc::inp(kPort + 1), 0xFF);
    EXPECT_EQ(probe(), 0xFF);
    EXPECT_EQ(pc::machine().find<pc::CaptureCard>(), nullptr);
}

TEST_F(CaptureCardTest, CardSitsWhereTheProfileSaysAndNowhereElse) {
    pc::boot("clock=fast adapter=none capture=300,11,D000");
    EXPECT_EQ(probe(0x300) & 0xF0, 0x10);
    EXPECT_EQ(probe(kPort), 0xFF);
    auto* card = pc::machine().find<pc::CaptureCard>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->irq(), 11);
    // The profile gives a segment: D000h times 16 is the linear address D0000h.
    EXPECT_EQ(pc::machine().mem.windowAt(0xD0000), static_cast<pc::MemWindow*>(card));
    EXPECT_EQ(pc::machine().mem.windowAt(0xC8000), nullptr);
}

TEST_F(CaptureCardTest, StatusBitsClearAndSetWithinBoundedPolls) {
    pc::boot("clock=fast adapter=none");
    pc::outp(kPort + 2, 1);
    EXPECT_EQ(pc::inp(kPort) & 0x46, 0x44);   // held in reset: no writes, read busy, no line
    pc::outp(kPort + 2, 0);
    EXPECT_TRUE(pollWhile(0x04, true, 4096));
    EXPECT_TRUE(pollWhile(0x02, false, 4096));
    // The word form carries the index in its low byte and the value in its high byte: 2016h puts
    // 20h into register 16h.
    pc::outpw(kPort, 0x2016);
    EXPECT_EQ(pc::inp(kPort) & 0x02, 0);   // busy right after a write
    EXPECT_TRUE(pollWhile(0x02, false, 4096));
    // Bit 7 of the index asks for a read: 96h is 80h plus register 16h, and the 20h written above
    // must come back at base + 1 once bit 04h clears.
    pc::outp(kPort, 0x96);
    EXPECT_NE(pc::inp(kPort) & 0x04, 0);   // read in progress
    EXPECT_TRUE(pollWhile(0x04, true, 4096));
    EXPECT_EQ(pc::inp(kPort + 1), 0x20);
    EXPECT_NE(pc::inp(kPort) & 0x40, 0);   // nothing captured yet: no scan line
}

// Brings the card up as the DOS program does at 'interval' fields per capture, interrupt on.
void startInterrupting(uint8_t interval) {
    // The order matters: probe resets the card, the handler is in place before anything can fire,
    // and the interval is set before register 10h starts capture. Bit 0 of register 1 enables the
    // interrupt, and writing 1 to bit 0 of register 0 acknowledges one.
    probe();
    installIsr();
    for (int r = 0; r < 64; ++r) writeReg(uint8_t(r), 0);
    writeReg(0x14, interval);
    writeReg(0x10, 0x02);
    writeReg(0x01, uint8_t(shadow[1] | 1));
    writeReg(0x00, uint8_t(shadow[0] | 1));
}

TEST_F(CaptureCardTest, InterruptsComeEveryProgrammedNumberOfFields) {
    struct Case {
        uint8_t interval;
        double perSecond;
    };
    for (Case c : {Case{4, 14.985}, Case{2, 29.97}, Case{1, 59.94}, Case{6, 9.99}}) {
        SCOPED_TRACE(int(c.interval));
        pc::boot("clock=fast adapter=none");
        startInterrupting(c.interval);
        // Static, so that the lambda can reach them without a capture.
        static uint64_t first, last;
        onInterrupt = [] {
            last = pc::machine().sched.now();
            if (interrupts == 1) first = last;
        };
        uint64_t start = pc::machine().sched.now();
        constexpr double kSeconds = 20;
        waitUntil(start + uint64_t(kSeconds * 1e9));
        // With interval 4, 20 s of 59.94 fields a second give about 299.7 interrupts; the
        // tolerance of one covers where the span starts and ends.
        double expected = kSeconds * 60000.0 / 1001.0 / c.interval;
        EXPECT_NEAR(interrupts, expected, 1.0);
        // N interrupts span N - 1 intervals, and the times are in nanoseconds.
        double rate = (interrupts - 1) / ((last - first) / 1e9);
        EXPECT_NEAR(rate, 60000.0 / 1001.0 / c.interval, 1e-3);
        EXPECT_NEAR(rate, c.perSecond, 0.005);
        pc::powerOff();
    }
}

TEST_F(CaptureCardTest, AnUnacknowledgedInterruptIsNotRepeated) {
    pc::boot("clock=fast adapter=none");
    startInterrupting(1);
    acknowledgeInIsr = false;
    uint64_t start = pc::machine().sched.now();
    waitUntil(start + 1'000'000'000);
    EXPECT_EQ(interrupts, 1u);
    EXPECT_NE(pc::inp(kPort) & 0x01, 0);   // still pending
    EXPECT_EQ(readReg(0x00) & 1, 1);

    acknowledgeInIsr = true;
    writeReg(0x00, uint8_t(shadow[0] | 1));
    EXPECT_EQ(pc::inp(kPort) & 0x01, 0);
    waitUntil(start + 2'000'000'000);
    // The one interrupt from the first second, plus a full second of fields at 59.94.
    EXPECT_NEAR(interrupts, 1 + 59.94, 1.5);
}

TEST_F(CaptureCardTest, NoInterruptsWhileDisabledOrStopped) {
    pc::boot("clock=fast adapter=none");
    startInterrupting(1);
    writeReg(0x01, uint8_t(shadow[1] & 0xFE));
    waitUntil(pc::machine().sched.now() + 500'000'000);
    EXPECT_EQ(interrupts, 0u);
    EXPECT_TRUE(pollWhile(0x40, true, 65536));   // fields are still captured

    writeReg(0x01, uint8_t(shadow[1] | 1));
    writeReg(0x10, 0x00);
    waitUntil(pc::machine().sched.now() + 500'000'000);
    // The interrupt was enabled before capture stopped, so this zero also shows that fields stored
    // while it was disabled leave nothing to deliver later.
    EXPECT_EQ(interrupts, 0u);

    writeReg(0x10, 0x02);
    uint64_t restart = pc::machine().sched.now();
    waitUntil(restart + 500'000'000);
    EXPECT_NEAR(interrupts, 29.97, 1.0);
}

TEST_F(CaptureCardTest, ResetStopsCaptureAndWithdrawsThePendingInterrupt) {
    pc::boot("clock=fast adapter=none");
    startInterrupting(1);
    acknowledgeInIsr = false;
    waitFor([] { return interrupts > 0; }, 100'000'000);
    ASSERT_EQ(interrupts, 1u);
    // Interrupts stay off at the CPU while the pending bit is examined; a request the reset failed
    // to withdraw would be delivered after enable and raise the count to 2.
    pc::disable();
    writeReg(0x00, 0);   // a 0 bit acknowledges nothing
    EXPECT_EQ(pc::inp(kPort) & 0x01, 0x01);
    probe();
    EXPECT_EQ(pc::inp(kPort) & 0x41, 0x40);
    pc::enable();
    waitUntil(pc::machine().sched.now() + 500'000'000);
    EXPECT_EQ(interrupts, 1u);
}

TEST(CaptureSourceTest, ABadSourceStopsTheMachineWithAMessage) {
    // EXPECT_EXIT boots in a child process and matches its exit code and stderr, so the test
    // process keeps no machine and needs no fixture.
    EXPECT_EXIT(pc::boot("clock=fast adapter=none capture.source=png:/nonexistent/dir"), ::testing::ExitedWithCode(2),
                "capture.source: cannot read directory '/nonexistent/dir'");
    EXPECT_EXIT(pc::boot("clock=fast adapter=none capture.source=v4l2:/nonexistent/video9"),
                ::testing::ExitedWithCode(2), "capture.source: cannot open '/nonexistent/video9'");
    EXPECT_EXIT(pc::boot("clock=fast adapter=none capture=250,10,C810"), ::testing::ExitedWithCode(2),
                "not a multiple of 100h");
}

} // namespace
