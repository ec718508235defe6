// The PCM engine's pure parts and its interrupt plumbing, without a card: formats, buffer
// placement, channel and line selection, the mode table, the handler's reentrancy counter,
// and the version and probe caches on an empty bus.
#include <algorithm>
#include <vector>

#include "tests/soundlib/fixture.h"
#include "tests/soundlib/spy.h"

namespace {

// Boots the machine with no sound card, so results come from the library's own state, the emulated
// interrupt and DMA hardware, or a spy placed on the ports.
class Engine : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        boot("clock=fast sound=none");
    }
};

// One call of PCMInfo and the state it must leave. A refused format keeps the earlier time
// constant and rate, so those rows repeat 166 and 11025, the values in force before the call.
struct Format {
    const char* name;
    uint32_t rate;
    uint16_t stereo, compression, bits;
    int16_t result;
    uint16_t timeConstant;   // after the call
    uint32_t sampleRate;
};

class Formats : public Engine, public ::testing::WithParamInterface<Format> {};

TEST_P(Formats, AcceptedOrRefused) {
    const Format& c = GetParam();
    EXPECT_EQ(PCMInfo(c.rate, c.stereo, c.compression, c.bits), c.result);
    EXPECT_EQ(_samplerate, c.timeConstant);
    EXPECT_EQ(TheSampleRate, c.sampleRate);
    EXPECT_EQ(CompressionType, c.compression);   // recorded even when refused
}

// The time constants equal 256 minus 1000000 / rate in whole numbers: 22050 gives 256 - 45 = 211,
// and 4000 gives 256 - 250 = 6. HighWordSet has a valid rate in its low 16 bits, so it catches a
// check that drops the upper half.
INSTANTIATE_TEST_SUITE_P(
    Cases, Formats,
    ::testing::Values(Format{"Mono22050", 22050, 0, 0, 8, 0, 211, 22050},
                      Format{"Mono11025", 11025, 0, 0, 8, 0, 166, 11025},
                      Format{"Lowest", 4000, 0, 0, 8, 0, 6, 4000},
                      Format{"Highest", 24000, 0, 0, 8, 0, 215, 24000},
                      Format{"Stereo", 22050, 1, 0, 8, -1, 166, 11025},
                      Format{"TooFast", 44100, 0, 0, 8, -1, 166, 11025},
                      Format{"TooSlow", 3000, 0, 0, 8, -1, 166, 11025},
                      Format{"HighWordSet", 0x10000 + 11025, 0, 0, 8, -1, 166, 11025},
                      Format{"SixteenBits", 11025, 0, 0, 16, -1, 166, 11025},
                      Format{"Compressed", 11025, 0, 2, 8, 0, 166, 11025}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, FindDMABufferKeepsTheBufferInsideOnePage) {
    // 4 KiB before a page boundary: the buffer starts at the boundary.
    EXPECT_EQ(FindDMABuffer(pc::FarPtr(0x2F00, 0), 32), pc::FarPtr(0x3000, 0));
    // At a page boundary: the block itself.
    EXPECT_EQ(FindDMABuffer(pc::FarPtr(0x3000, 0), 32), pc::FarPtr(0x3000, 0));
    // Inside a page with room: the block, as page : address in page.
    EXPECT_EQ(FindDMABuffer(pc::FarPtr(0x2100, 0), 32), pc::FarPtr(0x2000, 0x1000));
    // Exactly reaching the boundary counts as crossing it.
    EXPECT_EQ(FindDMABuffer(pc::FarPtr(0x2800, 0), 32), pc::FarPtr(0x3000, 0));
    // 64 KiB fits a page only from its very start: 21000h + 10000h passes 30000h, so the buffer
    // moves up to the next page.
    EXPECT_EQ(FindDMABuffer(pc::FarPtr(0x2100, 0), 64), pc::FarPtr(0x3000, 0));
    // The next boundary after F1000h is 100000h, whose segment no longer fits in 16 bits, so the
    // result is null.
    EXPECT_TRUE(FindDMABuffer(pc::FarPtr(0xF100, 0), 64).isNull());
    // 65 KiB cannot lie inside one 64 KiB page, even from its start.
    EXPECT_TRUE(FindDMABuffer(pc::FarPtr(0x2000, 0), 65).isNull());
    EXPECT_TRUE(FindDMABuffer(pc::FarPtr(0x2000, 0), 3).isNull());
}

TEST_F(Engine, DMABufferDescribesLengthsAndPhysicalAddress) {
    // Lengths are stored less one: 32 KiB gives 32767, and a 32nd part of it, 1024 bytes, gives
    // 1023. The physical address is segment * 16 + offset: 20000h + 1000h = 21000h.
    ASSERT_NE(DMABuffer(pc::FarPtr(0x2000, 0x1000), 32, 32), 0);
    EXPECT_EQ(DMABuffLength, 32767);
    EXPECT_EQ(QMXBuffLength, 1023);
    EXPECT_EQ(LinearPtr, 0x21000u);
    EXPECT_EQ(DMABuffDivides, 32);
    ASSERT_NE(DMABuffer(pc::FarPtr(0x3000, 0), 32, 4), 0);
    EXPECT_EQ(DMABuffLength, 32767);
    EXPECT_EQ(QMXBuffLength, 8191);
    // A full page shows why the lengths are less one: 65536 would not fit in 16 bits, 65535 does.
    ASSERT_NE(DMABuffer(pc::FarPtr(0x3000, 0), 64, 1), 0);
    EXPECT_EQ(DMABuffLength, 65535);
    // Refused, nothing changed: too large, or not in page : address form with room.
    EXPECT_EQ(DMABuffer(pc::FarPtr(0x3000, 0), 65, 1), 0);
    // Segment 2FFFh is not the start of a page, and 32 KiB from offset FFF0h would run past the
    // end of the segment.
    EXPECT_EQ(DMABuffer(pc::FarPtr(0x2FFF, 0xFFF0), 32, 4), 0);
    EXPECT_EQ(DMABuffer(pc::FarPtr(0x3000, 0), 32, 0), 0);
    // These are still the values of the 64 KiB call, the last one accepted.
    EXPECT_EQ(LinearPtr, 0x30000u);
    EXPECT_EQ(DMABuffLength, 65535);
}

TEST_F(Engine, SelectDMAOffersChannelsZeroOneAndThree) {
    // The address and count ports follow the DMA controller's layout, 2 * channel and 2 * channel
    // + 1, while the page registers follow no such rule. Channel 1 stands last on purpose, because
    // the refusals below expect it to be still selected.
    struct { uint16_t channel; uint16_t page, address, count; } offered[] = {
        {0, 0x87, 0x00, 0x01}, {3, 0x82, 0x06, 0x07}, {1, 0x83, 0x02, 0x03}};
    for (auto& c : offered) {
        EXPECT_EQ(SelectDMA(c.channel), 0);
        EXPECT_EQ(TheDMAChannel, c.channel);
        EXPECT_EQ(OurDMAPageReg, c.page);
        EXPECT_EQ(OurDMAddress, c.address);
        EXPECT_EQ(OurDMACount, c.count);
    }
    for (uint16_t refused : {2, 4, 5, 7}) {
        EXPECT_EQ(SelectDMA(refused), -1);
        EXPECT_EQ(TheDMAChannel, 1);
        EXPECT_EQ(OurDMAPageReg, 0x83);
    }
}

TEST_F(Engine, SelectIRQHooksTheLinesVectorAndPutsTheOldOneBack) {
    pc::FarPtr ours = pc::isrAddress(OurIntVector);
    pc::FarPtr bios72 = m->vector(0x72), bios0F = m->vector(0x0F), bios0D = m->vector(0x0D), bios71 = m->vector(0x71);
    EXPECT_EQ(SelectIRQ(10), 0);
    EXPECT_EQ(m->vector(0x72), ours);
    EXPECT_EQ(OldIRQRoutine, bios72);
    EXPECT_EQ(TheIRQMask, 0x04);
    EXPECT_EQ(TheIRQChannel, 10);
    EXPECT_EQ(SelectIRQ(7), 0);
    EXPECT_EQ(m->vector(0x72), bios72);
    EXPECT_EQ(m->vector(0x0F), ours);
    EXPECT_EQ(TheIRQMask, 0x80);
    EXPECT_EQ(SelectIRQ(5), 0);
    EXPECT_EQ(m->vector(0x0F), bios0F);
    EXPECT_EQ(m->vector(0x0D), ours);
    // A line not offered leaves no handler installed.
    EXPECT_EQ(SelectIRQ(9), -1);
    EXPECT_EQ(m->vector(0x0D), bios0D);
    EXPECT_EQ(m->vector(0x71), bios71);
    EXPECT_TRUE(OldIRQRoutine.isNull());
    EXPECT_EQ(TheIRQChannel, 5);
    for (uint16_t line = 0; line < 16; ++line) {
        bool offered = line == 2 || line == 3 || line == 5 || line == 7 || line == 10 || line == 11 ||
                       line == 12 || line == 15;
        EXPECT_EQ(SelectIRQ(line), offered ? 0 : -1) << "line " << line;
    }
    _unloadirqvector();
    EXPECT_TRUE(pc::interruptsEnabled());
}

TEST_F(Engine, ModeTableCommandsWithAndWithoutAutoInit) {
    // Each row gives the three globals that choose a command, and the command. 0x00 in the last
    // column means that the table has none for that combination.
    struct { PCMDirection dir; uint8_t compression, stereoMono, autoInit, command; } cases[] = {
        {PCMPlayDirection, 0, 0xFF, 0xFF, 0x1C},   {PCMPlayDirection, 0, 0xFF, 0, 0x14},
        {PCMRecordDirection, 0, 0xFF, 0xFF, 0x2C}, {PCMRecordDirection, 0, 0xFF, 0, 0x24},
        {PCMPlayDirection, 1, 0xFF, 0xFF, 0x7D},   {PCMPlayDirection, 2, 0xFF, 0, 0x77},
        {PCMPlayDirection, 3, 0xFF, 0xFF, 0x1F},   {PCMPlayDirection, 0, 0x00, 0xFF, 0x62},
        {PCMPlayDirection, 1, 0x00, 0xFF, 0x00},   {PCMRecordDirection, 2, 0xFF, 0, 0x87},
    };
    // The globals are set directly, without PCMInfo, so the table can be checked for any
    // combination. The command must be both returned and left in TheQMXCommand.
    for (auto& c : cases) {
        CompressionType = c.compression;
        StereoMono = c.stereoMono;
        DMAAutoInit = c.autoInit;
        EXPECT_EQ(GetQMXCommand(c.dir), c.command);
        EXPECT_EQ(TheQMXCommand, c.command);
    }
    // No command for the format: PCMPlay refuses without touching the card.
    PortSpy& spy = m->add<PortSpy>(*m, 0x220, 0x10);
    // Compression 1 with StereoMono 0 is the combination whose command is 0x00 in the table above.
    CompressionType = 1;
    StereoMono = 0;
    EXPECT_EQ(PCMPlay(), -1);
    // This format does have a command, which leaves the missing buffer as the reason for the
    // refusal.
    StereoMono = 0xFF;
    CompressionType = 0;
    EXPECT_EQ(PCMPlay(), -1);   // no buffer described
    EXPECT_TRUE(spy.log.empty());
}

TEST_F(Engine, ResumeWithoutPauseSendsNothing) {
    PortSpy& spy = m->add<PortSpy>(*m, 0x220, 0x10);
    EXPECT_EQ(ResumePCM(), 0);
    EXPECT_EQ(PausePCM(), 0);   // nothing running
    // Only writes count as sending, so either call may still read the card's ports.
    EXPECT_TRUE(std::none_of(spy.log.begin(), spy.log.end(), [](auto& a) { return a.write; }));
}

// The handler's reentrancy counter: interrupts that arrive while the user routine runs only
// count, and the run in progress calls the routine once more for each.
int calls = 0, depth = 0, deepest = 0, raiseDuringFirst = 0;
// Tracks how deeply it is nested, and raises further interrupts in its first run only. Without
// that limit each rerun would cause more of them and the handler would not come to an end.
void countingRoutine() {
    ++calls;
    ++depth;
    deepest = std::max(deepest, depth);
    if (calls == 1)
        for (int i = 0; i < raiseDuringFirst; ++i) {
            pc::machine().pic.raise(3);
            pc::inp(0x3FF);   // an interrupt point: the nested interrupt arrives here
        }
    --depth;
}

TEST_F(Engine, NestedInterruptsOnlyCountAndRunTheRoutineAgain) {
    ASSERT_EQ(SelectIRQ(3), 0);
    pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x08));
    UserFunc(countingRoutine);
    // With 3 nested interrupts the routine runs 1 + 3 = 4 times, and deepest stays at 1 because
    // the runs follow each other rather than nest. The counters restart at zero in each round,
    // since the routine recognises its first run by calls == 1.
    for (int nested : {0, 1, 3}) {
        calls = depth = deepest = 0;
        raiseDuringFirst = nested;
        m->pic.raise(3);
        pc::inp(0x3FF);
        EXPECT_EQ(calls, 1 + nested);
        EXPECT_EQ(deepest, 1);
        // FFh is the counter's idle value. Any other value here would mean that an interrupt was
        // counted but not worked off.
        EXPECT_EQ(_intreentry, 0xFF);
        EXPECT_EQ(m->nesting, 0);
    }
    _unloadirqvector();
}

TEST_F(Engine, NoCardVersionAsksEachTimeAndProbeRunsOnce) {
    // Spans ports 200h to 27Fh, which takes in every base the probe tries.
    PortSpy& spy = m->add<PortSpy>(*m, 0x200, 0x80);
    EXPECT_EQ(ZVGetQMXVersion(), 0u);
    size_t first = spy.log.size();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(ZVGetQMXVersion(), 0u);
    // The second call repeats the same accesses, so the failure was not remembered and a later
    // call can still find a card.
    EXPECT_EQ(spy.log.size(), 2 * first);
    EXPECT_EQ(_qmxversion[0], 0xFFFF);

    spy.log.clear();
    EXPECT_EQ(InitZVHardware(), 0xFFFFFFFFu);
    // Every candidate was reset once, the configured one first.
    std::vector<uint16_t> resets;
    // Picks out the reset writes, a 1 sent to base + 6, and turns each port back into its base:
    // 226h becomes 220h.
    for (auto& a : spy.log)
        if (a.write && (a.port & 0x0F) == 0x06 && a.value == 1) resets.push_back(uint16_t(a.port - 6));
    EXPECT_EQ(resets, (std::vector<uint16_t>{0x220, 0x210, 0x230, 0x240, 0x250, 0x260}));
    // A probe that finds nothing leaves the configured base alone.
    EXPECT_EQ(ZVHWBaseIOAddr, 0x220);
    spy.log.clear();
    // Unlike the version query, the probe remembers its failure: the same result comes back
    // without a single port access.
    EXPECT_EQ(InitZVHardware(), 0xFFFFFFFFu);
    EXPECT_TRUE(spy.log.empty());
}

TEST_F(Engine, ProbeTriesTheConfiguredPortFirstAndSkipsItLater) {
    PortSpy& spy = m->add<PortSpy>(*m, 0x200, 0x80);
    // With 240h configured, the order becomes 240h and then the fixed list 220h, 210h, 230h, 250h,
    // 260h, where 240h is left out so that it is not reset twice.
    ZVHWBaseIOAddr = 0x240;
    EXPECT_EQ(InitZVHardware(), 0xFFFFFFFFu);
    std::vector<uint16_t> resets;
    for (auto& a : spy.log)
        if (a.write && (a.port & 0x0F) == 0x06 && a.value == 1) resets.push_back(uint16_t(a.port - 6));
    EXPECT_EQ(resets, (std::vector<uint16_t>{0x240, 0x220, 0x210, 0x230, 0x250, 0x260}));
}

// Initialising reports 1 even with no card and may be repeated. The volume set on channel 4 is not
// kept, so it reads back as 0.
TEST_F(Engine, MixerInterfaceHasNoMixerBehindIt) {
    EXPECT_EQ(ZVInitMixerCode(), 1);
    EXPECT_EQ(ZVInitMixerCode(), 1);
    cZVSetVolumeFunction(100, 4);
    EXPECT_EQ(cZVGetVolumeFunction(4), 0);
    EXPECT_EQ(cZVGetMixerFunction(5), 0);
    EXPECT_EQ(cZVRealSoundSwitch(1), 0);
}

} // namespace
