// Global memory, the local heap, selectors over the emulated PC's memory (the capture card's
// window among it), the pointer checks and hmemcpy, with the results bad arguments get.
#include <cstring>
#include <vector>

#include "pc/pc.h"
#include "tests/pc/capture_protocol.h"
#include "tests/win16/fixture.h"
#include "win16/kernel.h"

using win16_test::Win16Test;

namespace {

using Win16Memory = Win16Test;

TEST_F(Win16Memory, GlobalBlocksCountLocksAndPageLocks) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, 160 * 120 * 2 * 4);
    ASSERT_NE(h, 0);
    EXPECT_EQ(GlobalSize(h), 153600u);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 153600, 0), 153600);
    p[153599] = 7;   // past 64 KiB: one flat block
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2);
    EXPECT_TRUE(GlobalUnlock(h));
    EXPECT_FALSE(GlobalUnlock(h));
    // Below zero the count stays at 0.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalHandle(p + 100000), h);
    EXPECT_EQ(GlobalHandle(p + 153600), 0);

    EXPECT_EQ(GlobalPageLock(h), 1);
    EXPECT_EQ(GlobalPageLock(h), 2);
    EXPECT_EQ(GlobalPageUnlock(h), 1);
    EXPECT_EQ(GlobalPageUnlock(h), 0);
    EXPECT_EQ(GlobalPageUnlock(h), 0);
    EXPECT_EQ(Win16GlobalPageLockCount(h), 0);

    EXPECT_EQ(GlobalFree(h), 0);
    // A freed handle is a bad handle.
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalPageLock(h), 0);
    EXPECT_EQ(GlobalPageUnlock(h), 0);
    EXPECT_EQ(GlobalHandle(p), 0);
}

TEST_F(Win16Memory, GlobalAllocationsThatCannotBeGetZero) {
    EXPECT_EQ(GlobalAlloc(GHND, 0), 0);
    EXPECT_EQ(GlobalAlloc(GHND, 17u << 20), 0);
    for (HGLOBAL bad : {0, 1, 0x2007, 0xFFFF}) {
        EXPECT_EQ(GlobalLock(bad), nullptr) << bad;
        EXPECT_EQ(GlobalReAlloc(bad, 10, 0), 0) << bad;
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 100);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    p[99] = 5;
    // A locked block grows only when the caller lets it move.
    EXPECT_EQ(GlobalReAlloc(h, 100000, 0), 0);
    EXPECT_EQ(GlobalReAlloc(h, 100000, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    auto* q = static_cast<uint8_t*>(GlobalLock(h));
    EXPECT_EQ(q[99], 5);
    EXPECT_EQ(q[99999], 0);
    GlobalFree(h);
}

TEST_F(Win16Memory, TheLocalHeapHoldsOneDataSegment) {
    HLOCAL h = LocalAlloc(LPTR, 8);
    ASSERT_NE(h, 0);
    auto* p = static_cast<uint32_t*>(LocalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | p[1], 0u);
    EXPECT_EQ(LocalHandle(p), h);
    EXPECT_EQ(LocalSize(h), 8);
    std::vector<HLOCAL> blocks;
    for (HLOCAL b; (b = LocalAlloc(LMEM_FIXED, 4096)) != 0;) blocks.push_back(b);
    EXPECT_EQ(blocks.size(), 15u);
    EXPECT_EQ(LocalFree(blocks.back()), 0);
    EXPECT_NE(LocalAlloc(LMEM_FIXED, 4096), 0);
    EXPECT_EQ(LocalFree(h), 0);
    EXPECT_EQ(LocalFree(h), h);
    EXPECT_EQ(LocalLock(h), nullptr);
    EXPECT_EQ(LocalAlloc(LPTR, 0), 0);
    EXPECT_EQ(LocalHandle(nullptr), 0);
}

TEST_F(Win16Memory, SelectorsAddressTheMachinesMemoryWithinTheirLimit) {
    UINT sel = AllocSelector(0);
    ASSERT_NE(sel, 0);
    EXPECT_EQ(SetSelectorBase(sel, 0x20000), sel);
    EXPECT_EQ(SetSelectorLimit(sel, 0x0FFF), 0);
    EXPECT_EQ(GetSelectorBase(sel), 0x20000u);
    EXPECT_EQ(GetSelectorLimit(sel), 0x0FFFu);
    EXPECT_EQ(SELECTOROF(MAKELP(sel, 0x12)), sel);
    EXPECT_EQ(OFFSETOF(MAKELP(sel, 0x12)), 0x12);

    // Writes and reads reach the machine's memory where the DOS program sees it.
    const char text[] = "through a selector";
    hmemcpy(MAKELP(sel, 0x100), text, sizeof text);
    char seen[sizeof text];
    pc::readFar(pc::FarPtr(0x2010, 0), seen, sizeof seen);
    EXPECT_STREQ(seen, text);
    pc::poke16(pc::FarPtr(0x2000, 0xFFE), 0xBEEF);
    uint16_t word = 0;
    hmemcpy(&word, MAKELP(sel, 0xFFE), 2);
    EXPECT_EQ(word, 0xBEEF);

    // A copy of a selector has its base and limit.
    UINT copy = AllocSelector(sel);
    EXPECT_EQ(GetSelectorBase(copy), 0x20000u);
    EXPECT_EQ(GetSelectorLimit(copy), 0x0FFFu);
    EXPECT_EQ(FreeSelector(copy), 0);
    EXPECT_EQ(FreeSelector(copy), copy);
    EXPECT_EQ(GetSelectorBase(copy), 0u);

    // Nothing reaches past the limit or outside the machine: a protection fault, nothing copied.
    word = 0x1111;
    hmemcpy(&word, MAKELP(sel, 0xFFF), 2);
    EXPECT_EQ(word, 0x1111);
    hmemcpy(MAKELP(sel, 0x1000), text, 1);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0x2100, 0)), 0);
    EXPECT_EQ(win16::protectionFaults().size(), 2u);
    EXPECT_EQ(SetSelectorBase(sel, 0x110000), 0);
    EXPECT_EQ(GetSelectorBase(sel), 0x20000u);
    EXPECT_EQ(SetSelectorBase(sel, 0x10FFF0), sel);
    SetSelectorLimit(sel, 0xFFFF);
    EXPECT_FALSE(IsBadHugeReadPtr(MAKELP(sel, 0), 16));
    EXPECT_TRUE(IsBadHugeReadPtr(MAKELP(sel, 0), 17));
    hmemcpy(&word, MAKELP(sel, 15), 2);
    EXPECT_EQ(word, 0x1111);
    EXPECT_EQ(win16::protectionFaults().size(), 3u);
}

TEST_F(Win16Memory, BadSelectorsGetWindowsFailureResults) {
    for (UINT bad : {0x0007, 0x1234, 0x2007, 0xFFFF}) {
        EXPECT_EQ(AllocSelector(bad), 0) << bad;
        EXPECT_EQ(SetSelectorBase(bad, 0x1000), 0) << bad;
        EXPECT_EQ(SetSelectorLimit(bad, 0xFFF), bad) << bad;
        EXPECT_EQ(GetSelectorBase(bad), 0u) << bad;
        EXPECT_EQ(FreeSelector(bad), bad) << bad;
        EXPECT_TRUE(IsBadHugeReadPtr(MAKELP(bad, 0), 1)) << bad;
    }
    EXPECT_TRUE(IsBadHugeReadPtr(MAKELP(0, 0), 1));
    EXPECT_NE(AllocSelector(0), 0);
    // The instance handle of a module stands for its data segment.
    HINSTANCE lib = LoadLibrary(NODRIVER);
    UINT sel = AllocSelector(lib);
    EXPECT_NE(sel, 0);
    EXPECT_EQ(GetSelectorLimit(sel), 0u);
    FreeLibrary(lib);
}

TEST_F(Win16Memory, IsBadHugeReadPtrOverMappedAndUnmappedRanges) {
    UINT sel = AllocSelector(0);
    SetSelectorBase(sel, 0xC8000);
    SetSelectorLimit(sel, 0x0FFF);
    struct Case {
        UINT off;
        DWORD cb;
        BOOL bad;
    } cases[] = {{0, 4096, FALSE}, {0, 4097, TRUE}, {0x800, 2048, FALSE}, {0x800, 2049, TRUE},
                 {0xFFF, 1, FALSE}, {0x1000, 1, TRUE}, {0, 0, FALSE},      {0xFFFF, 2, TRUE}};
    for (auto& c : cases) {
        EXPECT_EQ(IsBadHugeReadPtr(MAKELP(sel, c.off), c.cb), c.bad) << c.off << " " << c.cb;
        EXPECT_EQ(IsBadReadPtr(MAKELP(sel, c.off), UINT(c.cb)), c.bad) << c.off << " " << c.cb;
    }
    FreeSelector(sel);
    EXPECT_TRUE(IsBadHugeReadPtr(MAKELP(sel, 0), 1));
    // Host memory: null is bad; our blocks only as far as they go; the caller's own is good.
    EXPECT_TRUE(IsBadHugeReadPtr(nullptr, 1));
    HGLOBAL h = GlobalAlloc(GHND, 1000);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    EXPECT_FALSE(IsBadHugeReadPtr(p, 1000));
    EXPECT_FALSE(IsBadHugeWritePtr(p + 500, 500));
    EXPECT_TRUE(IsBadHugeReadPtr(p + 500, 501));
    int local = 0;
    EXPECT_FALSE(IsBadReadPtr(&local, sizeof local));
    GlobalFree(h);
}

int handled = 0;
void countingIsr() {
    ++handled;
    outp(0x20, 0x20);
}

TEST_F(Win16Memory, PortsInterruptsAndDosCallsReachTheMachine) {
    // DOS functions 35h and 25h on the machine's vector table.
    DOSREGS r{};
    r.ax = 0x3560;
    DOS3Call(&r);
    EXPECT_EQ(r.cflag, 0);
    EXPECT_EQ((DWORD(r.es) << 16 | r.bx), pc::getvect(0x60).dword());
    DWORD isr = GetInterruptAddress(countingIsr);
    EXPECT_EQ(isr, GetInterruptAddress(countingIsr));
    r = DOSREGS{};
    r.ax = 0x2508;   // the timer's vector (interrupt line 0)
    r.ds = HIWORD(isr);
    r.dx = LOWORD(isr);
    DOS3Call(&r);
    EXPECT_EQ(pc::getvect(0x08).dword(), isr);
    // The handler runs at interrupt points while interrupts are enabled, not while disabled.
    DisableInterrupts();
    EXPECT_FALSE(InterruptsEnabled());
    for (int i = 0; i < 200'000; ++i) Yield();
    EXPECT_EQ(handled, 0);
    EnableInterrupts();
    for (int i = 0; i < 200'000 && handled == 0; ++i) Yield();
    EXPECT_GT(handled, 0);
    // Ports: the interrupt controller's mask register reads back what was written.
    outp(0xA1, 0x5A);
    EXPECT_EQ(inp(0xA1), 0x5A);
}

// The card serves a red picture.
class Win16CardWindow : public Win16Test {
protected:
    std::string machineOptions() const override {
        return "clock=fast adapter=none capture=250,10,C800 capture.source=png:" + pictures;
    }
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "win16pngXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        pictures = tmpl;
        capture_test::writePng(pictures + "/0.png", 640, 480, [](int, int, uint8_t* rgb) {
            rgb[0] = 255;
            rgb[1] = rgb[2] = 0;
        });
        Win16Test::SetUp();
    }
    void TearDown() override {
        Win16Test::TearDown();
        std::filesystem::remove_all(pictures);
    }
    std::string pictures;
};

TEST_F(Win16CardWindow, ASelectorOverTheWindowReadsWhatTheCardServes) {
    using namespace capture_test;
    ASSERT_EQ(probe() & 0xF0, 0x10);
    writeReg(0x10, 0x02);   // capture, 160-pixel lines by default
    waitFor([] { return !(pc::inp(kPort) & 0x40); }, 200'000'000);

    UINT sel = AllocSelector(0);
    SetSelectorBase(sel, 0xC800 * 16);
    SetSelectorLimit(sel, 0x0FFF);
    ASSERT_FALSE(IsBadHugeReadPtr(MAKELP(sel, 0), 4096));
    for (uint16_t line = 0; line < 3; ++line) {
        // The scan-line protocol through the selector: a word to offset 0 starts a line.
        ASSERT_TRUE(pollWhile(0x40, true, 65536));
        uint16_t start = pc::inp(kPort), head[2] = {0xFFFF, 0xFFFF};
        hmemcpy(MAKELP(sel, 0), &start, 2);
        hmemcpy(head, MAKELP(sel, 0), 4);
        EXPECT_EQ(head[0], line);
        std::vector<uint16_t> pixels(160, 0);
        hmemcpy(pixels.data(), MAKELP(sel, 4), 320);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), uint16_t(0x7C00)), 160) << "line " << line;
        // The same bytes the DOS program reads through the window.
        std::vector<uint8_t> bySelector(4096), byDos(4096);
        hmemcpy(bySelector.data(), MAKELP(sel, 0), 4096);
        pc::readFar(kWindow, byDos.data(), 4096);
        EXPECT_EQ(bySelector, byDos);
    }
    EXPECT_TRUE(win16::protectionFaults().empty());
}

} // namespace
