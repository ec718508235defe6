// The PCM transfer engine: format, buffer placement, channel and line selection, and starting,
// pausing, resuming and stopping transfers.
#include "soundlib/pcmioc.h"

#include "soundlib/gethw.h"
#include "soundlib/hwio.h"
#include "soundlib/inithw.h"
#include "soundlib/pcmioa.h"

// Keeps one transfer's state in globals and turns it into commands for the DMA controller and the
// chip. InitPCM resets that state; PCMInfo then stores the format and DMABuffer the address and
// lengths. PCMPlay and PCMRecord choose a command and start only when address, length and rate are
// set. StopTheQMX sets bit 7 of StatusWord, which ResumePCM needs and clears.
uint32_t TheSampleRate = 11025;
uint16_t _samplerate = 166;
// FFFFh equals no time constant, so the chip counts as not yet given a rate.
uint16_t _chipsamplerate = 0xFFFF;
uint8_t StereoMono = 0xFF;
uint8_t CompressionType = 0;
uint8_t DMAAutoInit = 0xFF;

uint32_t LinearPtr = 0;
pc::FarPtr SegmentedPtr;
uint16_t DMABuffLength = 0;
uint16_t QMXBuffLength = 0;
uint8_t DMABuffDivides = 0;

uint16_t OurDMAPageReg = 0x83, OurDMAddress = 0x02, OurDMACount = 0x03;
uint8_t TheDMAMode = 0;

uint8_t TheIRQMask = 0x80;
pc::FarPtr OldIRQRoutine;
PCMRoutine UserRoutine = nullptr;

uint16_t StatusWord = 0;
uint8_t TheQMXCommand = 0;

const uint8_t QMXModeTable[16] = {
    0x2C, 0x2C, 0x8D, 0x8D, 0x8F, 0x8F, 0x2F, 0x2F,   // record: plain, three compressed forms
    0x62, 0x1C, 0x00, 0x7D, 0x00, 0x7F, 0x00, 0x1F,   // play
};

uint32_t InitZVSound() {
    ZVGetHWVersion();
    uint16_t version = _qmxversion[0] == 0xFFFF ? 0 : _qmxversion[0];
    if (version < 0x0200) DMAAutoInit = 0;
    return InitZVHardware();
}

int16_t InitPCM() {
    SelectDMA(TheDMAChannel);
    SelectIRQ(TheIRQChannel);
    // Comes after the selections because KillDMA masks by channel and line, and before the reset
    // because a halt leaves bit 7 set.
    StopPCM();
    StatusWord = 0;
    UserRoutine = nullptr;
    LinearPtr = 0;
    SegmentedPtr = {};
    DMABuffLength = 0;
    StereoMono = 0xFF;
    _calcsamplerate(11025);
    TheSampleRate = 11025;
    return 1;
}

int16_t _calcsamplerate(uint32_t rate) {
    if (rate < 4000 || rate > 44100) return -1;
    // The division drops the fraction: 11025 Hz gives 256 - 90 = 166. The limits keep the result
    // within 6-234, one byte for the chip.
    _samplerate = uint16_t(256 - 1000000 / rate);
    return 0;
}

int16_t PCMInfo(uint32_t rate, uint16_t stereo, uint16_t compression, uint16_t bits) {
    CompressionType = uint8_t(compression);
    if (stereo != 0) return -1;
    StereoMono = 0xFF;
    if ((rate >> 16) != 0 || rate > 24000) return -1;
    if (bits != 8) return -1;
    if (_calcsamplerate(rate) != 0) return -1;
    TheSampleRate = rate;
    return 0;
}

pc::FarPtr FindDMABuffer(pc::FarPtr block, uint16_t size) {
    if (size > 64 || size < 4) return {};
    uint32_t page = uint32_t(block.seg) >> 12;
    if (size == 64) {
        // A full 64 KiB fits only from a page start, so the next page is taken, provided it lies
        // below 1 MiB.
        if (page + 1 >= 0x10) return {};
        return pc::FarPtr(uint16_t((page + 1) * 0x1000), 0);
    }
    uint32_t inPage = (uint32_t(block.seg) & 0x0FFF) * 16 + block.off;
    // 8 KiB at 1F00:0 starts at 61440 in its page and would end past 65536, so it moves to 2000:0,
    // still inside a block of twice the size.
    if (inPage + uint32_t(size) * 1024 < 65536) return pc::FarPtr(uint16_t(page * 0x1000), uint16_t(inPage));
    return pc::FarPtr(uint16_t((page + 1) * 0x1000), 0);
}

int16_t DMABuffer(pc::FarPtr buffer, uint16_t size, uint16_t parts) {
    if (size > 64 || parts == 0) return 0;
    uint32_t bytes = uint32_t(size) * 1024;
    uint32_t inPage = uint32_t(buffer.off) + ((uint32_t(buffer.seg) * 16) & 0xFFFF);
    if (inPage > 0xFFFF) return 0;
    DMABuffLength = uint16_t(bytes - 1);
    // 16 KiB in 4 parts gives counts of 16383 for the controller and 4095 for the chip.
    QMXBuffLength = uint16_t(bytes / parts - 1);
    LinearPtr = (uint32_t(buffer.seg) >> 12) << 16 | inPage;
    SegmentedPtr = buffer;
    DMABuffDivides = uint8_t(parts);
    return 1;
}

int16_t SelectDMA(uint16_t channel) {
    struct Ports { uint16_t page, address, count; };
    static constexpr Ports kChannels[4] = {{0x87, 0x00, 0x01}, {0x83, 0x02, 0x03}, {0, 0, 0}, {0x82, 0x06, 0x07}};
    if (channel > 3 || channel == 2) return -1;
    TheDMAChannel = uint8_t(channel);
    OurDMAPageReg = kChannels[channel].page;
    OurDMAddress = kChannels[channel].address;
    OurDMACount = kChannels[channel].count;
    return 0;
}

int16_t SelectIRQ(uint16_t line) {
    // Must run while TheIRQChannel still names the old line's vector. After a refusal
    // OldIRQRoutine stays null, which OpenPCMBuffering checks.
    _unloadirqvector();
    if (line > 15 || !((0x9CACu >> line) & 1)) return -1;
    TheIRQChannel = uint8_t(line);
    TheIRQMask = uint8_t(1u << (line % 8));
    _loadirqvector();
    return 0;
}

void UserFunc(PCMRoutine routine) {
    if (routine) UserRoutine = routine;
}

uint8_t GetQMXCommand(PCMDirection direction) {
    // Plain mono playback is 8 + 1 + 0 = 9, command 1Ch, or 14h without auto-init.
    unsigned index = direction + (StereoMono & 1) + 2 * (CompressionType & 3);
    uint8_t command = QMXModeTable[index];
    if (!DMAAutoInit) command = uint8_t(command & ~0x08);
    TheQMXCommand = command;
    return command;
}

static bool transferDescribed() { return LinearPtr != 0 && DMABuffLength != 0 && TheSampleRate != 0; }

int16_t PCMPlay() {
    if (GetQMXCommand(PCMPlayDirection) == 0) return -1;
    if (!transferDescribed()) return -1;
    QMX_out(ZVHWBaseIOAddr, 0xD1);   // speaker on
    StartPlaying();
    return 0;
}

int16_t PCMRecord() {
    if (GetQMXCommand(PCMRecordDirection) == 0) return -1;
    if (!transferDescribed()) return -1;
    StartRecording();
    return 0;
}

void StartPlaying() {
    TheDMAMode = 0x58;   // single transfers, auto-initialise, address up, memory to card
    // The controller must be ready before the chip gets its command. SetupPCMDMAIO then alters
    // TheQMXCommand for repeats, so a new start needs GetQMXCommand again.
    LoadDMA();
    SetupPCMDMAIO();
    StatusWord = 1;
}

void StartRecording() {
    TheDMAMode = 0x54;   // the same, card to memory
    LoadDMA();
    SetupPCMDMAIO();
    StatusWord = 2;
}

int16_t PausePCM() {
    if (StatusWord & 0x80) return -1;
    // Only the chip halts; the DMA channel stays unmasked for ResumePCM.
    return StopTheQMX();
}

int16_t ResumePCM() {
    if (!(StatusWord & 0x80)) return 0;
    // Keeps the direction: 81h becomes 1, playing.
    StatusWord = uint16_t(StatusWord & ~0x80);
    // A rate set while paused goes to the chip before the transfer continues, so that a
    // change of speed is heard at once (the chip takes it when it continues).
    if (_chipsamplerate != _samplerate) {
        QMX_out(ZVHWBaseIOAddr, 0x40);
        QMX_out(ZVHWBaseIOAddr, uint8_t(_samplerate));
        _chipsamplerate = _samplerate;
    }
    QMX_out(ZVHWBaseIOAddr, 0xD4);
    return -1;
}

void StopPCM() {
    // The chip halts before its DMA channel is masked. The interrupt vector stays installed.
    StopTheQMX();
    QMX_out(ZVHWBaseIOAddr, 0xD3);   // speaker off
    KillDMA();
}
