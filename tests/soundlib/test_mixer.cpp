// The mixer driver against the emulated card: attached for a card of version 3.00 or later,
// the output volume's channels 4 and 5 as the master volume's left and right levels, read back
// from the card; below 3.00 the interface without effect.
#include <string>
#include <vector>

#include "pc/sound.h"
#include "tests/soundlib/fixture.h"

namespace {

class Mixer : public SoundTest {
protected:
    // Boots a card and lets the library find it, as the audio front's start-up does.
    void bootCard(const std::string& extra) {
        boot("clock=fast audio=none " + extra);
        ASSERT_NE(InitZVHardware(), 0xFFFFFFFFu);
    }
    // What the card's mixer registers hold.
    pc::SoundCard& card() { return *m->find<pc::SoundCard>(); }
    uint8_t reg(uint8_t index) { return card().mixer[index]; }
    void setReg(uint8_t index, uint8_t value) { card().mixer[index] = value; }
    uint32_t gain() { return card().outputGain(); }
};

TEST_F(Mixer, AttachedFromVersionThreeOn) {
    const struct { const char* version; bool driver; } cases[] = {
        {"3.00", true}, {"3.01", true}, {"4.13", true}, {"2.255", false}, {"2.01", false}, {"1.05", false},
    };
    for (const auto& c : cases) {
        bootCard(std::string("sound.version=") + c.version);
        EXPECT_EQ(ZVInitMixerCode(), 1) << c.version;
        EXPECT_EQ(pZVMixerDriver != nullptr, c.driver) << c.version;
        EXPECT_EQ(cZVGetVolumeFunction(4), c.driver ? 61 : 0) << c.version << ": the reset level read back";
        pc::powerOff();
    }
}

TEST_F(Mixer, InitialVolumeIsReadBackFromTheMasterRegister) {
    bootCard("");
    ZVInitMixerCode();
    // Each level reads back as the top of its stretch of the 0-100 scale.
    const uint16_t readBack[8] = {11, 24, 36, 49, 61, 74, 86, 99};
    for (int left = 0; left < 8; ++left) {
        int right = 7 - left;
        setReg(0x22, uint8_t(left << 5 | right << 1));
        EXPECT_EQ(cZVGetVolumeFunction(4), readBack[left]) << left;
        EXPECT_EQ(cZVGetVolumeFunction(5), readBack[right]) << right;
    }
    // A reset of the mixer brings level 4 back; the driver does not reset it itself.
    setReg(0x22, 0xFF);
    ZVInitMixerCode();
    EXPECT_EQ(cZVGetVolumeFunction(4), 99);
    pc::outp(0x224, 0x00);
    pc::outp(0x225, 0x00);
    EXPECT_EQ(cZVGetVolumeFunction(4), 61);
    EXPECT_EQ(cZVGetVolumeFunction(5), 61);
    EXPECT_EQ(gain(), 65536u);
}

TEST_F(Mixer, LevelsFallIntoTheEightStepsOfTheMasterVolume) {
    bootCard("");
    ZVInitMixerCode();
    const struct { uint16_t level; int step; } cases[] = {
        {0, 0}, {12, 0}, {13, 1}, {24, 1}, {25, 2}, {49, 3}, {50, 4}, {62, 4}, {63, 5},
        {87, 6}, {88, 7}, {100, 7}, {101, 7}, {65535, 7},
    };
    for (const auto& c : cases) {
        setReg(0x22, 0x99);
        cZVSetVolumeFunction(c.level, 4);
        EXPECT_EQ(reg(0x22), uint8_t(c.step << 5 | 0x19)) << c.level << " on the left only";
        cZVSetVolumeFunction(c.level, 5);
        EXPECT_EQ(reg(0x22), uint8_t(c.step << 5 | c.step << 1 | 0x11)) << c.level;
        // Read back and set again: the level stays.
        cZVSetVolumeFunction(cZVGetVolumeFunction(4), 4);
        cZVSetVolumeFunction(cZVGetVolumeFunction(5), 5);
        EXPECT_EQ(reg(0x22), uint8_t(c.step << 5 | c.step << 1 | 0x11)) << c.level;
    }
    // What the card plays follows: master 7 (+12 dB), the voice as reset.
    EXPECT_EQ(gain(), 260904u);
    cZVSetVolumeFunction(0, 4);
    cZVSetVolumeFunction(0, 5);
    EXPECT_EQ(gain(), 0u);
}

TEST_F(Mixer, OtherChannelsAndTheRecordingSourcesChangeNothing) {
    bootCard("");
    ZVInitMixerCode();
    setReg(0x0E, 0x02);
    for (uint16_t channel : {0, 1, 2, 3, 6, 7, 12, 13, 255}) {
        cZVSetVolumeFunction(100, channel);
        EXPECT_EQ(cZVGetVolumeFunction(channel), 0) << channel;
    }
    for (uint16_t channel : {5, 12, 6, 13}) cZVSetMixerFunction(0, channel);
    EXPECT_EQ(reg(0x22), 0x99);
    EXPECT_EQ(reg(0x04), 0x99);
    EXPECT_EQ(reg(0x0E), 0x02);
    EXPECT_EQ(cZVGetMixerFunction(5), 0);
}

TEST_F(Mixer, CardBelowThreeKeepsTheInterfaceWithoutEffect) {
    bootCard("sound.version=2.01");
    EXPECT_EQ(ZVInitMixerCode(), 1);
    cZVSetVolumeFunction(100, 4);
    cZVSetVolumeFunction(100, 5);
    EXPECT_EQ(cZVGetVolumeFunction(4), 0);
    EXPECT_EQ(gain(), 65536u);
    // A driver left from a newer card is dropped.
    pc::powerOff();
    bootCard("sound.version=3.01");
    ZVInitMixerCode();
    ASSERT_NE(pZVMixerDriver, nullptr);
    pc::powerOff();
    bootCard("sound.version=2.01");
    ZVInitMixerCode();
    EXPECT_EQ(pZVMixerDriver, nullptr);
}

TEST_F(Mixer, CardFoundAtAnotherPortIsTheOneSet) {
    bootCard("sound=240,5,1");
    EXPECT_EQ(ZVHWBaseIOAddr, 0x240);
    ZVInitMixerCode();
    cZVSetVolumeFunction(0, 4);
    cZVSetVolumeFunction(0, 5);
    pc::outp(0x244, 0x22);
    EXPECT_EQ(pc::inp(0x245), 0x11);
    EXPECT_EQ(gain(), 0u);
}

} // namespace
