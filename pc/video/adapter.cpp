// The adapter's registers, its memory window, its timing (retrace and refresh) and its
// installation. The BIOS is in bios.cpp, the picture in render.cpp.
#include "pc/video/adapter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pc/display.h"
#include "pc/host/window.h"

namespace pc {
namespace {

// Windows A and B of each layout.
constexpr VesaWindow kWindows[4][2] = {
    {{7, 0xA000, 64}, {0, 0, 0}},            // 64rw
    {{3, 0xA000, 64}, {5, 0xA000, 64}},      // 64r64w: A reads, B writes
    {{7, 0xA000, 32}, {7, 0xA800, 32}},      // 32x2
    {{7, 0xA000, 32}, {7, 0xB000, 32}},      // odd: B lies apart from A
};

// pixelClock() scales this reference for the Cirrus adapter: numerator 0x5B is 91, denominator
// byte 0x2F holds 23 in bits 1-5 with bit 0 set for a further halving, so 14.31818 MHz * 91 / 46
// gives about 28.325 MHz.
constexpr double kCrystalHz = 14318180.0;

} // namespace

// The layout is used directly as a row number, so the order of the WindowLayout values must match
// the rows of kWindows. Neither index is checked: w must be 0 or 1.
const VesaWindow& vesaWindow(WindowLayout layout, int w) { return kWindows[int(layout)][w]; }

// written_ gets one bit per 256-byte block, rounded up to whole 64-bit words: 1024 KiB makes 4096
// blocks, so 64 words. Its size is computed from vram, which works because vram is declared, and
// so constructed, before it.
VideoAdapter::VideoAdapter(Machine& m, AdapterKind kind, uint32_t vramKiB, WindowLayout layout,
                           std::vector<VesaMode> modes)
    : vram(size_t(vramKiB) * 1024, 0), m_(m), kind_(kind), layout_(layout), modes_(std::move(modes)),
      written_(((vram.size() >> kWrittenShift) + 63) / 64, 0) {
    // Power-on clocks of the Cirrus Logic synthesiser: 25.18, 28.32, 41.16 and 36.08 MHz.
    constexpr uint8_t kNum[4] = {0x4A, 0x5B, 0x45, 0x7E}, kDen[4] = {0x2B, 0x2F, 0x30, 0x33};
    for (int c = 0; c < 4; ++c) {
        seq[0x0B + c] = kNum[c];
        seq[0x1B + c] = kDen[c];
    }
    buildRom();
    // 0x1B ports from 3C0h reach up to and including 3DAh, input status 1.
    m_.ports.claim(0x3C0, 0x1B, this);
    // The whole 128 KiB from A0000h to BFFFFh is claimed once. Which part answers changes with the
    // mode and is settled on access by decode(), so a mode set need not map anything again.
    m_.mem.map(0xA0000, 0x20000, this);
    m_.mem.map(0xC0000, kRomSize, &rom_);
    m_.installBiosService(0x10, [this](Regs& r) { videoBios(r); });
    // The window function a program may call directly instead of going through INT 10h. It works
    // on a copy with AX set to the VBE window call and hands back only DX, so the caller's other
    // registers stay as they were.
    m_.defineRoutine(FarPtr(kRomSegment, kWindowFunctionOffset), [this](Regs& r) {
        Regs copy = r;
        copy.ax = 0x4F05;
        vbe(copy);
        r.dx = copy.dx;
    });
    setBiosMode(0x03, false);
    // Cleared after the power-on mode set, so that pictures go to the presenters only once a
    // program has written to a port or to video memory.
    touched_ = false;
    refresh_.setQuiet(true);
    // The first refresh has to be armed here; after that each refresh() arms the next. It follows
    // the mode set because the period is computed from the CRTC registers.
    m_.sched.arm(refresh_, m_.sched.now() + framePeriodNs());
}

// The scheduler, the ports and the memory map all hold pointers to this object or its ROM, so each
// must let go before the members are destroyed. The watch goes first because its callback calls
// hostEvents() on this adapter.
VideoAdapter::~VideoAdapter() {
    if (m_.sched.watched() >= 0) m_.sched.watch(-1, nullptr);   // the window goes with us
    m_.ports.release(this);
    m_.mem.unmap(this);
    m_.mem.unmap(&rom_);
}

// ---- ports ----------------------------------------------------------------------------------

uint8_t VideoAdapter::in8(uint16_t port) {
    // The count that opens the hidden DAC register is of reads in a row, so an access to any other
    // port of the adapter starts it again.
    if (port != 0x3C6) pixelMaskReads = 0;
    bool cirrus = kind_ == AdapterKind::Cirrus;
    switch (port) {
    case 0x3C0: return attrIndex;
    case 0x3C1: return (attrIndex & 0x1F) < attr.size() ? attr[attrIndex & 0x1F] : 0;
    case 0x3C2: return 0x10;   // input status 0: switch sense
    case 0x3C3: return 0x01;   // video subsystem enabled
    case 0x3C4: return seqIndex;
    case 0x3C5:
        if (seqIndex < 5 || (cirrus && seqIndex < seq.size())) return seq[seqIndex];
        return 0xFF;
    case 0x3C6:
        // Cirrus: the fifth read in a row shows the hidden DAC register.
        if (cirrus && pixelMaskReads >= 4) {
            // Showing the hidden register ends the run: four more reads of 3C6h are needed before
            // it shows again.
            pixelMaskReads = 0;
            return hiddenDac;
        }
        ++pixelMaskReads;
        return pixelMask;
    case 0x3C7: return dacReading ? 0x03 : 0x00;
    case 0x3C8: return dacWriteIndex;
    case 0x3C9: {
        // The component counter is shared by reads and writes, and 3C7h and 3C8h both set it to
        // zero. After blue the index moves on, and being 8 bits wide it wraps from 255 to 0, so
        // the subscript stays within 0 to 767.
        uint8_t v = dac[size_t(dacReadIndex) * 3 + dacComponent];
        if (++dacComponent == 3) {
            dacComponent = 0;
            ++dacReadIndex;
        }
        return v;
    }
    case 0x3CA: return 0x00;   // feature control
    case 0x3CC: return misc;
    case 0x3CE: return gcIndex;
    case 0x3CF:
        if (gcIndex < 9) return gc[gcIndex];
        if (cirrus && gcIndex == 0x09) return uint8_t(windowPos[0]);
        if (cirrus && gcIndex == 0x0A) return uint8_t(windowPos[1]);
        if (cirrus && gcIndex < gc.size()) return gc[gcIndex];
        return 0xFF;
    case 0x3D4: return crtcIndex;
    case 0x3D5:
        if (crtcIndex < 0x19 || (cirrus && crtcIndex < crtc.size())) return crtc[crtcIndex];
        return 0xFF;
    case 0x3DA: return inputStatus1();
    default: return 0xFF;
    }
}

void VideoAdapter::out8(uint16_t port, uint8_t value) {
    // Every port write counts as use of the adapter and as a possible change of the picture, even
    // one that only sets an index. touch() also takes back the slack of an idle refresh, so the
    // change is shown on time.
    touch();
    dirty_ = true;
    bool cirrus = kind_ == AdapterKind::Cirrus;
    if (port != 0x3C6) pixelMaskReads = 0;
    switch (port) {
    case 0x3C0:
        // 3C0h takes index and data in turn. A program that does not know which is due reads 3DAh
        // first, where inputStatus1() resets the flip-flop to index. Bit 5 is kept with the index
        // because it connects the palette.
        if (!attrData) {
            attrIndex = value & 0x3F;
        } else {
            uint8_t i = attrIndex & 0x1F;
            // The palette registers take writes only while the palette is disconnected.
            if (i < attr.size() && !(i < 0x10 && (attrIndex & 0x20))) attr[i] = value;
        }
        attrData = !attrData;
        break;
    case 0x3C2: misc = value; break;
    case 0x3C4: seqIndex = value & 0x1F; break;
    case 0x3C5:
        if (seqIndex < 5 || (cirrus && seqIndex < seq.size())) seq[seqIndex] = value;
        break;
    case 0x3C6:
        // The same four reads that expose the hidden register direct the next write to it. The
        // count is then cleared, so a second write goes to the pixel mask.
        if (cirrus && pixelMaskReads >= 4)
            hiddenDac = value;
        else
            pixelMask = value;
        pixelMaskReads = 0;
        break;
    case 0x3C7:
        dacReadIndex = value;
        dacComponent = 0;
        dacReading = true;
        break;
    case 0x3C8:
        dacWriteIndex = value;
        dacComponent = 0;
        dacReading = false;
        break;
    case 0x3C9:
        dac[size_t(dacWriteIndex) * 3 + dacComponent] = value & 0x3F;
        if (++dacComponent == 3) {
            dacComponent = 0;
            ++dacWriteIndex;
        }
        break;
    case 0x3CE: gcIndex = value & 0x1F; break;
    case 0x3CF:
        // GR9 and GR0Ah are kept in windowPos rather than in gc, so that they and decode() share
        // one position. A write here replaces the whole 16-bit position, leaving its high byte
        // zero.
        if (gcIndex < 9)
            gc[gcIndex] = value;
        else if (cirrus && gcIndex == 0x09)
            windowPos[0] = value;
        else if (cirrus && gcIndex == 0x0A)
            windowPos[1] = value;
        else if (cirrus && gcIndex < gc.size())
            gc[gcIndex] = value;
        break;
    case 0x3D4: crtcIndex = value & 0x3F; break;
    case 0x3D5:
        if (crtcIndex >= 0x19 && !(cirrus && crtcIndex < crtc.size())) break;
        if (crtcIndex <= 7 && (crtc[0x11] & 0x80)) {
            // Write protection of the horizontal and vertical timing: only the line compare
            // bit of the overflow register stays writable.
            if (crtcIndex == 7) crtc[7] = uint8_t((crtc[7] & ~0x10) | (value & 0x10));
            break;
        }
        crtc[crtcIndex] = value;
        break;
    default: break;
    }
}

// ---- timing ---------------------------------------------------------------------------------

double VideoAdapter::pixelClock(AdapterKind kind, uint8_t misc, const std::array<uint8_t, 0x20>& seq,
                                double modeClock) {
    int c = (misc >> 2) & 3;
    if (kind == AdapterKind::Cirrus) {
        // A zero numerator or divisor would give a clock of zero or a division by zero, and
        // lineNs() divides by the result, so those settings fall back to 25.175 MHz.
        int n = seq[0x0B + c] & 0x7F, d = (seq[0x1B + c] >> 1) & 0x1F, post = seq[0x1B + c] & 1;
        if (n == 0 || d == 0) return 25.175e6;
        return kCrystalHz * n / (d * (post ? 2 : 1));
    }
    if (c == 0) return 25.175e6;
    if (c == 1) return 28.322e6;
    return modeClock;
}

double VideoAdapter::pixelClock() const { return pixelClock(kind_, misc, seq, modeClock_); }

// Register 0 holds the line's length in characters less 5. With 0x5F (95) and 8 dots a character,
// a line is 800 dots, which at 25.175 MHz last about 31.78 microseconds.
double VideoAdapter::lineNs(AdapterKind kind, uint8_t misc, const std::array<uint8_t, 0x20>& seq,
                            const std::array<uint8_t, 0x40>& crtc, double modeClock) {
    int dots = (seq[1] & 1) ? 8 : 9;
    return (crtc[0] + 5) * dots * 1e9 / pixelClock(kind, misc, seq, modeClock);
}

namespace {
struct Vertical {
    int total, displayEnd, retraceStart, retraceLines;
};
// Puts together the 10-bit vertical values, whose bits 8 and 9 are scattered over the overflow
// register. With register 6 at 0xBF and overflow 0x1F the total is 0x1BF + 2 = 449 lines; with
// register 12h at 0x8F the display ends after 0x18F + 1 = 400.
Vertical vertical(const std::array<uint8_t, 0x40>& crtc) {
    int ov = crtc[7];
    Vertical v;
    v.total = (crtc[6] | (ov & 0x01) << 8 | (ov & 0x20) << 4) + 2;
    v.displayEnd = (crtc[0x12] | (ov & 0x02) << 7 | (ov & 0x40) << 3) + 1;
    v.retraceStart = crtc[0x10] | (ov & 0x04) << 6 | (ov & 0x80) << 2;
    // The end of retrace is given by its low four bits only, so the length is a difference modulo
    // 16: start 14 and end 1 make 3 lines. Equal bits mean a full turn, 16 lines.
    v.retraceLines = ((crtc[0x11] & 0x0F) - (crtc[0x10] & 0x0F)) & 0x0F;
    if (v.retraceLines == 0) v.retraceLines = 16;
    return v;
}
} // namespace

// The clamp also keeps the period above zero, which refresh() relies on when it divides by it. 449
// lines of 31.78 microseconds give about 14.27 ms, or 70 pictures a second.
uint64_t VideoAdapter::framePeriodNs() const {
    double ns = vertical(crtc).total * lineNs(kind_, misc, seq, crtc, modeClock_);
    if (ns < 4e6) ns = 4e6;     // a monitor shows at most 250 pictures a second
    if (ns > 100e6) ns = 100e6;
    return uint64_t(ns);
}

uint8_t VideoAdapter::inputStatus1() {
    attrData = false;
    Vertical v = vertical(crtc);
    double line = lineNs(kind_, misc, seq, crtc, modeClock_);
    double phase = double(m_.sched.now() - frameStart_);
    // The refresh starts each frame at the beginning of vertical retrace.
    int64_t lines = int64_t(phase / line);
    int current = int((lines + v.retraceStart) % v.total);
    // fmod's remainder, exact: phase less the whole lines, in one rounding, is fmod's exact
    // result whenever the quotient was not rounded up to the next whole number (then negative,
    // and left to fmod). A program waiting for the retrace reads this register in a loop.
    double rest = std::fma(-double(lines), line, phase);
    if (rest < 0) rest = std::fmod(phase, line);
    double h = rest / line;
    bool retrace = current >= v.retraceStart && current < v.retraceStart + v.retraceLines;
    // Outside the vertical blanking, the rest of the line counts as blank once the displayed
    // characters are past: registers 1 = 79 and 0 = 95 give 80 / 100, so the last fifth of each
    // line.
    bool blank = current >= v.displayEnd || h >= double(crtc[1] + 1) / (crtc[0] + 5);
    return uint8_t((retrace ? 0x08 : 0) | (blank || retrace ? 0x01 : 0));
}

void VideoAdapter::refresh() {
    if (m_.sched.mode() == Scheduler::Mode::Real) {
        // The frame that holds now, on the grid of refreshes from the one due: a refresh taken
        // late (after a wake-up, or past its slack) leaves the retrace's times as they were.
        uint64_t period = framePeriodNs(), due = refresh_.due(), now = m_.sched.now();
        // With a refresh due at 100 ms, a period of 14 ms and the time now 131 ms, two whole
        // periods have gone by and the frame is taken to have begun at 128 ms.
        frameStart_ = now > due ? due + (now - due) / period * period : due;
    } else {
        frameStart_ = m_.sched.now();
    }
    still_ = false;
    // Armed before anything is drawn, and before settle() below, which may then give this new
    // arming its slack.
    m_.sched.arm(refresh_, frameStart_ + framePeriodNs());
    if (touched_ && presenters_.size() == 1 && presenters_.front()->takesSources()) {
        if (dirty_) {
            dirty_ = false;
            offerChanges();
        }
    } else if (touched_ && !presenters_.empty()) {
        offered_ = false;
        // A single presenter may have the picture drawn on its own pixels.
        Canvas canvas;
        if (presenters_.size() == 1) canvas = presenters_.front()->canvas(nominalWidth_, nominalHeight_);
        const bool onCanvas = canvas.pixels != nullptr;
        // A picture with no writes behind it must still be drawn when the place it was last drawn
        // on is no longer the one in use, such as when the presenter offers another canvas.
        if (dirty_ || !(drawnOn_ == (onCanvas ? canvas : shownCanvas()))) {
            dirty_ = false;
            Rows changed = renderChanges(onCanvas ? &canvas : nullptr);
            if (changed.first < changed.end) {
                if (onCanvas)
                    presenters_.front()->shown(changed);
                else
                    for (auto& p : presenters_) p->present(shown_, changed);
            }
        }
    }
    for (auto& p : presenters_) p->poll();
    settle();
}

// Repeats the choices refresh() makes about whether to draw, without drawing. The two must be kept
// in step: if this said true where refresh() would draw, the change could wait for the whole
// slack.
bool VideoAdapter::upToDate() {
    if (!touched_ || presenters_.empty()) return true;
    if (dirty_) return false;
    if (presenters_.size() == 1 && presenters_.front()->takesSources()) return true;
    Canvas canvas;
    if (presenters_.size() == 1) canvas = presenters_.front()->canvas(nominalWidth_, nominalHeight_);
    return drawnOn_ == (canvas.pixels ? canvas : shownCanvas());
}

// Handling the host's events may change the canvas, so settle() looks again whether the next
// refresh may still be put off.
void VideoAdapter::hostEvents() {
    for (auto& p : presenters_) p->poll();
    settle();
}

void VideoAdapter::settle() {
    if (m_.sched.mode() != Scheduler::Mode::Real) return;
    int fd = -1;
    bool wakes = true;   // every presenter's events wake the process (or it has none)
    for (auto& p : presenters_) {
        if (p->eventFd() >= 0) fd = p->eventFd();
        else if (p->needsPoll()) wakes = false;
    }
    if (fd != m_.sched.watched()) m_.sched.watch(fd, [this] { hostEvents(); });
    // The refresh may be put off only if no presenter depends on being polled at each one, since
    // presenters are polled there. still_ records the slack, so that setSlack is called only on a
    // change.
    if (wakes && !still_ && upToDate()) {
        still_ = true;
        m_.sched.setSlack(refresh_, kStillSlackNs);
    } else if (still_ && !upToDate()) {
        still_ = false;
        m_.sched.setSlack(refresh_, 0);
    }
}

// ---- memory window --------------------------------------------------------------------------

uint32_t VideoAdapter::granularity() const {
    if (kind_ == AdapterKind::Cirrus) return (gc[0x0B] & 0x20) ? 16 * 1024 : 4 * 1024;
    return uint32_t(vesaWindow(layout_, 0).sizeKiB) * 1024;
}

bool VideoAdapter::windowExists(int w) const { return (vesaWindow(layout_, w).attributes & 1) != 0; }

inline bool VideoAdapter::decode(uint32_t linear, bool write, Decoded& d) const {
    // The window found last for this direction answers while its position and the granularity
    // register are those it was found at (compared here, so that whatever moves the window need
    // not tell it). A row drawn through the window pays these few comparisons.
    const LastWindow& c = lastWindow_[write];
    // The subtraction is unsigned: an address below the base becomes a huge number and fails the
    // one comparison, and an empty entry of size 0 matches nothing.
    if (mode_ == Mode::Vesa && linear - c.base < c.size && windowPos[c.w] == c.pos && gc[0x0B] == c.gc0B) [[likely]] {
        d = {c.offset + (linear - c.base), c.size - (linear - c.base)};
        return true;
    }
    return decodeAnew(linear, write, d);
}

[[gnu::noinline]] bool VideoAdapter::decodeAnew(uint32_t linear, bool write, Decoded& d) const {
    switch (mode_) {
    case Mode::Text:
        if (linear < 0xB8000 || linear >= 0xC0000) return false;
        d = {linear - 0xB8000, 0xC0000 - linear};
        return true;
    case Mode::Vga256:
        if (linear < 0xA0000 || linear >= 0xB0000) return false;
        d = {linear - 0xA0000, 0xB0000 - linear};
        return true;
    case Mode::Vesa: {
        const uint32_t gran = granularity();
        // In the 64r64w layout both windows lie at A000h; a read needs bits 0 and 1 and finds A, a
        // write needs bits 0 and 2 and finds B.
        const uint8_t need = write ? 5 : 3;   // exists, and writable or readable
        for (int w = 0; w < 2; ++w) {
            const VesaWindow& s = vesaWindow(layout_, w);
            uint32_t base = uint32_t(s.segment) * 16, size = uint32_t(s.sizeKiB) * 1024;
            if ((s.attributes & need) != need || linear < base || linear >= base + size) continue;
            // Position 5 at 64 KiB granularity with address A0010h gives offset 5 * 65536 + 16 =
            // 327696 and 65520 bytes left. The offset may lie past the end of video memory, so the
            // callers check it.
            d = {uint32_t(windowPos[w]) * gran + (linear - base), base + size - linear};
            // Kept for the next access only when no other window serves these addresses.
            const VesaWindow& o = vesaWindow(layout_, 1 - w);
            uint32_t oBase = uint32_t(o.segment) * 16, oSize = uint32_t(o.sizeKiB) * 1024;
            if ((o.attributes & need) != need || oBase >= base + size || base >= oBase + oSize)
                lastWindow_[write] = {base, size, uint32_t(windowPos[w]) * gran, windowPos[w], gc[0x0B], w};
            return true;
        }
        return false;
    }
    }
    return false;
}

uint8_t VideoAdapter::read8(uint32_t linear) {
    Decoded d;
    if (!decode(linear, false, d) || d.offset >= vram.size()) return 0xFF;
    return vram[d.offset];
}

void VideoAdapter::write8(uint32_t linear, uint8_t value) {
    Decoded d;
    if (!decode(linear, true, d) || d.offset >= vram.size()) return;
    vram[d.offset] = value;
    noteWritten(d.offset, 1);
    touch();
}

// Gives a pointer only if the whole range lies in one window and in video memory. The sum is taken
// in 64 bits because a high window position can put the offset close to the 32-bit limit.
uint8_t* VideoAdapter::direct(uint32_t linear, uint32_t len, bool write) {
    Decoded d;
    if (!decode(linear, write, d) || len > d.limit || d.offset + uint64_t(len) > vram.size()) return nullptr;
    if (write) {
        // The caller writes through the pointer, no further than len, before the next interrupt
        // point, so before the next refresh.
        noteWritten(d.offset, len);
        touch();
    }
    return vram.data() + d.offset;
}

// Blocks 60 to 130 set bits 60-63 of word 0, all of word 1 and bits 0-2 of word 2.
void VideoAdapter::noteWrittenWords(uint32_t first, uint32_t last) {
    for (uint32_t word = first / 64; word <= last / 64; ++word) {
        uint32_t lo = word == first / 64 ? first % 64 : 0, hi = word == last / 64 ? last % 64 : 63;
        written_[word] |= (~uint64_t(0) >> (63 - hi)) & (~uint64_t(0) << lo);
    }
}

bool VideoAdapter::written(uint64_t offset, uint64_t len) const {
    const uint64_t size = vram.size();
    if (len == 0) return false;
    if (len >= size) len = size;
    offset %= size;
    // A range past the end is split in two, neither of which wraps again: in 1 MiB, 1000 bytes
    // from 1048000 become 576 bytes there and 424 from 0. The answer is by block, so a write next
    // to the range can also count.
    if (offset + len > size) return written(offset, size - offset) || written(0, offset + len - size);
    uint64_t first = offset >> kWrittenShift, last = (offset + len - 1) >> kWrittenShift;
    for (uint64_t b = first; b <= last; ++b)
        if (written_[b / 64] >> (b % 64) & 1) return true;
    return false;
}

uint8_t* VideoAdapter::Rom::direct(uint32_t linear, uint32_t len, bool write) {
    // An address below the ROM wraps to a large offset and is refused by the range test. The
    // length is compared with what is left, so that no sum can overflow.
    uint32_t off = linear - 0xC0000;
    if (write || off >= kRomSize || len > kRomSize - off) return nullptr;
    return bytes.data() + off;
}

// ---- installation ---------------------------------------------------------------------------

namespace {

// The window layout a vesa.window value names.
bool parseLayout(const std::string& value, WindowLayout& layout) {
    if (value == "64rw") layout = WindowLayout::ReadWrite64;
    else if (value == "64r64w") layout = WindowLayout::Read64Write64;
    else if (value == "32x2") layout = WindowLayout::TwoReadWrite32;
    else if (value == "odd") layout = WindowLayout::Apart32;
    else return false;
    return true;
}

// Video memory in KiB, 256 to 16384.
bool parseVram(const std::string& value, uint32_t& kib) {
    // At most five digits keep atoi well within int. kib is set only on success, so a caller's
    // preset value survives a refused one.
    if (!matchesPattern(value, "[0-9]{3,5}")) return false;
    int n = std::atoi(value.c_str());
    if (n < 256 || n > 16384) return false;
    kib = uint32_t(n);
    return true;
}

} // namespace

// The checks for vram, vesa.window and vesa.modes run the same parsers as installVideo() and drop
// the result, so what passes here can be parsed there.
std::vector<OptionKey> videoOptionKeys() {
    return {
        {"adapter", "cirrus", [](const std::string& v) { return oneOf(v, {"cirrus", "vesa", "vga", "none"}); },
         "cirrus, vesa, vga or none"},
        {"vram", "1024",
         [](const std::string& v) {
             uint32_t kib;
             return parseVram(v, kib);
         },
         "video memory in KiB, 256 to 16384"},
        {"vesa.window", "64rw",
         [](const std::string& v) {
             WindowLayout layout;
             return parseLayout(v, layout);
         },
         "64rw, 64r64w, 32x2 or odd"},
        {"vesa.modes", "",
         [](const std::string& v) {
             std::vector<VesaMode> modes;
             return parseVesaModes(v, modes);
         },
         "comma-separated WxHxBITS, 1 to 64 different modes, W 64-1600 and a multiple of 8, H 64-900, BITS 8, 15, 16 "
         "or 24"},
        {"display", "", [](const std::string& v) { return oneOf(v, {"window", "none"}); }, "window or none"},
        {"screens", "", nonEmpty, "a directory"},
    };
}

bool installVideo(Machine& m, std::string& error) {
    const std::string adapter = m.options.get("adapter");
    if (adapter == "none") return true;
    AdapterKind kind = adapter == "vga" ? AdapterKind::Vga : adapter == "vesa" ? AdapterKind::Vesa : AdapterKind::Cirrus;
    WindowLayout layout = WindowLayout::ReadWrite64;
    parseLayout(m.options.get("vesa.window"), layout);
    std::vector<VesaMode> modes;
    // A plain VGA gets an empty mode list. For the others, given() tells a list in the profile
    // from the key's empty default, which stands for the built-in modes.
    if (kind != AdapterKind::Vga) {
        if (m.options.given("vesa.modes"))
            parseVesaModes(m.options.get("vesa.modes"), modes);
        else
            modes = defaultVesaModes();
    }
    uint32_t vram = 1024;
    parseVram(m.options.get("vram"), vram);
    auto& video = m.add<VideoAdapter>(m, kind, vram, layout, std::move(modes));

    const std::string display = m.options.get("display");
    // With no display key a window is opened only where one is available; display=window tries
    // regardless. In both cases failing to open it ends the installation, although the adapter has
    // already been added to the machine.
    if (display == "window" || (display.empty() && windowAvailable())) {
        auto window = openMachineWindow(m);
        if (!window) {
            error = "display: cannot open a window (no display available); use display=none";
            return false;
        }
        video.addPresenter(std::move(window));
    }
    // The screen files may join a window. With two presenters refresh() uses neither a canvas nor
    // a snapshot, but renders into the adapter's own picture and presents that to both. The clock
    // callback refers to the machine, which must outlive the files.
    if (m.options.given("screens")) {
        auto files = openScreenFiles(m.options.get("screens"), error, [&m] { return m.sched.now(); });
        if (!files) return false;
        video.addPresenter(std::move(files));
    }
    return true;
}

} // namespace pc
