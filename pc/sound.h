// The sound card: a digital sound processor that speaks the Sound Blaster command set, at the
// profile's sound=PORT,IRQ,DMA.
//
// Ports, as offsets from the base: +6 reset (1 then 0 makes AAh readable), +A data (the next
// answer byte), +C command and data bytes (read: bit 7 set while the processor is busy), +E
// data status (bit 7 set while an answer waits; reading it acknowledges the interrupt).
//
// A card of version 3.00 or later has a mixer at +4 (register index) and +5 (register data).
// Register 00h: any write resets the mixer. 04h voice volume and 22h master volume: left level
// in bits 7-5, right level in bits 3-1, bits 4 and 0 read as 1; both reset to level 4 (99h).
// The line out is calibrated so that the reset levels pass the samples unchanged: each level
// above 4 adds 4 dB, each level below takes 4 dB off, level 0 silences. The output gain is
// voice gain times master gain, each the mean of its left and right gains (the output is mono);
// every sample played goes through it (to the host device and to audio=wav: alike), rounded to
// the nearest step and held within 0 to 255. A card before 3.00 has no mixer and plays the
// samples as they are. The other registers hold what is written to them and do nothing.
//
// The processor is busy for kBusyNs after each byte written to it, and for kSampleBusyNs after
// each sample it moves, as the real part is: a driver that waits for the busy bit to rise and
// fall before sending halt thereby halts between two samples. A transfer moves one sample per
// sample period through the DMA channel, each at its exact time (the first one period after the
// command); the interrupt line rises after the last sample of every block and stays up until
// the data status port is read, so one block gives one interrupt. A single-cycle transfer stops
// at the end of its block; an auto-initialising one starts the next block at once. Halt stops a
// transfer between two samples; continue goes on with the next one, at the rate the time
// constant gives then (a rate set while halted holds from there). When the DMA
// channel does not answer (masked), the processor waits: no sample moves and the block does not
// advance.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "pc/clock.h"
#include "pc/dma.h"
#include "pc/host/audio.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {

class SoundCard : public DmaBatcher, public Device, public PortDevice {
public:
    static constexpr uint64_t kBusyNs = 5000;
    static constexpr uint64_t kSampleBusyNs = 2000;

    struct Config {
        uint16_t base = 0x220;
        int irq = 7;
        int dma = 1;
        uint8_t major = 3, minor = 1;
    };

    SoundCard(Machine& m, DmaPair& dma, Config config, std::unique_ptr<AudioOut> out, std::unique_ptr<AudioIn> in);
    ~SoundCard() override;

    enum class Direction { None, Output, Input };

    const Config config;

    // The command processor.
    bool resetting = false;
    std::deque<uint8_t> answers;   // bytes waiting at the data port
    uint8_t lastAnswer = 0xFF;     // what the data port reads when nothing waits
    uint8_t command = 0;           // the command collecting its data bytes
    int argsWanted = 0, argsHeld = 0;
    uint8_t args[3] = {};
    uint64_t busyUntil = 0;
    uint8_t testRegister = 0;

    // The mixer (version 3.00 and later).
    static constexpr uint8_t kMixerReset = 0x00, kVoiceVolume = 0x04, kMasterVolume = 0x22;
    static constexpr uint8_t kVolumeAtReset = 0x99;
    bool hasMixer() const { return config.major >= 3; }
    uint8_t mixerIndex = 0;
    uint8_t mixer[256] = {};
    // The output gain the mixer gives, in 1/65536: 65536 passes the samples unchanged.
    uint32_t outputGain() const;
    // A sample played, through that gain.
    static uint8_t amplify(uint8_t sample, uint32_t gain);

    // Settings.
    uint8_t timeConstant = 0xA6;   // rate = 1 000 000 / (256 - constant)
    bool rateGiven = false;        // a rate set by 41h/42h replaces the time constant
    uint16_t rate = 11025;
    uint32_t blockLength = 0x800;  // samples per auto-initialised block (48h)
    bool speaker = false;
    bool irqUp = false;            // the interrupt line is raised and not yet acknowledged

    // The transfer.
    Direction direction = Direction::None;
    bool autoInit = false;
    bool halted = false;
    uint32_t blockLeft = 0;      // samples until the end of the block
    SamplePeriod period;         // of the transfer in progress
    uint64_t startNs = 0;        // the transfer's (or the last continue's) time origin
    uint64_t samplesSinceStart = 0;
    uint64_t lastSampleNs = 0;   // when the last sample moved
    bool anySample = false;

    // The sample period the settings give now.
    SamplePeriod programmedPeriod() const;

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;

    // Moves the samples whose time has come (before the program looks at the card or the DMA).
    // catchUpFrom is when the transfer's next sample is due, kept by armBatch and tick.
    void catchUp() override {
        if (direction != Direction::None && !halted && catchUpFrom <= m_.sched.now()) tick();
    }
    // Most samples one wake-up of the card moves.
    static constexpr uint32_t kBatch = 128;
    // How much later than its time a batch may move with the real clock (the host's output
    // holds far more): long enough that the wake-ups for other events (the BIOS tick, the
    // pictures), which move the samples due by then, spare the card most wake-ups of its own;
    // short enough that the samples wait for their move a few milliseconds longer on average.
    static constexpr uint64_t kBatchSlackNs = 30'000'000;

private:
    static int argumentsOf(uint8_t command, uint8_t major);
    void execute();
    void answer(uint8_t v) { answers.push_back(v); }
    void reset();
    void resetMixer();
    void start(Direction d, bool autoInitialise, uint32_t length);
    void stop();
    uint64_t nextSampleNs() const;
    uint64_t sampleNs(uint64_t ahead) const;   // time of the sample 'ahead' samples on
    void armBatch();
    void tick();
    uint32_t moveSamples(uint8_t* run, uint32_t n);
    void blockEnd();
    void raiseIrq();
    bool busy() const;

    Machine& m_;
    DmaPair& dma_;
    std::unique_ptr<AudioOut> out_;
    std::unique_ptr<AudioIn> in_;
    Timer timer_{[this] { tick(); }};
};

// The profile keys of the card: sound (its resources, or none), sound.version, and its host
// side, audio (where its output goes) and sound.in (where its input comes from).
std::vector<OptionKey> soundOptionKeys();
// Adds the card the profile's sound key names (none: no card), with the host side that the
// audio and sound.in keys select. False, with the message, when that host side cannot be had.
bool installSoundCard(Machine& m, DmaPair& dma, std::string& error);

} // namespace pc
