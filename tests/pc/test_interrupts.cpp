// Interrupt delivery: the flag, the controllers' masks and EOI rules, nesting, the vector table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"

namespace {

std::vector<std::string> trace;

void isrLine3() {
    trace.push_back("irq3");
    pc::outp(0x20, 0x20);
}
void isrLine3NoEoi() { trace.push_back("irq3-no-eoi"); }
void isrLine4() {
    trace.push_back("irq4");
    pc::outp(0x20, 0x20);
}
void isrLine10() {
    trace.push_back("irq10");
    pc::outp(0xA0, 0x20);
    pc::outp(0x20, 0x20);
}
void isrLine10SlaveEoiOnly() {
    trace.push_back("irq10-slave-eoi");
    pc::outp(0xA0, 0x20);
}

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        m = &pc::boot("clock=fast");
        trace.clear();
        // Unmask lines 3, 4 and 10.
        pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x18));
        pc::outp(0xA1, uint8_t(pc::inp(0xA1) & ~0x04));
    }
    void TearDown() override { pc::powerOff(); }
    pc::Machine* m = nullptr;
};

TEST_F(Interrupts, HeldWhileFlagClearThenDeliveredAtFirstPointAfterEnable) {
    pc::setvect(0x0B, pc::isrAddress(isrLine3));
    pc::disable();
    m->pic.raise(3);
    pc::inp(0x3FF);
    pc::inp(0x3FF);
    EXPECT_TRUE(trace.empty());
    pc::enable();
    EXPECT_EQ(trace, std::vector<std::string>{"irq3"});
    EXPECT_TRUE(pc::interruptsEnabled());
}

TEST_F(Interrupts, FlagIsClearInsideHandlerAndRestoredAfter) {
    static bool flagInside = true;
    pc::setvect(0x0B, pc::isrAddress([] {
        flagInside = pc::interruptsEnabled();
        pc::outp(0x20, 0x20);
    }));
    m->pic.raise(3);
    pc::inp(0x3FF);
    EXPECT_FALSE(flagInside);
    EXPECT_TRUE(pc::interruptsEnabled());
}

TEST_F(Interrupts, MaskedLineIsHeldUntilUnmasked) {
    pc::setvect(0x0B, pc::isrAddress(isrLine3));
    pc::outp(0x21, uint8_t(pc::inp(0x21) | 0x08));
    m->pic.raise(3);
    pc::inp(0x3FF);
    EXPECT_TRUE(trace.empty());
    pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x08));   // delivered at the next point
    pc::inp(0x3FF);
    EXPECT_EQ(trace, std::vector<std::string>{"irq3"});
}

TEST_F(Interrupts, WithoutEoiLowerPriorityLinesWaitButHigherOnesDoNot) {
    pc::setvect(0x0B, pc::isrAddress(isrLine3NoEoi));
    pc::setvect(0x0C, pc::isrAddress(isrLine4));
    m->pic.raise(3);
    pc::inp(0x3FF);
    m->pic.raise(4);   // line 4 has lower priority than line 3, which is still in service
    pc::inp(0x3FF);
    EXPECT_EQ(trace, std::vector<std::string>{"irq3-no-eoi"});
    m->pic.raise(0);   // the timer (line 0) is higher: the BIOS handler runs and ends it
    pc::inp(0x3FF);
    EXPECT_EQ(m->mem.read32(0x46C), 1u);
    pc::outp(0x20, 0x20);   // EOI for line 3 lets line 4 through at the next point
    pc::inp(0x3FF);
    EXPECT_EQ(trace, (std::vector<std::string>{"irq3-no-eoi", "irq4"}));
}

TEST_F(Interrupts, SlaveLineNeedsEoiOnBothControllers) {
    pc::setvect(0x72, pc::isrAddress(isrLine10SlaveEoiOnly));
    pc::setvect(0x0B, pc::isrAddress(isrLine3));
    m->pic.raise(10);
    pc::inp(0x3FF);
    EXPECT_EQ(trace, std::vector<std::string>{"irq10-slave-eoi"});
    // The master still has line 2 in service: line 3 (lower priority) waits ...
    m->pic.raise(3);
    pc::inp(0x3FF);
    EXPECT_EQ(trace.size(), 1u);
    // ... until the master gets its EOI.
    pc::outp(0x20, 0x20);
    pc::inp(0x3FF);
    EXPECT_EQ(trace, (std::vector<std::string>{"irq10-slave-eoi", "irq3"}));

    // With both EOIs, the slave line is delivered again on its vector 72h.
    pc::setvect(0x72, pc::isrAddress(isrLine10));
    m->pic.raise(10);
    pc::inp(0x3FF);
    m->pic.raise(10);
    pc::inp(0x3FF);
    EXPECT_EQ(trace.back(), "irq10");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "irq10"), 2);
    EXPECT_EQ(m->pic.master.isr, 0);
    EXPECT_EQ(m->pic.slave.isr, 0);
}

TEST_F(Interrupts, HandlerThatEnablesInterruptsIsInterruptedBySecondLine) {
    static pc::Machine* mm;
    mm = m;
    pc::setvect(0x0C, pc::isrAddress(isrLine4));
    pc::setvect(0x0B, pc::isrAddress([] {
        trace.push_back("irq3-start");
        pc::outp(0x20, 0x20);   // EOI first, then let others in
        mm->pic.raise(4);
        pc::enable();           // line 4 is delivered here, inside this handler
        trace.push_back("irq3-end");
    }));
    m->pic.raise(3);
    pc::inp(0x3FF);
    EXPECT_EQ(trace, (std::vector<std::string>{"irq3-start", "irq4", "irq3-end"}));
}

TEST_F(Interrupts, SavedVectorIsChainedToAndPutBack) {
    static pc::FarPtr saved;
    pc::setvect(0x0B, pc::isrAddress(isrLine3));
    saved = pc::getvect(0x0B);
    pc::setvect(0x0B, pc::isrAddress([] {
        trace.push_back("hook");
        pc::chainInterrupt(saved);
    }));
    m->pic.raise(3);
    pc::inp(0x3FF);
    EXPECT_EQ(trace, (std::vector<std::string>{"hook", "irq3"}));
    pc::setvect(0x0B, saved);
    EXPECT_EQ(pc::getvect(0x0B), saved);
    m->pic.raise(3);
    pc::inp(0x3FF);
    EXPECT_EQ(trace, (std::vector<std::string>{"hook", "irq3", "irq3"}));
}

TEST_F(Interrupts, WritingVectorTableDirectlyEqualsDosSetVector) {
    pc::FarPtr handler = pc::isrAddress(isrLine4);
    // Write 0000:(0Bh*4) as a program that pokes the table does.
    pc::disable();
    pc::poke16(pc::FarPtr(0, 0x0B * 4), handler.off);
    pc::poke16(pc::FarPtr(0, 0x0B * 4 + 2), handler.seg);
    pc::enable();
    EXPECT_EQ(pc::getvect(0x0B), handler);
    m->pic.raise(3);
    pc::inp(0x3FF);
    EXPECT_EQ(trace, std::vector<std::string>{"irq4"});
    // And DOS 25h writes the same four bytes.
    pc::setvect(0x0B, pc::isrAddress(isrLine3));
    EXPECT_EQ(pc::peek32(pc::FarPtr(0, 0x0B * 4)), pc::isrAddress(isrLine3).dword());
}

TEST_F(Interrupts, HandlerAddressesAreStableFarPointersInReservedSegment) {
    pc::FarPtr a = pc::isrAddress(isrLine3), b = pc::isrAddress(isrLine4);
    EXPECT_EQ(a.seg, pc::Machine::kHostSegment);
    EXPECT_NE(a, b);
    EXPECT_EQ(pc::isrAddress(isrLine3), a);
    // The BIOS's own timer handler lives at F000h.
    EXPECT_EQ(pc::getvect(0x08).seg, pc::Machine::kBiosSegment);
}

TEST_F(Interrupts, UnclaimedPortReadsFF) {
    EXPECT_EQ(pc::inp(0x3FF), 0xFF);
    EXPECT_EQ(pc::inpw(0x2F0), 0xFFFF);
}

TEST_F(Interrupts, ReadingIsrThroughOcw3) {
    pc::setvect(0x0B, pc::isrAddress(isrLine3NoEoi));
    m->pic.raise(3);
    pc::inp(0x3FF);
    pc::outp(0x20, 0x0B);   // OCW3: read ISR
    EXPECT_EQ(pc::inp(0x20), 0x08);
    pc::outp(0x20, 0x0A);   // OCW3: read IRR
    EXPECT_EQ(pc::inp(0x20) & 0x08, 0);
}

} // namespace
