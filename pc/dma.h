// The 8237A DMA controller pair: the first controller serves the 8-bit channels 0-3 at ports
// 00h-0Fh, the second the 16-bit channels 4-7 at C0h-DEh (every other port; channel 4 is the
// cascade). The page registers hold address bits 16-23 of each channel: 87h, 83h, 81h, 82h for
// channels 0-3, 8Fh, 8Bh, 89h, 8Ah for channels 4-7; the other ports of 81h-8Fh are plain
// scratch registers, as on the PC.
//
// A device moves one unit per request with transfer(), or a run of requests with
// transferBlock(): the channel's mode decides whether memory is read (memory to device), written
// (device to memory) or neither (verify). The address counts
// up or down within its 64 KiB page (128 KiB for the 16-bit channels) and never carries into the
// page register; the count runs down, and at terminal count (the count passing below zero) an
// auto-initialising channel reloads its address and count, any other one masks itself.
#pragma once
#include <array>
#include <cstdint>

#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {

// A device that moves its bytes through a channel in batches rather than one at each byte's time.
class DmaBatcher {
public:
    // Moves the bytes whose time has come.
    virtual void catchUp() = 0;
    // The virtual time from which catchUp has bytes to move; never while it has none.
    uint64_t catchUpFrom = UINT64_MAX;

protected:
    ~DmaBatcher() = default;
};

// The port side first: the bus calls it through that base with no adjustment.
class DmaPair : public PortDevice, public Device {
public:
    // Mode register bits.
    static constexpr uint8_t kModeVerify = 0x00, kModeWrite = 0x04, kModeRead = 0x08, kModeTypeMask = 0x0C;
    static constexpr uint8_t kModeAutoInit = 0x10, kModeDecrement = 0x20;
    static constexpr uint8_t kModeDemand = 0x00, kModeSingle = 0x40, kModeBlock = 0x80, kModeCascade = 0xC0;

    struct Channel {
        uint16_t baseAddress = 0, baseCount = 0;   // as programmed, reloaded by auto-initialise
        uint16_t address = 0, count = 0;           // current
        uint8_t mode = 0;
        bool masked = true;   // every channel is masked after reset
    };

    struct Controller {
        std::array<Channel, 4> channel;
        bool flipFlop = false;   // false: the next byte is the low one
        uint8_t command = 0;     // bit 2: controller disabled
        uint8_t status = 0;      // bits 0-3 terminal count reached, 4-7 request pending
        uint8_t temporary = 0;
        void masterClear();
    };

    explicit DmaPair(Machine& m);

    // Moves one byte on 8-bit channel 0-3: from memory into 'byte' (read transfers) or from
    // 'byte' into memory (write transfers). False when the channel is masked, its controller
    // disabled or the channel is not 8-bit: then nothing moves and nothing counts.
    bool transfer(int channel, uint8_t& byte);
    // Up to n bytes on 8-bit channel 0-3, exactly as n calls of transfer() in a row move them:
    // from memory into 'bytes' (read transfers) or from 'bytes' into memory (write transfers),
    // the address wrapping within its page and each terminal count reloading or masking the
    // channel on the way. The number moved: fewer than n when the channel stops answering part
    // way (masked at terminal count), 0 when it does not answer.
    uint32_t transferBlock(int channel, uint8_t* bytes, uint32_t n);
    // The same for 16-bit channels 5-7, one word at a time.
    bool transfer16(int channel, uint16_t& word);

    Channel& channel(int n) { return (n < 4 ? first : second).channel[n & 3]; }
    // The page register of a channel (address bits 16-23).
    static constexpr uint16_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    uint8_t& page(int n) { return pageRegister[kPagePort[n & 7] - 0x80]; }
    // The physical address the channel's next transfer uses.
    uint32_t nextAddress(int n) {
        Channel& ch = channel(n);
        if (n < 4) return uint32_t(page(n)) << 16 | ch.address;
        return uint32_t(page(n) & 0xFE) << 16 | uint32_t(ch.address) << 1;
    }

    Controller first, second;
    std::array<uint8_t, 16> pageRegister{};   // ports 80h-8Fh

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;

    // Caught up before every port access of the program, so that the counts and addresses it
    // reads are those of each byte's own time.
    DmaBatcher* batcher = nullptr;

private:
    void catchUp() {
        if (batcher && m_.sched.now() >= batcher->catchUpFrom) batcher->catchUp();
    }
    // Whether channel n answers requests (every batch of samples asks).
    bool ready(int n) const {
        if (n < 0 || n > 7) return false;
        const Controller& c = n < 4 ? first : second;
        const Channel& ch = c.channel[n & 3];
        if (ch.masked || (c.command & 0x04) || (ch.mode & 0xC0) == kModeCascade) return false;
        // Channels 0-3 pass through channel 4 of the second controller.
        if (n < 4 && (second.channel[0].masked || (second.command & 0x04))) return false;
        return true;
    }
    void advance(int n);
    // The address and count registers, each a byte at a time by the flip-flop (every poll of a
    // transfer's progress comes here).
    static uint8_t readCounter(Controller& c, int reg) {
        Channel& ch = c.channel[reg >> 1];
        uint16_t v = reg & 1 ? ch.count : ch.address;
        bool high = c.flipFlop;
        c.flipFlop = !c.flipFlop;
        return uint8_t(high ? v >> 8 : v);
    }
    uint8_t readController(Controller& c, int reg) { return reg < 8 ? readCounter(c, reg) : readRegister(c, reg); }
    uint8_t readRegister(Controller& c, int reg);
    void writeController(Controller& c, int reg, uint8_t value);
    Machine& m_;
};

} // namespace pc
