// The 8237A pair as a driver programs it through the ports, and transfers as a device asks for
// them.
#include <gtest/gtest.h>

#include <vector>

#include "pc/dma.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

// Every test starts from a freshly booted machine, programs the controllers with port writes, then
// plays the device itself by calling the transfer methods on the DmaPair. The outcome is checked
// from three sides: the RAM contents, the address and count read back through the ports, and
// whether a further request is refused. A channel must be programmed and unmasked before the first
// transfer. Some checks expect untouched bytes to read zero, so they rely on boot leaving that RAM
// zeroed.
struct DmaTest : ::testing::Test {
    void SetUp() override { pc::boot("clock=fast sound=none"); }
    void TearDown() override { pc::powerOff(); }
    // Looked up on every call rather than kept, because a test may power off and boot again
    // midway, which would leave a stored reference dangling.
    pc::DmaPair& dma() { return *pc::machine().find<pc::DmaPair>(); }
    uint8_t* ram() { return pc::machine().mem.raw(); }

    // Programs an 8-bit channel the way a sound driver does.
    void program(int ch, uint8_t mode, uint8_t page, uint16_t address, uint16_t count) {
        // Indexed by channel: the page ports do not run in channel order.
        static constexpr uint16_t kPage[4] = {0x87, 0x83, 0x81, 0x82};
        // Bit 2 set masks the channel, so no request can be served from half-written registers;
        // the last write, with bit 2 clear, opens it again.
        pc::outp(0x0A, uint8_t(ch | 4));
        pc::outp(0x0B, uint8_t(mode | ch));
        pc::outp(kPage[ch], page);
        // Resets the flip-flop, so the next byte counts as a low byte whatever was accessed
        // before. The four byte writes below then leave it on the low byte again.
        pc::outp(0x0C, 0);
        pc::outp(uint16_t(ch * 2), uint8_t(address));
        pc::outp(uint16_t(ch * 2), uint8_t(address >> 8));
        // The count register holds one less than the number of transfers: 9 moves ten bytes.
        pc::outp(uint16_t(ch * 2 + 1), uint8_t(count));
        pc::outp(uint16_t(ch * 2 + 1), uint8_t(count >> 8));
        pc::outp(0x0A, uint8_t(ch));
    }
    // Reads the current address or count, which move with the transfers, not the programmed start
    // values. The low byte comes first, so the two reads must stay in this order.
    uint16_t readWord(uint16_t port) {
        pc::outp(0x0C, 0);
        uint8_t lo = pc::inp(port);
        return uint16_t(lo | pc::inp(port) << 8);
    }
};

// Directions are named from memory: 08h reads memory for the device, 04h writes the device's byte
// into memory. Adding 10h gives auto-initialise (48h becomes 58h), and 20h, added where needed,
// counts the address down. The low two bits stay clear for the channel number.
constexpr uint8_t kRead = 0x48, kWrite = 0x44, kReadAuto = 0x58, kWriteAuto = 0x54;

TEST_F(DmaTest, FlipFlopOrdersTheBytesAndPort0CResetsIt) {
    pc::outp(0x0C, 0);
    pc::outp(0x02, 0x34);
    pc::outp(0x02, 0x12);
    EXPECT_EQ(readWord(0x02), 0x1234);
    // One byte leaves the flip-flop on the high byte, for any register of the controller.
    pc::outp(0x0C, 0);
    pc::outp(0x02, 0x78);
    pc::outp(0x03, 0x56);   // lands in the count's high byte
    pc::outp(0x0C, 0);
    pc::outp(0x03, 0xCD);
    EXPECT_EQ(readWord(0x03), 0x56CD);
    // Only the low byte was rewritten, so the high byte 12h remains from the first write.
    EXPECT_EQ(readWord(0x02), 0x1278);
    // Reading toggles it as well.
    pc::outp(0x0C, 0);
    EXPECT_EQ(pc::inp(0x02), 0x78);
    pc::outp(0x02, 0x9A);   // high byte now
    EXPECT_EQ(readWord(0x02), 0x9A78);
}

TEST_F(DmaTest, EachChannelReadsMemoryAtItsPageRegister) {
    struct Case {
        int channel;
        uint16_t pagePort;
    } cases[] = {{0, 0x87}, {1, 0x83}, {2, 0x81}, {3, 0x82}};
    for (auto c : cases) {
        SCOPED_TRACE(c.channel);
        uint8_t page = uint8_t(2 + c.channel);
        // Channel 1, for example, uses page 3, so its bytes A4h, A5h and A6h lie from 31230h. Page
        // and values differ by channel, so a mixed-up page register shows.
        uint32_t at = uint32_t(page) << 16 | 0x1230;
        for (int i = 0; i < 3; ++i) ram()[at + i] = uint8_t(0xA0 + c.channel * 4 + i);
        program(c.channel, kRead, page, 0x1230, 2);
        EXPECT_EQ(pc::inp(c.pagePort), page);
        for (int i = 0; i < 3; ++i) {
            uint8_t b = 0;
            ASSERT_TRUE(dma().transfer(c.channel, b));
            EXPECT_EQ(b, 0xA0 + c.channel * 4 + i);
        }
        uint8_t after = 0;
        EXPECT_FALSE(dma().transfer(c.channel, after)) << "masked at terminal count";
    }
}

TEST_F(DmaTest, CountRunsDownToTerminalCountThenTheChannelMasksItself) {
    program(1, kWrite, 3, 0x0100, 9);   // ten bytes
    for (int i = 0; i < 10; ++i) {
        uint8_t b = uint8_t(i + 1);
        ASSERT_TRUE(dma().transfer(1, b)) << i;
        // After five of the ten bytes the count is 9 - 5 = 4 and the address 0100h + 5 = 0105h.
        if (i == 4) {
            EXPECT_EQ(readWord(0x03), 4) << "current count";
            EXPECT_EQ(readWord(0x02), 0x0105) << "current address";
            EXPECT_EQ(pc::inp(0x08) & 0x02, 0) << "no terminal count yet";
        }
    }
    // Terminal count comes when the count steps past zero, not when it reaches it: ten steps down
    // from 9 give FFFFh.
    EXPECT_EQ(readWord(0x03), 0xFFFF);
    EXPECT_EQ(pc::inp(0x08) & 0x0F, 0x02) << "terminal count of channel 1";
    EXPECT_EQ(pc::inp(0x08) & 0x0F, 0) << "reading the status clears it";
    uint8_t b = 0x55;
    EXPECT_FALSE(dma().transfer(1, b));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ram()[0x30100 + i], i + 1);
    EXPECT_EQ(ram()[0x3010A], 0) << "nothing past the count";
}

TEST_F(DmaTest, AddressWrapsWithinItsPage) {
    ram()[0x4FFFE] = 1;
    ram()[0x4FFFF] = 2;
    ram()[0x40000] = 3;
    // A marker just past the page: it would turn up as the third byte if the address carried into
    // page 5.
    ram()[0x50000] = 0xEE;
    program(3, kRead, 4, 0xFFFE, 2);
    std::vector<uint8_t> got;
    // Ends when the channel masks itself at terminal count, after 4FFFEh, 4FFFFh and 40000h.
    for (uint8_t b = 0; dma().transfer(3, b);) got.push_back(b);
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dma().nextAddress(3), 0x40001u) << "the page register never carries";

    // And writing across the end of the page.
    program(0, kWrite, 6, 0xFFFF, 1);
    uint8_t a = 0x11, z = 0x22;
    ASSERT_TRUE(dma().transfer(0, a));
    ASSERT_TRUE(dma().transfer(0, z));
    EXPECT_EQ(ram()[0x6FFFF], 0x11);
    EXPECT_EQ(ram()[0x60000], 0x22);
    EXPECT_EQ(ram()[0x70000], 0x00);
}

TEST_F(DmaTest, AutoInitialiseReloadsAddressAndCount) {
    for (int i = 0; i < 4; ++i) ram()[0x21000 + i] = uint8_t(0x10 * (i + 1));
    program(1, kReadAuto, 2, 0x1000, 3);
    std::vector<uint8_t> got;
    for (int i = 0; i < 10; ++i) {
        uint8_t b = 0;
        ASSERT_TRUE(dma().transfer(1, b));
        got.push_back(b);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40, 0x10, 0x20}));
    // Ten requests are two full rounds of four and two more, so the address is 1000h + 2 and the
    // count 3 - 2.
    EXPECT_EQ(readWord(0x02), 0x1002);
    EXPECT_EQ(readWord(0x03), 1);
    EXPECT_EQ(pc::inp(0x08) & 0x02, 0x02) << "terminal count is still reported";
}

TEST_F(DmaTest, TransfersMoveBlocksByteForByteBothWays) {
    constexpr uint32_t kLen = 5000;
    std::vector<uint8_t> pattern(kLen);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes, so a block displaced by
    // 256 is noticed: byte 0 is 0, byte 256 is 1.
    for (uint32_t i = 0; i < kLen; ++i) pattern[i] = uint8_t(i * 7 + (i >> 8));
    // Device to memory, auto-initialised, at 0x35000.
    program(1, kWriteAuto, 3, 0x5000, uint16_t(kLen - 1));
    for (uint32_t i = 0; i < kLen; ++i) {
        uint8_t b = pattern[i];
        ASSERT_TRUE(dma().transfer(1, b));
    }
    EXPECT_EQ(std::vector<uint8_t>(ram() + 0x35000, ram() + 0x35000 + kLen), pattern);
    EXPECT_EQ(ram()[0x35000 + kLen], 0);
    // Memory to device from the same place, counting down from the end.
    program(3, kRead | 0x20, 3, uint16_t(0x5000 + kLen - 1), uint16_t(kLen - 1));
    for (uint32_t i = 0; i < kLen; ++i) {
        uint8_t b = 0;
        ASSERT_TRUE(dma().transfer(3, b));
        // The first request reads 5000h + 4999 = 6387h, the block's last byte, so the pattern
        // arrives reversed.
        ASSERT_EQ(b, pattern[kLen - 1 - i]) << i;
    }
    // Verify transfers count without touching memory.
    program(2, 0x40, 3, 0x5000, 9);
    for (int i = 0; i < 10; ++i) {
        uint8_t b = 0xFF;
        ASSERT_TRUE(dma().transfer(2, b));
    }
    EXPECT_EQ(std::vector<uint8_t>(ram() + 0x35000, ram() + 0x35000 + kLen), pattern);
}

TEST_F(DmaTest, MaskRegistersAndMasterClear) {
    // A count of 100 is far more than the requests made here, so no refusal below can come from
    // terminal count.
    program(1, kRead, 2, 0, 100);
    uint8_t b = 0;
    EXPECT_TRUE(dma().transfer(1, b));
    pc::outp(0x0A, 0x05);   // mask channel 1
    EXPECT_FALSE(dma().transfer(1, b));
    pc::outp(0x0E, 0);      // clear all masks
    EXPECT_TRUE(dma().transfer(1, b));
    // Port 0Fh sets all four masks at once, one bit per channel, where 0Ah changes a single one.
    pc::outp(0x0F, 0x0E);   // mask 1-3, open 0
    EXPECT_FALSE(dma().transfer(1, b));
    EXPECT_EQ(pc::inp(0x0F) & 0x0F, 0x0E);
    // Channel 1 is opened first, so that the next refusal can only come from the disabled
    // controller.
    pc::outp(0x0A, 0x01);
    pc::outp(0x08, 0x04);   // controller disabled
    EXPECT_FALSE(dma().transfer(1, b));
    pc::outp(0x08, 0x00);
    EXPECT_TRUE(dma().transfer(1, b));
    pc::outp(0x0D, 0);      // master clear: everything masked
    EXPECT_FALSE(dma().transfer(1, b));
    EXPECT_EQ(pc::inp(0x0F) & 0x0F, 0x0F);
}

TEST_F(DmaTest, SecondControllerMovesWordsOnItsChannels) {
    // Channel 5: page 8Bh, address and count in words at C4h and C6h, mode at D6h.
    for (int i = 0; i < 4; ++i) pc::machine().mem.write16(0x22000 + 2 * i, uint16_t(0x1111 * (i + 1)));
    // The second controller numbers its channels 0 to 3, so channel 5 is its channel 1: 05h is
    // mask bit 4 plus 1.
    pc::outp(0xD4, 0x05);
    pc::outp(0xD6, uint8_t(kRead | 1));
    pc::outp(0x8B, 0x02);
    pc::outp(0xD8, 0);
    pc::outp(0xC4, 0x00);
    pc::outp(0xC4, 0x10);   // word 1000h = byte 2000h
    pc::outp(0xC6, 3);
    pc::outp(0xC6, 0);
    pc::outp(0xD4, 0x01);
    uint16_t w = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(dma().transfer16(5, w));
        EXPECT_EQ(w, 0x1111 * (i + 1));
    }
    EXPECT_FALSE(dma().transfer16(5, w));
    uint8_t b = 0;
    EXPECT_FALSE(dma().transfer(5, b)) << "a 16-bit channel moves no bytes";
}

// A run of requests moves the same bytes, leaves the same address, count, mask and status, and
// stops where the channel stops answering, as the same number of single requests does: across
// terminal counts with and without auto-initialise, the address wrapping within its page up
// and down, the ROM, the video window and the end of the address space.
TEST_F(DmaTest, BlockTransferMovesAsSingleTransfersDo) {
    struct Case {
        int channel;
        uint8_t mode, page;
        uint16_t address, count;
        uint32_t n;
    } cases[] = {
        {1, kReadAuto, 0x02, 0x1000, 99, 250},   {1, kRead, 0x02, 0x1000, 99, 250},
        {2, kWriteAuto, 0x03, 0xFFC0, 0x7F, 300}, {2, kWrite, 0x03, 0xFFC0, 0x7F, 100},
        {3, kReadAuto | 0x20, 0x04, 0x0010, 0x40, 200}, {0, kWrite | 0x20, 0x04, 0x0010, 0x40, 100},
        {0, kWrite, 0x0F, 0x0000, 31, 40},        {1, kReadAuto, 0x10, 0xFFF0, 63, 100},
        {1, kRead, 0x11, 0x0000, 15, 16},          {3, kWrite, 0x11, 0x0000, 15, 16},
        {1, 0x40 | 0x10, 0x02, 0x2000, 9, 25},    {2, kWriteAuto, 0x0A, 0xFF00, 0x1FF, 600},
        {1, kReadAuto, 0x0A, 0x0000, 0xFFFF, 70000}, {1, kRead, 0x02, 0x0000, 0, 3},
    };
    // What a run leaves behind: the number of requests answered, the device's buffer, the page's
    // memory and the channel's registers.
    struct State {
        uint32_t moved = 0;
        std::vector<uint8_t> bytes, page;
        uint16_t address = 0, count = 0;
        uint8_t status = 0, mask = 0;
        bool operator==(const State&) const = default;
    };
    // Boots anew for each run, so the single and the block run start from the same memory and
    // registers.
    auto runCase = [&](const Case& c, bool block) {
        pc::powerOff();
        pc::boot("clock=fast sound=none");
        pc::Memory& mem = pc::machine().mem;
        uint32_t base = uint32_t(c.page) << 16;
        // Fills the channel's whole 64 KB page, stopping at the end of the emulated memory for
        // pages near its top.
        for (uint32_t i = 0; i < 0x10000 && base + i < pc::Memory::kSize; ++i) mem.write8(base + i, uint8_t(i * 7 + (i >> 8)));
        program(c.channel, c.mode, c.page, c.address, c.count);
        State st;
        st.bytes.resize(c.n);
        // A pattern unlike the memory's, so bytes that were moved can be told from bytes left
        // alone in either direction.
        for (uint32_t i = 0; i < c.n; ++i) st.bytes[i] = uint8_t(0x5A ^ i ^ (i >> 7));
        if (block) {
            st.moved = dma().transferBlock(c.channel, st.bytes.data(), c.n);
        } else {
            // Keeps asking after a refusal, so refused requests must change nothing either. With
            // count 99 and 250 requests, a plain channel answers 100; an auto-initialised one
            // answers all 250 and ends 50 bytes into its third round.
            for (uint32_t i = 0; i < c.n; ++i) st.moved += dma().transfer(c.channel, st.bytes[i]);
        }
        for (uint32_t i = 0; i < 0x10000 && base + i < pc::Memory::kSize; ++i) st.page.push_back(mem.read8(base + i));
        st.address = readWord(uint16_t(c.channel * 2));
        st.count = readWord(uint16_t(c.channel * 2 + 1));
        // Read just once per run, since reading the status clears its terminal count bits.
        st.status = pc::inp(0x08);
        st.mask = pc::inp(0x0F);
        return st;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "channel " << c.channel << " mode " << std::hex << int(c.mode) << " page "
                                          << int(c.page) << " address " << c.address << " count " << c.count
                                          << std::dec << " n " << c.n);
        State single = runCase(c, false), block = runCase(c, true);
        EXPECT_EQ(block.moved, single.moved);
        EXPECT_EQ(block.address, single.address);
        EXPECT_EQ(block.count, single.count);
        EXPECT_EQ(block.status, single.status);
        EXPECT_EQ(block.mask, single.mask);
        EXPECT_TRUE(block.bytes == single.bytes);
        EXPECT_TRUE(block.page == single.page);
    }
    // Channels the first controller does not have move nothing.
    uint8_t b[4] = {};
    // Channel 5 exists but belongs to the second controller, which moves words; -1 is no channel
    // at all.
    EXPECT_EQ(dma().transferBlock(5, b, 4), 0u);
    EXPECT_EQ(dma().transferBlock(-1, b, 4), 0u);
}

TEST_F(DmaTest, SparePageRegistersHoldWhatIsWritten) {
    for (uint16_t port : {0x84, 0x85, 0x86, 0x88, 0x8C, 0x8D, 0x8E}) {
        // The value differs for each port (84h gets DEh, 85h gets DFh), so a value left from the
        // previous port would not pass.
        pc::outp(port, uint8_t(port ^ 0x5A));
        EXPECT_EQ(pc::inp(port), uint8_t(port ^ 0x5A)) << std::hex << port;
    }
}

} // namespace
