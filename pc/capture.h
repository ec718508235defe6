// The Kinovex capture card: three ports at its base, 64 byte-wide registers, a capture
// interrupt, and a 4 KiB memory window through which captured scan lines are read.
//
// Ports (base + n):
//   0  read: status byte. Bit 0 interrupt pending, bit 1 the card accepts a register write,
//      bit 2 a register read is in progress, bit 6 the next scan line is not ready yet.
//      8-bit write: index OR 80h starts a register read; an index below 80h selects the register
//      that a write to base + 1 sets. 16-bit write: index in the low byte, value in the high.
//   1  read: the data of the last register read.
//   2  write: bit 0 set holds the card in reset, clear releases it.
//
// Video: the card digitises its source (the host side's VideoSource, 640 x 480 a frame) field by
// field at 59.94 fields a second, alternately odd (frame rows 0, 2, 4 ...) and even (rows 1, 3,
// 5 ...); starting capture begins with an odd field. Every (register 14h) fields it stores the
// field and, with interrupts enabled, raises its line; it raises it again only after register
// 00h bit 0 acknowledged. Line i of a stored field is source field line
//   (16h - 12h) + (1Ch AND 0Fh) * i
// shown as frame row 2 * fieldLine on either field: the vertical scaler compensates the even
// field's half-line offset, so that a picture assembled from fields of both parities keeps every
// row in place (a 480-row picture thus shows each field line twice). Pixel j of a line is
// source column
//   2 * (20h - 30h) + (24h AND 0Fh) * j
// for 22h-23h pixels. Outside the source the card delivers black. The other size registers
// (18h, 19h, 15h, 1Ah, 1Dh, 25h) are kept as written.
//
// Window: a write to offset 0 starts the next line of the stored field; the window then holds
// the line number at offset 0, the field flags at 2 (bit 0: even field) and the pixels as RGB
// 5-5-5 words from offset 4. The line after it is ready (status bit 6 clear) shortly after.
//
// Picture registers, neutral at their reset value 80h: 26h hue (rotates the colours, a full
// turn over the register's range), 27h-29h red, green and blue gain (value / 80h), 2Ah contrast
// (around mid-grey, value / 80h), 2Ch colour saturation (value / 80h). 2Bh tracking and 2Dh
// burst are kept but change nothing visible. Register 03h reads 12h: a card of kind 1, revision
// 2. Register 2Eh bit 0 selects input 0 (composite) or 1 (S-video).
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "pc/host/videosource.h"
#include "pc/machine.h"

namespace pc {

class CaptureCard : public Device, public PortDevice, public MemWindow {
public:
    // Register indices.
    static constexpr uint8_t kRegAck = 0x00;          // bit 0 written as 1 acknowledges
    static constexpr uint8_t kRegIrqEnable = 0x01;    // bit 0 enables the capture interrupt
    static constexpr uint8_t kRegIdent = 0x03;        // identification, read-only
    static constexpr uint8_t kRegControl = 0x10;      // bit 1 capture running
    static constexpr uint8_t kRegInterval = 0x14;     // fields per capture and interrupt (0 = 1)
    static constexpr uint8_t kRegVertStart = 0x16;    // first field line, origin 12h
    static constexpr uint8_t kRegVertMode = 0x18;     // vertical mode, kept as written
    static constexpr uint8_t kRegLineStep = 0x1C;     // low nibble: field lines from line to line
    static constexpr uint8_t kRegHorzStart = 0x20;    // first column in 2-pixel steps, origin 30h
    static constexpr uint8_t kRegLineLenLo = 0x22;    // pixels per line, low byte
    static constexpr uint8_t kRegLineLenHi = 0x23;    // pixels per line, high byte
    static constexpr uint8_t kRegHorzScale = 0x24;    // low nibble: source columns per pixel
    static constexpr uint8_t kRegHue = 0x26;
    static constexpr uint8_t kRegRed = 0x27;
    static constexpr uint8_t kRegGreen = 0x28;
    static constexpr uint8_t kRegBlue = 0x29;
    static constexpr uint8_t kRegContrast = 0x2A;
    static constexpr uint8_t kRegTracking = 0x2B;
    static constexpr uint8_t kRegColor = 0x2C;
    static constexpr uint8_t kRegBurst = 0x2D;
    static constexpr uint8_t kRegInput = 0x2E;        // bit 0 input
    static constexpr int kRegisters = 64;

    static constexpr uint8_t kIdent = 0x12;
    static constexpr uint8_t kNeutral = 0x80;         // the picture registers' own value
    static constexpr uint8_t kOwnTracking = 0x40;
    static constexpr uint8_t kOwnBurst = 0x58;
    static constexpr int kVertOrigin = 0x12;
    static constexpr int kHorzOrigin = 0x30;
    static constexpr int kHorzUnit = 2;               // source columns per horizontal start step

    // Status bits.
    static constexpr uint8_t kStatusPending = 0x01;
    static constexpr uint8_t kStatusWriteReady = 0x02;
    static constexpr uint8_t kStatusReadBusy = 0x04;
    static constexpr uint8_t kStatusLineBusy = 0x40;

    // Latencies, in virtual nanoseconds.
    static constexpr uint64_t kWriteNs = 2'000;       // a register write
    static constexpr uint64_t kReadNs = 3'000;        // a register read
    static constexpr uint64_t kResetNs = 10'000;      // coming out of reset
    static constexpr uint64_t kLineNs = 1'500;        // fetching the next scan line

    static constexpr uint32_t kWindowSize = 4096;
    static constexpr int kMaxLine = (kWindowSize - 4) / 2;

    // A field lasts 1001 / 60000 s.
    static uint64_t fieldTime(uint64_t n) { return n * 50'050'000ull / 3; }
    static uint64_t frameAt(uint64_t ns) { return ns * 3 / 100'100'000ull; }   // 29.97 frames/s

    CaptureCard(Machine& m, uint16_t port, int irq, uint16_t segment, std::unique_ptr<VideoSource> source);
    ~CaptureCard() override;

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    void out16(uint16_t port, uint16_t value) override;

    uint8_t read8(uint32_t linear) override;
    void write8(uint32_t linear, uint8_t value) override;
    uint8_t* direct(uint32_t linear, uint32_t len, bool write) override;

    uint16_t port() const { return port_; }
    int irq() const { return irq_; }
    uint16_t segment() const { return segment_; }
    uint8_t reg(int index) const { return regs_[size_t(index)]; }
    uint64_t fieldsSinceStart() const { return fieldNumber_; }

private:
    // What the card latched when it stored a field: the lines it will give are fixed then.
    struct Field {
        bool even = false;
        int vertStart = 0, lineStep = 1, horzStart = 0, horzScale = 1, length = 0;
        uint8_t hue = kNeutral, red = kNeutral, green = kNeutral, blue = kNeutral;
        uint8_t contrast = kNeutral, color = kNeutral;
    };

    void resetRegisters();
    uint8_t status() const;
    void writeRegister(uint8_t index, uint8_t value);
    void startCapture();
    void stopCapture();
    void acknowledge();
    void onField();
    void storeField();
    void startLine();
    uint16_t pixel(const uint8_t* rgb) const;

    Machine& m_;
    uint16_t port_;
    int irq_;
    uint16_t segment_;
    uint32_t base_;
    std::unique_ptr<VideoSource> source_;

    std::array<uint8_t, kRegisters> regs_{};
    bool inReset_ = false;
    uint8_t index_ = 0;          // register selected for a write through base + 1
    uint8_t data_ = 0xFF;        // data of the last register read
    uint64_t writeReadyAt_ = 0, readReadyAt_ = 0, lineReadyAt_ = 0;

    bool capturing_ = false;
    bool pending_ = false;       // interrupt raised, not yet acknowledged
    uint64_t epoch_ = 0;         // when capture started
    uint64_t fieldNumber_ = 0;   // fields since capture started; the first is 1, odd
    Timer fieldTimer_{[this] { onField(); }};

    VideoFrame picture_;
    uint64_t pictureFrame_ = UINT64_MAX;
    int pictureInput_ = -1;
    Field field_;
    // With hue and colour neutral each channel comes out of its own input alone: the field's
    // pixel() of grey c holds every channel's result for c, looked up per channel.
    bool perChannel_ = false;
    std::array<uint16_t, 256> greyPixel_{};
    bool haveField_ = false;
    int nextLine_ = 0;
    std::array<uint8_t, kWindowSize> window_{};
    size_t windowUsed_ = 0;   // the bytes of the window the last line may have written
};

// The profile keys of the card: capture (its resources, or none) and capture.source (what is
// plugged into its inputs).
std::vector<OptionKey> captureOptionKeys();
// Puts the card of the profile's "capture" and "capture.source" keys on the machine. False, with
// the message, on a window segment the card cannot decode or a source that cannot be opened.
bool installCaptureCard(Machine& m, std::string& error);

} // namespace pc
