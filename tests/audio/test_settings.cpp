// The audio front without a card: settings, the volume scale, and start-up with no card.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/audio.h"
#include "tests/soundlib/fixture.h"

namespace fs = std::filesystem;

namespace {

class AudioSettings : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        boot("clock=fast sound=none audio=none");
        dirPath = fs::temp_directory_path() / ("vcr_audio_" + std::to_string(::getpid()));
        fs::create_directories(dirPath);
        program = (dirPath / "VCR.EXE").string();
    }
    void TearDown() override {
        fs::remove_all(dirPath);
        SoundTest::TearDown();
    }
    fs::path dirPath;
    std::string program;
};

// The outputs start at 1, 2 and 3, none of them a default, so a value left unwritten would show. A
// missing file still returns 1.
TEST_F(AudioSettings, DefaultsWithoutAnIniFile) {
    uint16_t rate = 1, channels = 2, bits = 3;
    EXPECT_EQ(GetAudioSettings(program.c_str(), &rate, &channels, &bits), 1);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 8);
}

TEST_F(AudioSettings, KeysOfTheAudioSectionOnly) {
    // In the third case SampleRate sits under [video] and NumChannels under [other], so 22050 and
    // 1 stay at their defaults.
    struct { const char* text; uint16_t rate, channels, bits; } cases[] = {
        {"[audio]\nSampleRate=11025\n", 11025, 1, 8},
        {"[Audio]\nsamplerate=44100\nNumChannels=2\nBitsPerSample=16\n", 44100, 2, 16},
        {"[video]\nSampleRate=8000\n[audio]\nBitsPerSample=8\n[other]\nNumChannels=2\n", 22050, 1, 8},
        {"; nothing here\n", 22050, 1, 8},
    };
    for (auto& c : cases) {
        // The temporary stream truncates the last case's file and closes at the end of this
        // statement, so the text is on disk before it is read.
        std::ofstream(dirPath / "VCR.ini") << c.text;
        uint16_t rate = 0, channels = 0, bits = 0;
        EXPECT_EQ(GetAudioSettings(program.c_str(), &rate, &channels, &bits), 1);
        EXPECT_EQ(rate, c.rate) << c.text;
        EXPECT_EQ(channels, c.channels) << c.text;
        EXPECT_EQ(bits, c.bits) << c.text;
    }
}

// At namespace scope because the driver's lambda captures nothing and can only record into a
// global.
std::vector<std::pair<uint16_t, uint16_t>> volumeCalls;
const ZVMixerDriver kRecordingMixer = {
    nullptr, [](uint16_t level, uint16_t channel) { volumeCalls.push_back({level, channel}); }, nullptr};

// The level is volume * 100 / 255 rounded down: 254 gives 99.6, so 99, and 2 gives 0.78, so 0.
// Each call must set channel 4, then channel 5.
TEST_F(AudioSettings, VolumeScaleMapsOntoMixerLevels) {
    pZVMixerDriver = &kRecordingMixer;
    struct { uint16_t volume, level; } cases[] = {{255, 100}, {254, 99}, {0, 0}, {128, 50}, {3, 1}, {2, 0}};
    for (auto& c : cases) {
        volumeCalls.clear();
        SetAudioVolume(c.volume);
        EXPECT_EQ(volumeCalls, (std::vector<std::pair<uint16_t, uint16_t>>{{c.level, 4}, {c.level, 5}})) << c.volume;
        EXPECT_EQ(GetAudioVolume(), 0);   // the mixer interface reads 0
    }
    pZVMixerDriver = nullptr;
}

TEST_F(AudioSettings, NoCardStopsStartUpWithItsMessage) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(InitAudioPlay(4096), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\aUnable to detect audio hardware.\n");
    // Reading the captured text ended the first capture, so recording needs its own; it fails with
    // 1 and prints nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(InitAudioRecord(22050, 1, 8), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Nothing was set up: no buffer, no handler.
    EXPECT_TRUE(DMABuffPtr.isNull());
    EXPECT_TRUE(OldIRQRoutine.isNull());
}

} // namespace
