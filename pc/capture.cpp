/*
 * Emulates a video capture card with three I/O ports, an interrupt line and a memory window.
 * Register writes set up the picture, and a control bit starts a timer that fires once a field. A
 * field that is due freezes the registers and the source's picture, then raises the interrupt if
 * enabled. The program then writes to the window's first byte to have the next line built there,
 * and reads it back. Busy states are times compared with the scheduler's clock, so they end
 * without an event.
 */
#include "pc/capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

CaptureCard::CaptureCard(Machine& m, uint16_t port, int irq, uint16_t segment, std::unique_ptr<VideoSource> source)
    : m_(m), port_(port), irq_(irq), segment_(segment), base_(uint32_t(segment) * 16), source_(std::move(source)) {
    // The registers get their start values before the ports and the window make the card
    // reachable.
    resetRegisters();
    m_.ports.claim(port_, 3, this);
    m_.mem.map(base_, kWindowSize, this);
}

CaptureCard::~CaptureCard() {
    m_.ports.release(this);
    m_.mem.unmap(this);
}

void CaptureCard::resetRegisters() {
    regs_.fill(0);
    regs_[kRegIdent] = kIdent;
    regs_[kRegInterval] = 0x02;
    regs_[0x15] = 0x01;
    regs_[kRegVertStart] = uint8_t(kVertOrigin);
    regs_[kRegVertMode] = 0x84;
    regs_[0x1A] = 0x01;
    regs_[kRegLineStep] = 0x82;
    regs_[0x1D] = 0x01;
    regs_[kRegHorzStart] = uint8_t(kHorzOrigin);
    regs_[kRegLineLenLo] = 0xA0;
    regs_[kRegHorzScale] = 0x84;
    regs_[0x25] = 0x01;
    for (uint8_t r : {kRegHue, kRegRed, kRegGreen, kRegBlue, kRegContrast, kRegColor}) regs_[r] = kNeutral;
    regs_[kRegTracking] = kOwnTracking;
    regs_[kRegBurst] = kOwnBurst;
    regs_[kRegInput] = 0x02;
}

// ---- ports -------------------------------------------------------------------------------

uint8_t CaptureCard::status() const {
    uint64_t now = m_.sched.now();
    uint8_t s = 0;
    if (pending_) s |= kStatusPending;
    // Reset overrides the clock: while it is held the card is neither ready for writes nor free
    // for reads, whatever the stored times say.
    if (!inReset_ && now >= writeReadyAt_) s |= kStatusWriteReady;
    if (inReset_ || now < readReadyAt_) s |= kStatusReadBusy;
    if (inReset_ || !haveField_ || now < lineReadyAt_) s |= kStatusLineBusy;
    return s;
}

uint8_t CaptureCard::in8(uint16_t port) {
    switch (port - port_) {
    case 0: return status();
    case 1: return m_.sched.now() >= readReadyAt_ ? data_ : 0xFF;
    default: return 0xFF;
    }
}

void CaptureCard::out8(uint16_t port, uint8_t value) {
    switch (port - port_) {
    case 0:
        if (inReset_) return;
        // Bit 7 asks for a read: 95h latches register 15h for the data port, which answers FFh
        // until kReadNs has passed. Without the bit the value is the index that the next data port
        // write goes to.
        if (value & 0x80) {
            uint8_t index = value & 0x7F;
            if (index >= kRegisters) data_ = 0xFF;
            else if (index == kRegAck) data_ = uint8_t((regs_[kRegAck] & 0xFE) | (pending_ ? 1 : 0));
            else data_ = regs_[index];
            readReadyAt_ = m_.sched.now() + kReadNs;
        } else {
            index_ = value;
        }
        break;
    case 1: writeRegister(index_, value); break;
    case 2:
        // Setting bit 0 holds the card in reset, and only clearing it later lets the card go. The
        // interrupt line is lowered before pending_ is cleared, since pending_ tells whether this
        // card raised it.
        if (value & 1) {
            inReset_ = true;
            stopCapture();
            if (pending_) m_.pic.lower(irq_);
            pending_ = false;
            haveField_ = false;
            nextLine_ = 0;
            index_ = 0;
            data_ = 0xFF;
            resetRegisters();
        } else if (inReset_) {
            inReset_ = false;
            writeReadyAt_ = readReadyAt_ = m_.sched.now() + kResetNs;
        }
        break;
    default: break;
    }
}

void CaptureCard::out16(uint16_t port, uint16_t value) {
    if (port != port_) return PortDevice::out16(port, value);
    // One word carries index and value, so 0115h writes 01h to register 15h. The index chosen
    // through the byte port stays as it was.
    writeRegister(uint8_t(value), uint8_t(value >> 8));
}

void CaptureCard::writeRegister(uint8_t index, uint8_t value) {
    if (inReset_ || index >= kRegisters) return;
    // Set ahead of the switch, so a write to the read-only register makes the card busy as well.
    writeReadyAt_ = m_.sched.now() + kWriteNs;
    switch (index) {
    case kRegIdent: return;   // read-only
    case kRegAck:
        regs_[index] = value;
        if (value & 1) acknowledge();
        return;
    case kRegIrqEnable:
        regs_[index] = value;
        if (!(value & 1) && pending_) {
            // Disabling withdraws a request the processor has not taken yet.
            m_.pic.lower(irq_);
            pending_ = false;
        }
        return;
    case kRegControl: {
        // Only a change of bit 1 starts or stops the capture. Writing the register again with the
        // bit still set leaves the field count and the epoch alone.
        bool was = regs_[index] & 0x02;
        regs_[index] = value;
        if (!was && (value & 0x02)) startCapture();
        if (was && !(value & 0x02)) stopCapture();
        return;
    }
    default: regs_[index] = value; return;
    }
}

void CaptureCard::acknowledge() {
    if (!pending_) return;
    pending_ = false;
    m_.pic.lower(irq_);
}

// ---- fields ------------------------------------------------------------------------------

void CaptureCard::startCapture() {
    capturing_ = true;
    // Field times are all counted from this moment rather than from the field before, so a late
    // timer does not shift the ones that follow.
    epoch_ = m_.sched.now();
    fieldNumber_ = 0;
    m_.sched.arm(fieldTimer_, epoch_ + fieldTime(1));
}

void CaptureCard::stopCapture() {
    capturing_ = false;
    m_.sched.disarm(fieldTimer_);
}

void CaptureCard::onField() {
    if (!capturing_) return;
    ++fieldNumber_;
    // Armed before the interval test, because a skipped field must still lead to the next one.
    m_.sched.arm(fieldTimer_, epoch_ + fieldTime(fieldNumber_ + 1));
    // An interval of 0 counts as 1. With the start value 2, fields 2, 4 and 6 are stored, which
    // are all even.
    unsigned interval = regs_[kRegInterval] ? regs_[kRegInterval] : 1;
    if (fieldNumber_ % interval != 0) return;
    // The field must be in place before the interrupt announces it. While a request is still
    // pending, new fields replace the old one without raising another.
    storeField();
    if ((regs_[kRegIrqEnable] & 1) && !pending_) {
        pending_ = true;
        m_.pic.raise(irq_);
    }
}

void CaptureCard::storeField() {
    uint64_t frame = frameAt(m_.sched.now());
    int input = regs_[kRegInput] & 1;
    // The source is asked again only when the frame or the input changes, so two fields of one
    // frame share a picture.
    if (frame != pictureFrame_ || input != pictureInput_) {
        source_->render(frame, input, picture_);
        pictureFrame_ = frame;
        pictureInput_ = input;
    }
    // Lines are built from this copy, so a register written in the middle of a field takes effect
    // with the next stored one.
    Field f;
    f.even = fieldNumber_ % 2 == 0;
    f.vertStart = regs_[kRegVertStart];
    f.lineStep = std::max(1, regs_[kRegLineStep] & 0x0F);
    f.horzStart = regs_[kRegHorzStart];
    f.horzScale = std::max(1, regs_[kRegHorzScale] & 0x0F);
    f.length = std::min(kMaxLine, regs_[kRegLineLenLo] | regs_[kRegLineLenHi] << 8);
    f.hue = regs_[kRegHue];
    f.red = regs_[kRegRed];
    f.green = regs_[kRegGreen];
    f.blue = regs_[kRegBlue];
    f.contrast = regs_[kRegContrast];
    f.color = regs_[kRegColor];
    // pixel() reads field_, so this has to come before the table is filled.
    field_ = f;
    // With neutral hue and colour no channel depends on another, so 256 grey pixels hold the
    // result for every value of all three channels.
    perChannel_ = f.hue == kNeutral && f.color == kNeutral;
    if (perChannel_) {
        for (int c = 0; c < 256; ++c) {
            const uint8_t grey[3] = {uint8_t(c), uint8_t(c), uint8_t(c)};
            greyPixel_[size_t(c)] = pixel(grey);
        }
    }
    haveField_ = true;
    nextLine_ = 0;
    lineReadyAt_ = m_.sched.now() + kLineNs;
}

// ---- the window --------------------------------------------------------------------------

uint16_t CaptureCard::pixel(const uint8_t* rgb) const {
    const Field& f = field_;
    int r = rgb[0], g = rgb[1], b = rgb[2];
    if (f.hue != kNeutral || f.color != kNeutral) {
        // The weights add up to 256, so a grey pixel keeps its value and its colour differences
        // are 0.
        int y = (77 * r + 150 * g + 29 * b) >> 8;
        int dr = r - y, dg = g - y, db = b - y;
        if (f.hue != kNeutral) {
            // Rotate the colour difference in the (B - Y, R - Y) plane, keeping the luminance.
            double a = (int(f.hue) - kNeutral) * M_PI / 128.0;
            double u = db, v = dr, c = std::cos(a), s = std::sin(a);
            double u2 = u * c - v * s, v2 = u * s + v * c;
            dr = int(std::lround(v2));
            db = int(std::lround(u2));
            // Green is solved from the other two so that the weighted sum of the differences stays
            // 0, apart from rounding.
            dg = int(std::lround(-(0.299 * v2 + 0.114 * u2) / 0.587));
        }
        r = y + dr * f.color / 128;
        g = y + dg * f.color / 128;
        b = y + db * f.color / 128;
    }
    if (f.contrast != kNeutral) {
        r = 128 + (r - 128) * f.contrast / 128;
        g = 128 + (g - 128) * f.contrast / 128;
        b = 128 + (b - 128) * f.contrast / 128;
    }
    // Earlier steps may leave the range 0 to 255, and the clamp here brings each channel back
    // before it is cut to five bits. White gives 7FFFh.
    r = std::clamp(r * f.red / 128, 0, 255);
    g = std::clamp(g * f.green / 128, 0, 255);
    b = std::clamp(b * f.blue / 128, 0, 255);
    return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

void CaptureCard::startLine() {
    uint64_t now = m_.sched.now();
    int line = nextLine_;
    // Without a field the counter stays, and the window gets only its header.
    if (haveField_) ++nextLine_;
    lineReadyAt_ = now + kLineNs;
    // The window reads 0 wherever the line puts nothing: the bytes the line before wrote are
    // cleared, the rest still is.
    std::fill_n(window_.begin(), windowUsed_, uint8_t(0));
    window_[0] = uint8_t(line);
    window_[1] = uint8_t(line >> 8);
    window_[2] = field_.even ? 1 : 0;
    windowUsed_ = 3;
    if (!haveField_) return;

    const Field& f = field_;
    int fieldLine = (f.vertStart - kVertOrigin) + f.lineStep * line;
    int row = 2 * fieldLine;
    if (row < 0 || row >= VideoFrame::kHeight) return;
    // Sample j is taken at column x0 + horzScale j; those that fall outside the picture stay 0.
    // The samples from first to end (not included) fall on it.
    int x0 = (f.horzStart - kHorzOrigin) * kHorzUnit;
    int step = f.horzScale;   // at least 1
    // Both bounds round up. With x0 = -10 and step 4, first is 13 / 4 = 3, at column 2; with 10
    // columns left, the end is 13 / 4 = 3, for offsets 0, 4 and 8.
    int first = x0 < 0 ? (step - 1 - x0) / step : 0;
    int end = x0 >= VideoFrame::kWidth ? 0 : std::min(f.length, (VideoFrame::kWidth - x0 + step - 1) / step);
    if (first >= end) return;
    const uint8_t* rgb = picture_.at(x0 + step * first, row);
    uint8_t* out = window_.data() + 4 + 2 * first;
    // The next line clears exactly this much. As end is at most kMaxLine, 4 + 2 * kMaxLine has to
    // fit in the window.
    windowUsed_ = size_t(4 + 2 * end);
    auto put = [&out](uint16_t v) {
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
        out += 2;
    };
    if (perChannel_) {
        for (int j = first; j < end; ++j, rgb += 3 * step)
            put(uint16_t((greyPixel_[rgb[0]] & 0x7C00) | (greyPixel_[rgb[1]] & 0x03E0) | (greyPixel_[rgb[2]] & 0x001F)));
    } else {
        for (int j = first; j < end; ++j, rgb += 3 * step) put(pixel(rgb));
    }
}

uint8_t CaptureCard::read8(uint32_t linear) { return window_[(linear - base_) % kWindowSize]; }

void CaptureCard::write8(uint32_t linear, uint8_t) {
    // The value written does not matter, and writes elsewhere in the window are ignored.
    if (linear - base_ == 0) startLine();
}

uint8_t* CaptureCard::direct(uint32_t linear, uint32_t len, bool write) {
    // Reads have no side effects; writes may start a line.
    if (write || linear < base_ || linear - base_ + len > kWindowSize) return nullptr;
    return window_.data() + (linear - base_);
}

// ---- installation ------------------------------------------------------------------------

namespace {

struct Resources {
    uint16_t port = 0;
    int irq = 0;
    uint16_t segment = 0;
};

// "PORT,IRQ,SEGMENT" (hex port and segment); "none" is checked by the caller.
bool parseResources(const std::string& value, Resources& r) {
    // The pattern admits only IRQ 0 to 15 and hex digits, so the conversions below need no checks.
    // "250,10,C800" gives port 250h, IRQ 10 and a window at C8000h.
    if (!matchesPattern(value, "[0-9A-Fa-f]{3},([0-9]|1[0-5]),[0-9A-Fa-f]{4}")) return false;
    r.port = uint16_t(std::strtoul(splitField(value, 0).c_str(), nullptr, 16));
    r.irq = std::atoi(splitField(value, 1).c_str());
    r.segment = uint16_t(std::strtoul(splitField(value, 2).c_str(), nullptr, 16));
    return true;
}

} // namespace

std::vector<OptionKey> captureOptionKeys() {
    return {
        {"capture", "250,10,C800",
         [](const std::string& v) {
             Resources r;
             return v == "none" || parseResources(v, r);
         },
         "PORT,IRQ,SEGMENT (hex) or none"},
        {"capture.source", "pattern",
         [](const std::string& v) { return v == "pattern" || prefixed(v, {"png:", "av:", "v4l2:"}); },
         "pattern, png:DIR, av:SOURCE or v4l2:DEVICE"},
    };
}

bool installCaptureCard(Machine& m, std::string& error) {
    std::string setting = m.options.get("capture");
    if (setting == "none") return true;
    Resources r;
    parseResources(setting, r);
    // A multiple of 100h puts the window on a 4 KiB boundary: C800 passes, C810 does not.
    if (r.segment % 0x100 != 0) {
        char text[80];
        std::snprintf(text, sizeof text, "capture: the window segment %04X is not a multiple of 100h", r.segment);
        error = text;
        return false;
    }
    // The source is made first, so a failure leaves the machine without a half-installed card.
    auto source = makeVideoSource(m.options.get("capture.source"), error);
    if (!source) {
        error = "capture.source: " + error;
        return false;
    }
    m.add<CaptureCard>(m, r.port, r.irq, r.segment, std::move(source));
    return true;
}

} // namespace pc
