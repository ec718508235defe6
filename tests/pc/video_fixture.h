// Shared helpers of the video adapter tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/video/adapter.h"

namespace videotest {

// The caller's options join the fixed clock and display settings in one space-separated string.
inline pc::VideoAdapter& bootVideo(const std::string& options) {
    pc::Machine& m = pc::boot("clock=fast display=none " + options);
    pc::VideoAdapter* v = m.find<pc::VideoAdapter>();
    if (!v) ADD_FAILURE() << "no video adapter for '" << options << "'";
    return *v;
}

// Registers left out go in as zero, and results are read from the returned Regs.
inline pc::Regs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0,
                      uint16_t di = 0) {
    pc::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.es = es;
    r.di = di;
    pc::int86(0x10, r);
    return r;
}

// The index must go out first: it selects the register that the data port one above reaches, e.g.
// 0x3D4 then 0x3D5.
inline void setReg(uint16_t port, uint8_t index, uint8_t value) {
    pc::outp(port, index);
    pc::outp(uint16_t(port + 1), value);
}

// Selects the register as setReg does, so index stays selected afterwards.
inline uint8_t readReg(uint16_t port, uint8_t index) {
    pc::outp(port, index);
    return pc::inp(uint16_t(port + 1));
}

// A scratch buffer in conventional memory for information blocks.
constexpr uint16_t kScratchSeg = 0x7000;

} // namespace videotest
