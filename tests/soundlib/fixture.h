// A fresh machine and the sound card library back at its program-start state.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
