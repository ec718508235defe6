// A fresh machine and the sound card library back at its program-start state.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <cmath>

#include "pc/host/audio.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "soundlib/pcmioa.h"
#include "soundlib/soundlib.h"

inline void resetSoundLibrary() {
    ZVHWBaseIOAddr = 0x220;
    TheIRQChannel = 7;
    TheDMAChannel = 1;
    _qmxversion[0] = _qmxversion[1] = 0xFFFF;
    _probecache = 0;
    TheSampleRate = 11025;
    _samplerate = 166;
    _chipsamplerate = 0xFFFF;
    StereoMono = 0xFF;
    CompressionType = 0;
    DMAAutoInit = 0xFF;
    LinearPtr = 0;
    SegmentedPtr = {};
    DMABuffLength = QMXBuffLength = 0;
    DMABuffDivides = 0;
    OurDMAPageReg = 0x83;
    OurDMAddress = 0x02;
    OurDMACount = 0x03;
    TheIRQMask = 0x80;
    OldIRQRoutine = {};
    UserRoutine = nullptr;
    StatusWord = 0;
    _intreentry = 0xFF;
    DMABuffPtr = StartOfDMABuffer = HeadOfBuffers = __NextPtr = {};
    MaxBuffCount = BufferSize = DMAUnitSize = 0;
    BufferDataCount = 0;
    DMARunning = 0;
    __queuein = __queueout = __queueincnt = 0;
    __queuedata = _file_data_length = 0;
    __callersroutine = nullptr;
    __synccallback = nullptr;
    __pcmdatasize = 8;
    _inputlostbytes = 0;
    pZVMixerDriver = nullptr;
}

class SoundTest : public ::testing::Test {
protected:
    void boot(const std::string& options) {
        m = &pc::boot(options);
        resetSoundLibrary();
    }
    void SetUp() override { ::unsetenv("BLASTER"); }
    void TearDown() override {
        if (pc::hasMachine()) pc::powerOff();
        ::unsetenv("BLASTER");
    }
    pc::Machine* m = nullptr;
};

#include <cstdio>
#include <vector>

// Lets virtual time pass at interrupt points until done() holds; false when it never did
// within limit points (1 us each on the fast clock).
template <class F> bool runUntil(F done, uint64_t limit = 30'000'000) {
    for (uint64_t i = 0; i < limit; ++i) {
        if (done()) return true;
        pc::inp(0x3FF);
    }
    return done();
}

// The samples of a WAV file as ffmpeg decodes them (8-bit unsigned), and its rate.
inline std::vector<uint8_t> decodeWav(const std::string& path, int* rate = nullptr) {
    std::vector<uint8_t> out;
    std::string cmd = "ffmpeg -v error -i '" + path + "' -f u8 -acodec pcm_u8 -";
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
        ::pclose(p);
    }
    if (rate) {
        *rate = 0;
        std::string probe = "ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 '" + path + "'";
        if (std::FILE* p = ::popen(probe.c_str(), "r")) {
            if (std::fscanf(p, "%d", rate) != 1) *rate = 0;
            ::pclose(p);
        }
    }
    return out;
}

// A temporary file name for this test process.
inline std::string tempFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("vcr_" + std::to_string(::getpid()) + "_" + name)).string();
}

// The tone input is a 1000 Hz sine; a recording holds it without a break when the samples
// follow one another at the card's rate.
inline void expectContinuousTone(const std::vector<uint8_t>& rec, double rate) {
    ASSERT_GT(rec.size(), 200u);
    double periodNs = 1e9 / rate;
    uint64_t best = 0;
    int bestErr = 1 << 30;
    for (uint64_t t0 = 0; t0 < 1'000'000; t0 += 500) {
        int err = 0;
        for (size_t k = 0; k < 200; ++k)
            err += std::abs(int(rec[k]) - int(pc::toneSample(t0 + uint64_t(std::llround(k * periodNs)))));
        if (err < bestErr) bestErr = err, best = t0;
    }
    size_t bad = 0;
    for (size_t k = 0; k < rec.size(); ++k)
        if (std::abs(int(rec[k]) - int(pc::toneSample(best + uint64_t(std::llround(k * periodNs))))) > 3) ++bad;
    EXPECT_EQ(bad, 0u);
}
