// Capture card control against the emulated card: bringing it up, the register shadow, the
// interrupt, the frames copied on request with the count of those skipped, and the shut-down.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "capture/kinovex.h"
#include "pc/capture.h"
#include "pc/host/videosource.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"
#include "tests/capture/kinovex_state.h"

namespace {

class Card : public ::testing::Test {
protected:
    void boot(const std::string& options = "") {
        pc::boot("clock=fast adapter=none sound=none " + options);
        resetKinovexState();
        nKinovexAddress = 0x250;
        nKinovexInterrupt = 10;
        nKinovexSegment = 0xC800;
        pKXBuffer = pc::FarPtr(0xC800, 0);
    }
    void TearDown() override {
        if (pc::hasMachine()) {
            MemFree(pKinovexBuff);
            pKinovexBuff = nullptr;
            pc::powerOff();
        }
    }
    pc::CaptureCard* card() { return pc::machine().find<pc::CaptureCard>(); }
    // Brings the card up as the recorder does, with its interrupt flowing.
    void start() {
        KinovexSetConfigBuf(&KXConfigBuf, wKinovexXRes);
        ASSERT_EQ(Kinovex_Init(&KXConfigBuf), 0);
        KinovexSetVideoCableFormat(wKinovexInput);
        KinovexIRQEnable();
        KinovexIRQClear();
    }
    static void waitFor(const std::function<bool()>& done, uint64_t limitNs = 2'000'000'000) {
        uint64_t end = pc::machine().sched.now() + limitNs;
        while (!done() && pc::machine().sched.now() < end) pc::kbhit();
    }
    // Asks for a frame and waits for it.
    static bool nextFrame() {
        wKinovexBuffValid = 0;
        wKinovexFrameReq = 1;
        waitFor([] { return wKinovexBuffValid != 0; });
        return wKinovexBuffValid != 0;
    }
    static void idle(uint64_t ns) {
        uint64_t end = pc::machine().sched.now() + ns;
        while (pc::machine().sched.now() < end) pc::kbhit();
    }
    static uint16_t pixel(int x, int row) {   // row 0 = the top of the picture
        const uint8_t* p = pKinovexBuff + size_t(119 - row) * 320 + size_t(x) * 2;
        return uint16_t(p[0] | p[1] << 8);
    }
    // The pattern's frame counter in the top row: 16 cells of 2 pixels, bit 15 first.
    static uint32_t counter() {
        uint32_t c = 0;
        for (int bit = 0; bit < 16; ++bit) c = c << 1 | (pixel(2 * bit, 0) == 0x7FFF ? 1 : 0);
        return c;
    }
};

TEST_F(Card, InitLoadsTheRegistersAndInstallsTheHandler) {
    boot();
    pc::FarPtr before = pc::getvect(0x72);
    start();
    pc::CaptureCard* c = card();
    // The register values of a 160-pixel line at 15 frames a second, horizontal start 30h;
    // the registers not named hold 0.
    struct Value {
        int reg;
        int value;
    };
    const Value kLoaded[] = {{0x14, 0x04}, {0x15, 0x01}, {0x16, 0x12}, {0x18, 0x84}, {0x1A, 0x01}, {0x1C, 0x82},
                             {0x1D, 0x01}, {0x20, 0x30}, {0x22, 0xA0}, {0x23, 0x00}, {0x24, 0x84}, {0x25, 0x01}};
    for (int reg = 0x11; reg < 0x26; ++reg) {
        int want = 0;
        for (const Value& v : kLoaded)
            if (v.reg == reg) want = v.value;
        EXPECT_EQ(int(c->reg(reg)), want) << "register " << reg;
        EXPECT_EQ(int(ReadKinovex(uint8_t(reg))), want) << "the shadow of register " << reg;
    }
    EXPECT_EQ(c->reg(0x10) & 0x02, 0x02);   // capture running
    EXPECT_EQ(c->reg(0x01) & 1, 1);         // interrupt enabled
    // No picture settings: the card keeps its own values.
    EXPECT_EQ(c->reg(0x26), pc::CaptureCard::kNeutral);
    EXPECT_EQ(c->reg(0x2D), pc::CaptureCard::kOwnBurst);
    // Line 10: vector 72h, bit 2 of the second controller's mask.
    EXPECT_EQ(wKinovexIntNum, 0x72);
    EXPECT_EQ(pOldVector, before);
    EXPECT_EQ(pc::getvect(0x72), pc::isrAddress(DeviceISR));
    EXPECT_EQ(pc::inp(0xA1) & 0x04, 0);
    ASSERT_NE(pKinovexBuff, nullptr);

    // The other input; the shadow answers for the register.
    KinovexSetVideoCableFormat(3);
    EXPECT_EQ(c->reg(0x2E), 0x03);
    EXPECT_EQ(ReadKinovex(0x2E), 0x03);

    KinovexClose();
    EXPECT_EQ(c->reg(0x01) & 1, 0);
    EXPECT_EQ(pc::inp(0xA1) & 0x04, 0x04);
    EXPECT_EQ(pc::getvect(0x72), before);
    EXPECT_EQ(pKinovexBuff, nullptr);
}

TEST_F(Card, PictureSettingsReachTheCardWhenGiven) {
    boot();
    wHue = 0x90;
    wRed = 0x70;
    wColor = 0x60;
    start();
    EXPECT_EQ(card()->reg(0x26), 0x90);
    EXPECT_EQ(card()->reg(0x27), 0x70);
    EXPECT_EQ(card()->reg(0x2C), 0x60);
    EXPECT_EQ(card()->reg(0x2B), 0x00);
    KinovexClose();
}

TEST_F(Card, NoCardOrNoPortBaseFailsAndLeavesTheVectorAlone) {
    for (bool noPort : {false, true}) {
        SCOPED_TRACE(noPort ? "port base 0" : "no card");
        boot(noPort ? "" : "capture=none");
        if (noPort) nKinovexAddress = 0;
        pc::FarPtr before = pc::getvect(0x72);
        KinovexSetConfigBuf(&KXConfigBuf, 160);
        EXPECT_EQ(Kinovex_Init(&KXConfigBuf), 0xFFFF);
        EXPECT_EQ(pc::getvect(0x72), before);
        EXPECT_EQ(pKinovexBuff, nullptr);
        if (noPort) {   // nothing written
            EXPECT_EQ(card()->reg(0x16), pc::CaptureCard::kVertOrigin);
            EXPECT_EQ(card()->reg(0x10), 0);
        }
        KinovexClose();   // as the recorder does after a failed start
        EXPECT_EQ(pc::getvect(0x72), before);
        pc::powerOff();
    }
}

// Every copied frame is the card's picture, bottom-up, its lines in order: line i is source row
// 4i, pixel j source column 4j.
TEST_F(Card, FramesAreTheCardsPictureRowsBottomUp) {
    boot();
    start();
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(nextFrame());
        uint32_t frame = counter();
        int wrong = 0;
        for (int row = 0; row < 120; ++row)
            for (int x = 0; x < 160; ++x)
                if (pixel(x, row) != pc::patternPixel(4 * x, 4 * row, frame, 0)) ++wrong;
        EXPECT_EQ(wrong, 0) << "frame " << frame;
    }
    KinovexClose();
}

// The drop count says how many card frames went by uncopied before the one in the buffer: the
// pattern's counter advances by two video frames (four fields at 15 a second) per card frame.
TEST_F(Card, DropCountMatchesTheCardFramesThatWentBy) {
    boot();
    start();
    ASSERT_TRUE(nextFrame());
    uint32_t last = counter();
    for (uint64_t wait : {0ull, 70'000'000ull, 150'000'000ull, 400'000'000ull, 1'000'000'000ull}) {
        SCOPED_TRACE(wait);
        idle(wait);
        ASSERT_TRUE(nextFrame());
        uint32_t now = counter();
        EXPECT_EQ(now - last, 2 * (dKinovexDropCount + 1));
        if (wait >= 150'000'000ull) {
            EXPECT_GE(dKinovexDropCount, 1u);
        }
        last = now;
    }
    // No request: interrupts are counted and acknowledged, nothing is copied.
    wKinovexFrameReq = 0;
    wKinovexBuffValid = 0;
    uint32_t counted = dKinovexIntCount;
    idle(500'000'000);
    EXPECT_GE(dKinovexIntCount, counted + 6);
    EXPECT_EQ(wKinovexBuffValid, 0);
    KinovexClose();
}

TEST_F(Card, FirstFrameAfterEnableCountsTheInterruptsBeforeIt) {
    boot();
    start();
    idle(300'000'000);   // four or five card frames, none asked for
    uint32_t before = dKinovexIntCount;
    ASSERT_GE(before, 4u);
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(dKinovexDropCount, dKinovexIntCount - 1);
    EXPECT_EQ(dKinovexIntCount, before + 1);
    KinovexClose();
}

// A register write of the main line is never split by the handler's write of register 00h: no
// handler access to the card comes between the main line's status wait and its port write.
struct Access {
    bool handler;
    bool write;
};
std::vector<Access> accesses;
bool inHandler = false;

class PortSpy : public pc::PortDevice {
public:
    explicit PortSpy(pc::PortDevice* card) : card_(card) {}
    uint8_t in8(uint16_t port) override {
        accesses.push_back({inHandler, false});
        return card_->in8(port);
    }
    void out8(uint16_t port, uint8_t value) override {
        accesses.push_back({inHandler, true});
        card_->out8(port, value);
    }
    void out16(uint16_t port, uint16_t value) override {
        accesses.push_back({inHandler, true});
        card_->out16(port, value);
    }

private:
    pc::PortDevice* card_;
};

void ObservingIsr() {
    inHandler = true;
    DeviceISR();
    inHandler = false;
}

TEST_F(Card, MainLineWriteIsNotSplitByTheInterrupt) {
    boot();
    start();
    pc::setvect(0x72, pc::isrAddress(ObservingIsr));
    PortSpy spy(card());
    pc::machine().ports.claim(0x250, 3, &spy);
    // Writes that begin just before the card's next event, at every offset of a few interrupt
    // points, so that some of the card's interrupts come due in the middle of a write.
    uint32_t counted = dKinovexIntCount;
    constexpr int kWrites = 96;
    for (int n = 0; n < kWrites; ++n) {
        pc::machine().sched.advanceTo(pc::machine().sched.nextDue() - 500 * uint64_t(1 + n % 8));
        KinovexSetVideoCableFormat(uint16_t(n));
    }
    pc::machine().ports.claim(0x250, 3, card());
    EXPECT_GE(dKinovexIntCount, counted + 8);
    int mainWrites = 0;
    for (size_t i = 0; i < accesses.size(); ++i) {
        if (accesses[i].handler || !accesses[i].write) continue;
        ++mainWrites;
        ASSERT_GT(i, 0u);
        EXPECT_FALSE(accesses[i - 1].handler) << "access " << i;   // its status wait came just before
    }
    EXPECT_EQ(mainWrites, kWrites);
    EXPECT_EQ(card()->reg(0x2E), 0x03);
    EXPECT_TRUE(pc::interruptsEnabled());
    KinovexClose();
}

// A card that never says it accepts a write: the wait ends after its bound and the write goes
// out anyway, the shadow with it.
class DeafCard : public pc::PortDevice {
public:
    uint8_t in8(uint16_t) override {
        ++reads;
        return 0x00;
    }
    void out8(uint16_t, uint8_t) override {}
    void out16(uint16_t, uint16_t value) override { written.push_back(value); }
    uint32_t reads = 0;
    std::vector<uint16_t> written;
};

TEST_F(Card, TheWaitForAWriteIsBounded) {
    boot("capture=none");
    DeafCard deaf;
    pc::machine().ports.claim(0x250, 3, &deaf);
    WriteKinovex(0x2E, 0x03);
    EXPECT_EQ(deaf.reads, kWriteReadyPolls);
    EXPECT_EQ(deaf.written, (std::vector<uint16_t>{0x032E}));
    EXPECT_EQ(ReadKinovex(0x2E), 0x03);
    EXPECT_TRUE(pc::interruptsEnabled());
    pc::machine().ports.release(&deaf);
}

} // namespace
