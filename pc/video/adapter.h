// The video adapter: a VGA with a VESA BIOS and, as the profile chooses, the Cirrus Logic
// extensions (adapter=cirrus, the default), a VESA BIOS alone (vesa) or a plain VGA (vga).
//
//   ports 3C0h-3DAh   attribute controller (3C0h/3C1h), misc output (write 3C2h, read 3CCh),
//                     sequencer (3C4h/3C5h), pixel mask and hidden DAC (3C6h), DAC (3C7h-3C9h),
//                     graphics controller (3CEh/3CFh), CRTC (3D4h/3D5h), input status 1 (3DAh)
//   A0000h-BFFFFh     the video memory window, decoded as the mode and the window settings say
//   C0000h-C7FFFh     the video BIOS ROM: the VBE mode list, the OEM string, the fonts
//   INT 10h           the video BIOS and the VESA BIOS Extensions
//
// The picture is rendered from video memory as a monitor shows it, at each refresh, and handed
// to the host's presenters (window, screen files) when it has changed. Writes into video memory
// are noted in blocks and the registers the picture depends on are kept as last shown, so that a
// refresh renders only the rows whose memory was written (every row when a register changed),
// and an unchanged screen costs nothing. When the screen files are the only presenter, the
// refresh renders nothing: it copies the registers and the video memory the picture reads, and
// the files' threads draw the picture from that copy.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/host/screen.h"
#include "pc/machine.h"
#include "pc/video/modes.h"

namespace pc {

enum class AdapterKind { Vga, Vesa, Cirrus };

// How the VESA modes' video memory is seen from real mode (the vesa.window key).
enum class WindowLayout {
    ReadWrite64,        // "64rw": window A, 64 KiB at A000h, readable and writable
    Read64Write64,      // "64r64w": window A read-only and window B write-only, both 64 KiB at A000h
    TwoReadWrite32,     // "32x2": windows A at A000h and B at A800h, 32 KiB each, both read/write
    Apart32,            // "odd": windows A at A000h and B at B000h, 32 KiB each, both read/write
};

// One VBE window of a layout.
struct VesaWindow {
    uint8_t attributes;   // bit 0 exists, bit 1 readable, bit 2 writable
    uint16_t segment;
    uint16_t sizeKiB;
};
const VesaWindow& vesaWindow(WindowLayout layout, int w);   // w: 0 = A, 1 = B

class VideoAdapter : public Device, public PortDevice, public MemWindow {
public:
    // The VBE information and the fonts live in the adapter's ROM at C000h.
    static constexpr uint16_t kRomSegment = 0xC000;
    static constexpr uint32_t kRomSize = 0x8000;
    static constexpr uint16_t kOemStringOffset = 0x0020;
    static constexpr uint16_t kModeListOffset = 0x0100;
    static constexpr uint16_t kFont16Offset = 0x0400;
    static constexpr uint16_t kFont8Offset = 0x1400;
    static constexpr uint16_t kWindowFunctionOffset = 0x1C00;
    // The answer to the extended BIOS inquiry (INT 10h, AX = 12FFh, BL = 80h).
    static constexpr uint16_t kCirrusControllerType = 0x0015;
    static constexpr uint32_t kDacStateBytes = 256 * 3;

    VideoAdapter(Machine& m, AdapterKind kind, uint32_t vramKiB, WindowLayout layout, std::vector<VesaMode> modes);
    ~VideoAdapter() override;

    // Ports.
    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    // The memory window.
    uint8_t read8(uint32_t linear) override;
    void write8(uint32_t linear, uint8_t value) override;
    uint8_t* direct(uint32_t linear, uint32_t len, bool write) override;

    // INT 10h.
    void videoBios(Regs& r);

    // The picture as the monitor shows it now.
    void render(Picture& out) const;
    // Brings the shown picture (or the picture on a presenter's canvas) up to date from the
    // memory written and the registers changed since it was last brought up to date there; the
    // rows that changed.
    Rows renderChanges(const Canvas* on = nullptr);
    // The refresh: renders and presents a changed picture; also the host's events.
    void refresh();
    void addPresenter(std::unique_ptr<Presenter> p) { presenters_.push_back(std::move(p)); }
    // Time between two refreshes, from the CRTC timing and the pixel clock.
    uint64_t framePeriodNs() const;
    // The pixel clock in Hz that the misc output register and the clock registers select.
    double pixelClock() const;
    static double pixelClock(AdapterKind kind, uint8_t misc, const std::array<uint8_t, 0x20>& seq, double modeClock);
    // The time of one scan line.
    static double lineNs(AdapterKind kind, uint8_t misc, const std::array<uint8_t, 0x20>& seq,
                         const std::array<uint8_t, 0x40>& crtc, double modeClock);

    AdapterKind kind() const { return kind_; }
    WindowLayout layout() const { return layout_; }
    const std::vector<VesaMode>& modes() const { return modes_; }
    const VesaMode* currentVesaMode() const { return vesa_; }

    // Registers, in plain view. Video memory written here rather than through the memory window
    // is not seen by the refresh (render() still shows it).
    std::vector<uint8_t> vram;
    uint8_t misc = 0x67;                 // miscellaneous output: bits 2-3 select the clock
    uint8_t seqIndex = 0;
    std::array<uint8_t, 0x20> seq{};     // sequencer; Cirrus: SR0Bh-0Eh numerators, SR1Bh-1Eh denominators
    uint8_t crtcIndex = 0;
    std::array<uint8_t, 0x40> crtc{};    // CRTC; Cirrus: 1Ah interlace, 1Bh start and offset high bits
    uint8_t gcIndex = 0;
    std::array<uint8_t, 0x20> gc{};      // graphics controller; Cirrus: GR9 and GR0Ah window offsets
    uint8_t attrIndex = 0x20;            // bit 5: palette address source (clear: screen blanked)
    bool attrData = false;               // the flip-flop: next write to 3C0h is data
    std::array<uint8_t, 0x15> attr{};    // palette 00h-0Fh, mode 10h, ..., pixel panning 13h, 14h
    std::array<uint8_t, kDacStateBytes> dac{};   // 6-bit red, green, blue of each register
    uint8_t pixelMask = 0xFF;
    uint8_t dacWriteIndex = 0, dacReadIndex = 0, dacComponent = 0;
    bool dacReading = false;
    uint8_t hiddenDac = 0;               // Cirrus: low nibble 0 = 5-5-5, 1 = 5-6-5 pixels
    int pixelMaskReads = 0;              // reads of 3C6h in a row (four open the hidden DAC)
    std::array<uint16_t, 2> windowPos{};   // window A and B positions, in granules

private:
    enum class Mode { Text, Vga256, Vesa };
    struct Decoded {
        uint32_t offset;   // into video memory
        uint32_t limit;    // bytes left in the window from there
    };

    // Memory decoding: the video memory offset behind linear for a read or a write.
    bool decode(uint32_t linear, bool write, Decoded& d) const;
    bool decodeAnew(uint32_t linear, bool write, Decoded& d) const;   // past the window found last
    // The VESA window decode found last for reads [0] and writes [1], and what it was found at.
    struct LastWindow {
        uint32_t base = 0, size = 0;   // linear addresses; size 0: none
        uint32_t offset = 0;           // video memory at base
        uint16_t pos = 0;              // windowPos[w] then
        uint8_t gc0B = 0;              // gc[0x0B] then (the Cirrus granularity)
        int w = 0;
    };
    mutable LastWindow lastWindow_[2];
    uint32_t granularity() const;   // window granularity in bytes
    bool windowExists(int w) const;

    // BIOS.
    void setBiosMode(uint8_t mode, bool keep);
    bool setVesaMode(uint16_t bx);
    void vbe(Regs& r);
    void programTiming(int chars, int dotsPerChar, int scanLines, uint8_t maxScan, int totalLines, double hz);
    void loadDefaultDac(bool text);
    void updateDataArea(uint8_t mode, int columns, int rows, int charHeight, uint16_t pageSize, bool keep);
    void buildRom();
    uint32_t stateSize() const;
    void saveState(uint32_t linear);
    void restoreState(uint32_t linear);

    // What the picture depends on besides video memory: the registers as the renderer reads
    // them and the mode the monitor locked to.
    struct DisplayState {
        uint8_t misc, paletteSource, pixelMask, hiddenDac;
        std::array<uint8_t, 0x20> seq;
        std::array<uint8_t, 0x40> crtc;
        std::array<uint8_t, 0x15> attr;
        std::array<uint8_t, kDacStateBytes> dac;
        Mode mode;
        const VesaMode* vesa;
        int nominalWidth, nominalHeight, nominalActive, nominalTotal, nominalRowFactor;
        double nominalLineNs, modeClock;
        bool operator==(const DisplayState&) const = default;
    };
    DisplayState displayState() const;

    // Video memory written since the picture was last brought up to date, one bit a block.
    static constexpr uint32_t kWrittenShift = 8;   // 256-byte blocks
    void noteWritten(uint32_t offset, uint32_t len) {
        dirty_ = true;
        if (len == 0) return;
        uint32_t first = offset >> kWrittenShift, last = (offset + len - 1) >> kWrittenShift;
        if (first / 64 == last / 64) {   // a row's blocks, mostly: one word
            written_[first / 64] |= (~uint64_t(0) >> (63 - last % 64)) & (~uint64_t(0) << (first % 64));
            return;
        }
        noteWrittenWords(first, last);
    }
    void noteWrittenWords(uint32_t first, uint32_t last);   // blocks first to last, a word at a time
    // Whether any of the len bytes from offset (wrapping at the end of video memory) was written.
    bool written(uint64_t offset, uint64_t len) const;

    // What a picture is drawn from: the registers as the renderer reads them and video memory
    // (size bytes, offsets wrapping at the end). The adapter's own, or a copy taken at a refresh.
    struct View {
        const DisplayState& state;
        AdapterKind kind;
        const uint8_t* mem;
        size_t size;
    };
    View view(const DisplayState& state) const { return {state, kind_, vram.data(), vram.size()}; }

    // Rendering helpers. Rows are drawn where 'out' says, one after the other, top first.
    class RowOut;
    static void renderTo(const View& v, RowOut& out);
    static void renderText(const View& v, RowOut& out);
    static void renderGraphics(const View& v, RowOut& out);
    static uint32_t startAddress(const DisplayState& s);   // in bytes
    static uint32_t pitch(const DisplayState& s);          // bytes per row of the display
    static uint32_t dacColour(const DisplayState& s, uint8_t index);
    static bool inSync(const View& v);
    // The video memory the picture reads: len bytes from offset (which may wrap at the end).
    struct Span {
        uint64_t offset, len;
    };
    static Span pictureSpan(const View& v);
    struct Layout;   // how the picture lies in video memory
    static Layout layout(const View& v, int width);

    // A refresh where the only presenter takes sources (screens): a copy of what the picture is
    // drawn from goes to it when the picture may have changed, drawn on its threads.
    class Snapshot;
    void offerChanges();
    std::unique_ptr<PictureSource> spareSource_;   // a snapshot given back, to be filled again
    bool offered_ = false;                         // the presenter has had a snapshot since pictures were last presented

    // Input status 1.
    uint8_t inputStatus1();

    Machine& m_;
    AdapterKind kind_;
    WindowLayout layout_;
    std::vector<VesaMode> modes_;
    Mode mode_ = Mode::Text;
    const VesaMode* vesa_ = nullptr;
    uint16_t modeNumber_ = 3;   // what 4F03h reports

    // The monitor's view of the mode set last: the picture size and the timing it locked to.
    int nominalWidth_ = 720, nominalHeight_ = 400;
    int nominalActive_ = 80, nominalTotal_ = 100;
    int nominalRowFactor_ = 2;
    double nominalLineNs_ = 0;
    double modeClock_ = 25.175e6;   // the extended modes' clock on a non-Cirrus adapter

    struct Rom : MemWindow {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(kRomSize, 0);
        uint8_t read8(uint32_t linear) override { return bytes[(linear - 0xC0000) % kRomSize]; }
        void write8(uint32_t, uint8_t) override {}
        uint8_t* direct(uint32_t linear, uint32_t len, bool write) override;
    } rom_;

    // The real clock's refresh that has nothing to show need not wake the process: it is armed
    // with this slack, so an idle sleep goes on past it to the next event (the host's display
    // connection wakes the sleep for its events meanwhile). The retrace keeps its times.
    static constexpr uint64_t kStillSlackNs = 1'000'000'000;
    void touch() {
        touched_ = true;
        onTime();
    }
    void onTime() {   // the next refresh shows what changed at its time
        if (still_) {
            still_ = false;
            m_.sched.setSlack(refresh_, 0);
        }
    }
    bool upToDate();   // nothing to render at the next refresh
    void hostEvents();   // the presenters' events between refreshes
    void settle();       // after a refresh or host events: the next refresh's slack
    bool dirty_ = true;     // video memory or a register was written since the last picture
    bool still_ = false;    // the next refresh is armed with kStillSlackNs
    bool touched_ = false;  // the program has used the adapter: pictures go to the presenters
    uint64_t frameStart_ = 0;
    std::vector<uint64_t> written_;  // the written blocks of video memory
    DisplayState shownState_{};      // what the picture was rendered with last
    Canvas drawnOn_{};               // where: shown_'s pixels or a presenter's canvas
    Canvas shownCanvas() { return {shown_.pixels.data(), size_t(shown_.width), 0}; }
    Picture shown_;                  // the picture the presenters have now (but for a canvas)
    std::vector<std::unique_ptr<Presenter>> presenters_;
    Timer refresh_{[this] { refresh(); }};
};

// The profile keys of the adapter (adapter, vram, vesa.window, vesa.modes) and of where its
// pictures go (display, screens).
std::vector<OptionKey> videoOptionKeys();
// Installs the adapter the profile's adapter key selects (none for adapter=none), with its
// presenters (display, screens). False, with the message, when a window or the screens
// directory cannot be had.
bool installVideo(Machine& m, std::string& error);

} // namespace pc
