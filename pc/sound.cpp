#include "pc/sound.h"

#include <algorithm>
#include <cstdlib>

namespace pc {

// Command bytes.
namespace {
constexpr uint8_t kDirectOut = 0x10, kOutput = 0x14, kOutputAuto = 0x1C, kDirectIn = 0x20, kInput = 0x24,
                  kInputAuto = 0x2C, kTimeConstant = 0x40, kOutputRate = 0x41, kInputRate = 0x42,
                  kBlockLength = 0x48, kHalt = 0xD0, kSpeakerOn = 0xD1, kSpeakerOff = 0xD3, kContinue = 0xD4,
                  kSpeakerStatus = 0xD8, kExitAuto = 0xDA, kIdentify = 0xE0, kVersion = 0xE1, kWriteTest = 0xE4,
                  kReadTest = 0xE8, kForceIrq = 0xF2;
constexpr uint32_t kDefaultBlock = 0x800;
} // namespace

SoundCard::SoundCard(Machine& m, DmaPair& dma, Config c, std::unique_ptr<AudioOut> out, std::unique_ptr<AudioIn> in)
    : config(c), m_(m), dma_(dma), out_(std::move(out)), in_(std::move(in)) {
    for (uint16_t off : {0x6, 0xA, 0xC, 0xE}) m.ports.claim(uint16_t(config.base + off), 1, this);
    if (hasMixer()) {
        m.ports.claim(uint16_t(config.base + 4), 2, this);
        resetMixer();
    }
}

void SoundCard::resetMixer() {
    for (uint8_t& r : mixer) r = 0;
    mixer[kVoiceVolume] = kVolumeAtReset;
    mixer[kMasterVolume] = kVolumeAtReset;
}

namespace {
// The gain of a 3-bit volume level, in 1/65536: unity at the reset level 4, 4 dB more for each
// level above it and 4 dB less for each level below, nothing at level 0.
constexpr uint32_t kLevelGain[8] = {0, 16462, 26090, 41350, 65536, 103868, 164619, 260904};
uint32_t volumeGain(uint8_t reg) { return (kLevelGain[reg >> 5] + kLevelGain[(reg >> 1) & 7]) / 2; }
} // namespace

uint32_t SoundCard::outputGain() const {
    if (!hasMixer()) return 65536;
    return uint32_t((uint64_t(volumeGain(mixer[kVoiceVolume])) * volumeGain(mixer[kMasterVolume]) + 32768) >> 16);
}

// The sample's distance from the midpoint 128 times the gain, rounded to the nearest step (a
// half step upward), held within the 8-bit range.
uint8_t SoundCard::amplify(uint8_t sample, uint32_t gain) {
    int64_t v = 128 + (((int64_t(sample) - 128) * gain + 32768) >> 16);   // >> floors
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

SoundCard::~SoundCard() { m_.ports.release(this); }

SamplePeriod SoundCard::programmedPeriod() const {
    if (rateGiven) return {1000000000ull, rate};
    return {uint64_t(256 - timeConstant) * 1000, 1};
}

// Data bytes each command takes. Commands of later processors than the configured version are
// unknown to it and take none, as on the real parts.
int SoundCard::argumentsOf(uint8_t c, uint8_t major) {
    switch (c) {
    case kDirectOut: case kTimeConstant: case 0x38: case kIdentify: case kWriteTest: return 1;
    case kOutput: case kInput: case 0x16: case 0x17: case 0x74: case 0x75: case 0x76: case 0x77: case 0x80: return 2;
    case kBlockLength: return major >= 2 ? 2 : 0;
    case kOutputRate: case kInputRate: return major >= 4 ? 2 : 0;
    default: return major >= 4 && c >= 0xB0 && c <= 0xCF ? 3 : 0;   // 16-bit and generic transfers
    }
}

bool SoundCard::busy() const {
    uint64_t now = m_.sched.now();
    if (now < busyUntil) return true;
    return direction != Direction::None && !halted && anySample && now - lastSampleNs < kSampleBusyNs;
}

uint8_t SoundCard::in8(uint16_t port) {
    catchUp();
    switch (port - config.base) {
    case 0x4: return hasMixer() ? mixerIndex : 0xFF;
    case 0x5:
        if (!hasMixer()) return 0xFF;
        if (mixerIndex == kVoiceVolume || mixerIndex == kMasterVolume) return uint8_t(mixer[mixerIndex] | 0x11);
        return mixer[mixerIndex];
    case 0xA:
        if (!answers.empty()) {
            lastAnswer = answers.front();
            answers.pop_front();
        }
        return lastAnswer;
    case 0xC: return uint8_t(0x7F | (busy() ? 0x80 : 0));
    case 0xE:
        if (irqUp) {
            irqUp = false;
            m_.pic.lower(config.irq);
        }
        return uint8_t(0x7F | (answers.empty() ? 0 : 0x80));
    default: return 0xFF;
    }
}

void SoundCard::out8(uint16_t port, uint8_t value) {
    catchUp();
    switch (port - config.base) {
    case 0x4:
        if (hasMixer()) mixerIndex = value;
        return;
    case 0x5:
        if (!hasMixer()) return;
        if (mixerIndex == kMixerReset) resetMixer();
        else mixer[mixerIndex] = value;
        return;
    case 0x6:
        if (value & 1) {
            resetting = true;
            reset();
        } else if (resetting) {
            resetting = false;
            answer(0xAA);
        }
        return;
    case 0xC:
        busyUntil = m_.sched.now() + kBusyNs;
        if (resetting) return;
        if (argsWanted > argsHeld) {
            args[argsHeld++] = value;
            if (argsHeld == argsWanted) execute();
            return;
        }
        command = value;
        argsWanted = argumentsOf(value, config.major);
        argsHeld = 0;
        if (argsWanted == 0) execute();
        return;
    default: return;
    }
}

void SoundCard::reset() {
    stop();
    answers.clear();
    argsWanted = argsHeld = 0;
    speaker = false;
    blockLength = kDefaultBlock;
    if (irqUp) {
        irqUp = false;
        m_.pic.lower(config.irq);
    }
}

void SoundCard::execute() {
    uint8_t c = command;
    argsWanted = argsHeld = 0;
    uint32_t length = uint32_t(args[0] | args[1] << 8) + 1;
    bool autoKnown = config.major >= 2;   // auto-initialised transfers came with version 2.00
    switch (c) {
    case kOutput: start(Direction::Output, false, length); break;
    case kInput: start(Direction::Input, false, length); break;
    case kOutputAuto:
        if (autoKnown) start(Direction::Output, true, blockLength);
        break;
    case kInputAuto:
        if (autoKnown) start(Direction::Input, true, blockLength);
        break;
    case kBlockLength:
        if (autoKnown) blockLength = length;
        break;
    case kTimeConstant:
        timeConstant = args[0];
        rateGiven = false;
        break;
    case kOutputRate:
    case kInputRate:
        if (config.major >= 4) {
            uint32_t r = uint32_t(args[0] << 8 | args[1]);
            rate = uint16_t(r < 5000 ? 5000 : r > 45000 ? 45000 : r);
            rateGiven = true;
        }
        break;
    case kHalt:
        if (direction != Direction::None && !halted) {
            halted = true;
            m_.sched.disarm(timer_);
        }
        break;
    case kContinue:
        if (direction != Direction::None && halted) {
            halted = false;
            period = programmedPeriod();   // a rate given while halted holds from here on
            startNs = m_.sched.now();
            samplesSinceStart = 0;
            armBatch();
        }
        break;
    case kExitAuto:
        if (autoKnown) autoInit = false;
        break;
    case kSpeakerOn: speaker = true; break;
    case kSpeakerOff: speaker = false; break;
    case kSpeakerStatus: answer(speaker ? 0xFF : 0x00); break;
    case kIdentify: answer(uint8_t(~args[0])); break;
    case kVersion:
        answer(config.major);
        answer(config.minor);
        break;
    case kWriteTest: testRegister = args[0]; break;
    case kReadTest: answer(testRegister); break;
    case kForceIrq: raiseIrq(); break;
    case kDirectIn: {
        uint8_t s = 0x80;
        in_->take(&s, 1, programmedPeriod());
        answer(s);
        break;
    }
    default: break;   // direct output, compressed and 16-bit transfers, MIDI: accepted, ignored
    }
}

void SoundCard::start(Direction d, bool autoInitialise, uint32_t length) {
    m_.sched.disarm(timer_);
    direction = d;
    autoInit = autoInitialise;
    halted = false;
    blockLeft = length;
    period = programmedPeriod();
    startNs = m_.sched.now();
    samplesSinceStart = 0;
    if (d == Direction::Output) out_->begin(period);
    armBatch();
}

void SoundCard::stop() {
    m_.sched.disarm(timer_);
    direction = Direction::None;
    halted = false;
    autoInit = false;
    blockLeft = 0;
}

uint64_t SoundCard::nextSampleNs() const { return sampleNs(1); }

// Sample k of a transfer is due k periods after its origin, rounded down to the nanosecond.
uint64_t SoundCard::sampleNs(uint64_t ahead) const {
    uint64_t k = samplesSinceStart + ahead, t;
    if (!__builtin_mul_overflow(k, period.num, &t)) return startNs + t / period.den;
    return startNs + uint64_t((unsigned __int128)k * period.num / period.den);
}

namespace {

// How many samples of a transfer are due 'elapsed' nanoseconds after its origin: the greatest
// k with floor(k num / den) <= elapsed, that is k num < (elapsed + 1) den.
uint64_t samplesDue(uint64_t elapsed, SamplePeriod p) {
    uint64_t limit;
    if (!__builtin_mul_overflow(elapsed + 1, p.den, &limit)) return (limit - 1) / p.num;
    return uint64_t(((unsigned __int128)(elapsed + 1) * p.den - 1) / p.num);
}

// Samples the card moves in one go, in a buffer on the stack.
constexpr uint32_t kRun = 4096;

} // namespace

// The timer wakes the card for a batch of samples (at most kBatch, never past the block's end):
// each sample still moves at its own time as far as anything the program can see is concerned,
// because every access of the program to the card or to the DMA controllers moves the samples
// due by then first, and the block's last sample, which raises the interrupt, is never late.
void SoundCard::armBatch() {
    uint64_t ahead = blockLeft < kBatch ? blockLeft : kBatch;
    catchUpFrom = nextSampleNs();
    uint64_t at = ahead > 1 ? sampleNs(ahead) : catchUpFrom;
    // A batch short of the block's end may be moved late, up to the block's last sample, by the
    // real clock's wake-up for another event: no one sees the samples before then but through
    // the card or the DMA controllers, which move them first. The fast clock never waits for a
    // wake-up, so it needs no slack. For the same reason a wake-up for another event moves the
    // samples due by then, and the next batch counts from there: the card wakes the process
    // only when nothing else has for a batch and its slack.
    uint64_t slack = 0, early = UINT64_MAX;
    if (m_.sched.mode() == Scheduler::Mode::Real) {
        if (ahead < blockLeft) slack = std::min(sampleNs(blockLeft) - at, kBatchSlackNs);
        early = catchUpFrom;
    }
    m_.sched.arm(timer_, at, slack, early);
}

// Moves every sample whose time has come, as a run through the DMA channel: the samples due are
// counted at once, and those of the current block move together. After a block's last sample
// it leaves the rest to the next interrupt point, so that the block's interrupt can be taken
// first even when the clock has run ahead (clock=real after a long stretch without an interrupt
// point). When the DMA channel does not answer (masked), or stops answering part way (it masked
// itself at terminal count), the processor waits out the remaining samples due: their time
// passes, the block does not advance, and in a recording the converter samples them all the
// same.
void SoundCard::tick() {
    uint64_t now = m_.sched.now();
    uint8_t run[kRun];
    while (direction != Direction::None && !halted) {
        uint64_t due = samplesDue(now - startNs, period) - samplesSinceStart;
        if (due == 0) {
            armBatch();
            return;
        }
        uint32_t n = uint32_t(due < blockLeft ? due : blockLeft);
        if (n > kRun) n = kRun;
        uint32_t moved = moveSamples(run, n);
        if (moved) lastSampleNs = sampleNs(moved);
        blockLeft -= moved;
        if (moved < n) {
            for (uint64_t rest = due - n; direction == Direction::Input && rest;) {
                uint32_t k = uint32_t(rest < kRun ? rest : kRun);
                in_->take(run, k, period);
                rest -= k;
            }
            samplesSinceStart += due;
            armBatch();
            return;
        }
        samplesSinceStart += n;
        if (blockLeft == 0) {
            blockEnd();
            catchUpFrom = nextSampleNs();
            if (direction != Direction::None && catchUpFrom <= now) {
                m_.sched.arm(timer_, now + 1);
                return;
            }
        } else if (n == due) {
            armBatch();
            return;
        }
    }
}

// Moves the next n samples through the DMA channel: the number it took.
uint32_t SoundCard::moveSamples(uint8_t* run, uint32_t n) {
    if (direction == Direction::Output) {
        uint32_t moved = dma_.transferBlock(config.dma, run, n);
        if (moved) anySample = true;
        if (moved && speaker) {
            if (uint32_t gain = outputGain(); gain != 65536)
                for (uint32_t i = 0; i < moved; ++i) run[i] = amplify(run[i], gain);
            out_->play(run, moved, period);
        }
        return moved;
    }
    in_->take(run, n, period);   // the converter samples whether or not the bytes are taken
    uint32_t moved = dma_.transferBlock(config.dma, run, n);
    if (moved) anySample = true;
    return moved;
}

void SoundCard::blockEnd() {
    raiseIrq();
    if (autoInit) blockLeft = blockLength;
    else stop();
}

void SoundCard::raiseIrq() {
    if (irqUp) return;   // the line is still up: the edge is not repeated
    irqUp = true;
    m_.pic.raise(config.irq);
}

// ---- the profile ----------------------------------------------------------------------------

namespace {

// "PORT,IRQ,DMA" (hex port) into the card's resources; "none" is checked by the caller.
bool parseResources(const std::string& value, SoundCard::Config& c) {
    if (!matchesPattern(value, "[0-9A-Fa-f]{3},([0-9]|1[0-5]),[0-3]")) return false;
    c.base = uint16_t(std::strtoul(splitField(value, 0).c_str(), nullptr, 16));
    c.irq = std::atoi(splitField(value, 1).c_str());
    c.dma = std::atoi(splitField(value, 2).c_str());
    return true;
}

// "MAJOR.MINOR", each 0 to 255.
bool parseVersion(const std::string& value, SoundCard::Config& c) {
    if (!matchesPattern(value, "[0-9]{1,3}\\.[0-9]{1,3}")) return false;
    int major = std::atoi(splitField(value, 0, '.').c_str()), minor = std::atoi(splitField(value, 1, '.').c_str());
    if (major > 255 || minor > 255) return false;
    c.major = uint8_t(major);
    c.minor = uint8_t(minor);
    return true;
}

} // namespace

std::vector<OptionKey> soundOptionKeys() {
    return {
        {"sound", "220,7,1",
         [](const std::string& v) {
             SoundCard::Config c;
             return v == "none" || parseResources(v, c);
         },
         "PORT,IRQ,DMA (hex port) or none"},
        {"sound.version", "3.01",
         [](const std::string& v) {
             SoundCard::Config c;
             return parseVersion(v, c);
         },
         "MAJOR.MINOR, each 0 to 255"},
        {"audio", "", [](const std::string& v) { return oneOf(v, {"device", "none"}) || prefixed(v, {"wav:"}); },
         "device, none or wav:FILE"},
        {"sound.in", "tone",
         [](const std::string& v) { return oneOf(v, {"tone", "device"}) || prefixed(v, {"wav:", "av:"}); },
         "tone, wav:FILE, av:SOURCE or device"},
    };
}

bool installSoundCard(Machine& m, DmaPair& dma, std::string& error) {
    std::string resources = m.options.get("sound");
    if (resources == "none") return true;
    SoundCard::Config c;
    parseResources(resources, c);
    parseVersion(m.options.get("sound.version"), c);
    auto out = makeAudioOut(m.options.get("audio"), error);
    if (!out) return false;
    auto in = makeAudioIn(m.options.get("sound.in"), error);
    if (!in) return false;
    // A file gets its final header when the machine shuts down.
    AudioOut* output = out.get();
    m.atShutdown([output] { output->finish(); });
    SoundCard& card = m.add<SoundCard>(m, dma, c, std::move(out), std::move(in));
    dma.batcher = &card;
    return true;
}

} // namespace pc
