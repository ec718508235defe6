// The video BIOS (INT 10h) and the VESA BIOS Extensions 1.2 of the adapter: mode sets with the
// register values and the BIOS data area they leave, the DAC block functions, the display
// combination code, the Cirrus Logic inquiry, and VBE 4F00h-4F05h with the information blocks
// in their published layouts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "pc/bios.h"
#include "pc/video/adapter.h"
#include "pc/video/font.h"

namespace pc {
namespace {

// The VESA numbers of the standard geometries.
struct Numbered {
    // The bits field counts colour bits, not storage, so 15 and 16 are separate entries although
    // both take two bytes a pixel.
    uint16_t number, width, height;
    uint8_t bits;
};
// Looked up by exact width, height and bits. A geometry without an entry is still usable:
// parseVesaModes gives it a number from 120h upwards, above the highest entry here.
constexpr Numbered kVesaNumbers[] = {
    {0x100, 640, 400, 8},    {0x101, 640, 480, 8},    {0x103, 800, 600, 8},    {0x105, 1024, 768, 8},
    {0x107, 1280, 1024, 8},  {0x10D, 320, 200, 15},   {0x10E, 320, 200, 16},   {0x10F, 320, 200, 24},
    {0x110, 640, 480, 15},   {0x111, 640, 480, 16},   {0x112, 640, 480, 24},   {0x113, 800, 600, 15},
    {0x114, 800, 600, 16},   {0x115, 800, 600, 24},   {0x116, 1024, 768, 15},  {0x117, 1024, 768, 16},
    {0x118, 1024, 768, 24},  {0x119, 1280, 1024, 15}, {0x11A, 1280, 1024, 16}, {0x11B, 1280, 1024, 24},
};

// This text goes through parseVesaModes like any other list, so each entry must meet its pattern
// and limits; one bad entry would leave the default list empty.
constexpr char kDefaultModes[] =
    "640x400x8,640x480x8,800x600x8,1024x768x8,640x480x15,640x480x16,640x480x24,800x600x15,800x600x16,800x600x24";

constexpr char kOemString[] = "Emulated SVGA BIOS";

// BIOS mode numbers the data area shows for the VESA modes: 60h + the mode's place in the list.
constexpr uint8_t kExtendedModeBase = 0x60;

// Rounds up to whole bytes: 8 bits give 1, 15 give 22 / 8 = 2, 24 give 3.
uint8_t bytesPerPixel(uint8_t bits) { return uint8_t((bits + 7) / 8); }

} // namespace

// Collects the modes in a local list and moves it to the output only after the whole text has
// passed, so a false return leaves the caller's list as it was.
bool parseVesaModes(const std::string& text, std::vector<VesaMode>& out) {
    std::vector<VesaMode> modes;
    std::stringstream in(text);
    std::string item;
    uint16_t spare = 0x120;
    while (std::getline(in, item, ',')) {
        if (!matchesPattern(item, "[0-9]{1,4}x[0-9]{1,4}x(8|15|16|24)")) return false;
        VesaMode v;
        // The limits below also keep the derived timing in range. A width of 1600 is 200
        // characters, for which programTiming stores a total of 250 - 5 = 245 in one byte; a
        // height of 900 makes 900 * 35 / 32 = 984 total lines, under the 1024 that 10 bits can
        // count.
        int w = std::stoi(splitField(item, 0, 'x')), h = std::stoi(splitField(item, 1, 'x'));
        // The CRTC counts characters of 8 pixels in 8 bits and lines in 10 bits.
        if (w < 64 || w > 1600 || w % 8 || h < 64 || h > 900) return false;
        v.width = uint16_t(w);
        v.height = uint16_t(h);
        v.bits = uint8_t(std::stoi(splitField(item, 2, 'x')));
        // Lines are stored without padding. As the width is a multiple of 8, so is the pitch, and
        // setVesaMode can divide it by 8 without a remainder.
        v.pitch = v.width * bytesPerPixel(v.bits);
        for (const Numbered& n : kVesaNumbers)
            if (n.width == v.width && n.height == v.height && n.bits == v.bits) v.number = n.number;
        for (const VesaMode& o : modes)
            if (o.number == v.number && v.number) return false;   // the same mode twice
        // Spare numbers are handed out in list order, so reordering the text changes the number
        // under which an unlisted geometry is known.
        if (!v.number) v.number = spare++;
        modes.push_back(v);
    }
    // Empty text yields no items and fails here. At the upper limit, the list in the ROM takes 64
    // * 2 + 2 = 130 bytes and the last data area number is 60h + 63 = 9Fh, still one byte.
    if (modes.empty() || modes.size() > 64) return false;
    out = std::move(modes);
    return true;
}

std::vector<VesaMode> defaultVesaModes() {
    std::vector<VesaMode> modes;
    parseVesaModes(kDefaultModes, modes);
    return modes;
}

// ---- ROM ------------------------------------------------------------------------------------

void VideoAdapter::buildRom() {
    auto& b = rom_.bytes;
    // An expansion ROM starts with 55h AAh and gives its length in units of 512 bytes.
    b[0] = 0x55;
    b[1] = 0xAA;
    b[2] = uint8_t(kRomSize / 512);
    // The array's sizeof includes the closing zero, which callers that follow the pointer from VBE
    // function 00h need to find the end of the name.
    std::memcpy(&b[kOemStringOffset], kOemString, sizeof kOemString);
    size_t at = kModeListOffset;
    for (const VesaMode& v : modes_) {
        b[at++] = uint8_t(v.number);
        b[at++] = uint8_t(v.number >> 8);
    }
    // The word FFFFh ends the list of mode numbers; programs walk the list until they meet it.
    b[at++] = 0xFF;
    b[at++] = 0xFF;
    // Glyphs lie in character order, 16 or 8 bytes each, so character 41h starts 410h bytes into
    // the 8x16 font. Vector 1Fh relies on this order to reach the second half of the 8x8 font.
    for (int c = 0; c < 256; ++c) {
        std::memcpy(&b[kFont16Offset + 16 * c], glyph8x16(uint8_t(c)), 16);
        std::memcpy(&b[kFont8Offset + 8 * c], glyph8x8(uint8_t(c)), 8);
    }
}

// ---- mode sets ------------------------------------------------------------------------------

// The CRTC timing of a mode: chars characters per line, scanLines lines shown of totalLines,
// maximum scan line maxScan, at a line rate near 31.5 kHz.
void VideoAdapter::programTiming(int chars, int dotsPerChar, int scanLines, uint8_t maxScan, int totalLines,
                                 double hz) {
    // Callers must set misc and mode_ first, because the clock search and the row factor below
    // read them. With 80 characters the total is 100, blanking ends at 98, and retrace runs from
    // 84 to 96. Register 0 holds the total less 5, here 95.
    int total = chars * 5 / 4;
    int endBlank = total - 2, retraceStart = chars + chars / 20, retraceEnd = chars + chars / 5;
    // Bit 7 of register 11h write-protects CRTC registers 0 to 7. It is cleared while they are
    // loaded and set again at the end.
    crtc[0x11] &= 0x7F;
    crtc[0x00] = uint8_t(total - 5);
    crtc[0x01] = uint8_t(chars - 1);
    crtc[0x02] = uint8_t(chars);
    // The end of blanking has six bits split over two registers: the low five go here, the sixth
    // into bit 7 of register 5. For 98 (62h) register 3 becomes 82h and register 5 becomes 80h, as
    // the low five bits of 96 are zero.
    crtc[0x03] = uint8_t(0x80 | (endBlank & 0x1F));
    crtc[0x04] = uint8_t(retraceStart);
    crtc[0x05] = uint8_t(((endBlank & 0x20) << 2) | (retraceEnd & 0x1F));
    int vt = totalLines - 2, vde = scanLines - 1, vrs = scanLines + 10, vbs = scanLines + 7;
    crtc[0x06] = uint8_t(vt);
    crtc[0x07] = uint8_t((vt >> 8 & 1) | (vde >> 8 & 1) << 1 | (vrs >> 8 & 1) << 2 | (vbs >> 8 & 1) << 3 | 0x10 |
                         (vt >> 9 & 1) << 5 | (vde >> 9 & 1) << 6 | (vrs >> 9 & 1) << 7);
    crtc[0x08] = 0;
    crtc[0x09] = maxScan;
    crtc[0x10] = uint8_t(vrs);
    crtc[0x12] = uint8_t(vde);
    crtc[0x15] = uint8_t(vbs);
    crtc[0x16] = uint8_t(totalLines - 8);
    crtc[0x18] = 0xFF;
    // Retrace ends two lines after it starts, and only the low four bits of that line are kept:
    // 410 + 2 = 412 gives 0Ch, stored as 8Ch.
    crtc[0x11] = uint8_t(0x80 | ((vrs + 2) & 0x0F));   // the BIOS leaves the timing write-protected

    // The clock for hz pictures a second.
    double want = double(total) * dotsPerChar * totalLines * hz;
    modeClock_ = want;
    // Clock select 3 in misc bits 2-3 means the programmable synthesiser. The BIOS modes select 0
    // or 1, so their sequencer clock registers are left alone.
    if (kind_ == AdapterKind::Cirrus && (misc & 0x0C) == 0x0C) {
        double best = 1e30;
        // Tries every numerator, divisor and post-divider and keeps the closest frequency; on a
        // tie the first found stays, so the halved clock wins. For 640x480 the target is 100 * 8 *
        // 525 * 60 = 25.2 MHz, met within a few hertz by n = 88, d = 25 with halving, which stores
        // 58h and 33h.
        for (int post = 1; post >= 0; --post)
            for (int d = 1; d < 32; ++d)
                for (int n = 1; n < 128; ++n) {
                    double f = 14318180.0 * n / (d * (post ? 2 : 1));
                    if (std::fabs(f - want) < best) {
                        best = std::fabs(f - want);
                        seq[0x0E] = uint8_t(n);
                        seq[0x1E] = uint8_t(d << 1 | post);
                    }
                }
    }
    nominalActive_ = chars;
    nominalTotal_ = total;
    // Computed last, when misc, the synthesiser registers and modeClock_ already hold the new
    // mode's values.
    nominalLineNs_ = total * dotsPerChar * 1e9 / pixelClock();
    // Counts the scan lines that show one stored row. A maxScan of 41h gives 2 and so a row factor
    // of 4; 40h gives 1 and a factor of 2. Text counts as 1, since its maxScan is the character
    // height rather than a repetition.
    int repeat = (mode_ == Mode::Text ? 1 : (maxScan & 0x1F) + 1) * ((maxScan & 0x80) ? 2 : 1);
    nominalRowFactor_ = repeat * 2;
}

// Components are 6-bit values, 0 to 63. The text palette fills 64 entries and leaves the other 192
// black.
void VideoAdapter::loadDefaultDac(bool text) {
    dac.fill(0);
    auto set = [&](int i, int r, int g, int b) {
        dac[3 * i] = uint8_t(r);
        dac[3 * i + 1] = uint8_t(g);
        dac[3 * i + 2] = uint8_t(b);
    };
    if (text) {
        // The 64 colours of the attribute palette: bits 0-2 two-thirds blue, green, red,
        // bits 3-5 one third of each.
        for (int i = 0; i < 64; ++i)
            set(i, (i >> 2 & 1) * 42 + (i >> 5 & 1) * 21, (i >> 1 & 1) * 42 + (i >> 4 & 1) * 21,
                (i & 1) * 42 + (i >> 3 & 1) * 21);
        return;
    }
    // 256 colours: the 16 text colours, 16 greys, then hues at decreasing brightness.
    for (int i = 0; i < 16; ++i) {
        // Bit 3 of the colour adds 21 to all three components. Colour 6 gets green 21 instead of
        // 42, which turns dark yellow into brown.
        int hi = (i >> 3) * 21;
        set(i, (i >> 2 & 1) * 42 + hi, (i == 6 ? 21 : (i >> 1 & 1) * 42) + hi, (i & 1) * 42 + hi);
    }
    for (int i = 0; i < 16; ++i) set(16 + i, i * 63 / 15, i * 63 / 15, i * 63 / 15);
    for (int i = 32; i < 256; ++i) {
        // Each band of 24 entries runs once round the hues, and each next band is 6 darker, from
        // 63 down to 9 in the last, partial band. Entry 58 is step 2 of the second band: level 57,
        // segment 0, f = 2 * 57 / 4 = 28, hence red 57, green 28, blue 0.
        int hue = (i - 32) % 24, level = 63 - ((i - 32) / 24) * 6;
        int seg = hue / 4, f = (hue % 4) * level / 4;
        int r = 0, g = 0, b = 0;
        switch (seg) {
        case 0: r = level, g = f; break;
        case 1: r = level - f, g = level; break;
        case 2: g = level, b = f; break;
        case 3: g = level - f, b = level; break;
        case 4: b = level, r = f; break;
        default: b = level - f, r = level; break;
        }
        set(i, r, g, b);
    }
}

void VideoAdapter::updateDataArea(uint8_t mode, int columns, int rows, int charHeight, uint16_t pageSize, bool keep) {
    Memory& mem = m_.mem;
    mem.write8(kBdaVideoArea, mode);
    mem.write16(0x44A, uint16_t(columns));
    mem.write16(0x44C, pageSize);
    mem.write16(0x44E, 0);                                   // page offset
    for (uint32_t a = 0x450; a < 0x460; a += 2) mem.write16(a, 0);   // cursor positions of 8 pages
    mem.write16(0x460, 0x0607);                              // cursor shape
    mem.write8(0x462, 0);                                    // active page
    mem.write16(0x463, 0x3D4);                               // CRTC base port
    mem.write8(0x465, mode == 0x03 ? 0x29 : 0x09);           // mode control
    mem.write8(0x466, mode == 0x03 ? 0x30 : 0x3F);           // colour select
    // The data area holds the number of the last row, so 25 rows are stored as 24.
    mem.write8(kBdaRows, uint8_t(rows - 1));
    mem.write16(0x485, uint16_t(charHeight));
    // Bit 7 records that the mode set kept video memory; INT 10h function 0Fh reads it back into
    // bit 7 of AL.
    mem.write8(kBdaEgaInfo, uint8_t((mem.read8(kBdaEgaInfo) & 0x7F) | (keep ? 0x80 : 0)));
    // The character tables: 8x8 for graphics, the text font for text.
    m_.setVector(0x43, FarPtr(kRomSegment, mode == 0x03 ? kFont16Offset : kFont8Offset));
    // Vector 1Fh points at characters 80h to FFh of the 8x8 font, which begin 1024 bytes into it.
    m_.setVector(0x1F, FarPtr(kRomSegment, uint16_t(kFont8Offset + 128 * 8)));
}

// Registers every mode shares.
static void commonRegisters(VideoAdapter& a, bool text) {
    // These are defaults that the mode setters refine afterwards: setVesaMode replaces gc[6],
    // crtc[0x1B] and hiddenDac, so this function has to run before those writes.
    a.seq[0] = 0x03;
    a.seq[1] = text ? 0x00 : 0x01;   // 9- or 8-dot characters
    // Text writes only planes 0 and 1, which hold characters and attributes; graphics opens all
    // four planes, which the chain-4 bit in seq[4] then joins into linear bytes.
    a.seq[2] = text ? 0x03 : 0x0F;
    a.seq[3] = 0x00;
    a.seq[4] = text ? 0x02 : 0x0E;
    a.gc.fill(0);
    a.gc[5] = text ? 0x10 : 0x40;
    a.gc[6] = text ? 0x0E : 0x05;   // memory map B8000h (text) or A0000h, graphics-mode bit
    a.gc[7] = 0x0F;
    a.gc[8] = 0xFF;
    constexpr uint8_t kTextPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                          0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    // In graphics the palette maps each index to itself so that it doesn't alter pixel values. In
    // text, entry 6 is 14h, which loadDefaultDac("text") sets to red 42, green 21: brown.
    for (int i = 0; i < 16; ++i) a.attr[i] = text ? kTextPalette[i] : uint8_t(i);
    a.attr[0x10] = text ? 0x0C : 0x41;
    a.attr[0x11] = 0x00;
    a.attr[0x12] = 0x0F;
    a.attr[0x13] = text ? 0x08 : 0x00;
    a.attr[0x14] = 0x00;
    a.attrIndex = 0x20;   // palette connected: the picture shows
    a.attrData = false;
    // Clears the display start and cursor position along with the cursor shape, whose two
    // registers are then set for the mode.
    for (int i = 0x0A; i <= 0x0F; ++i) a.crtc[i] = 0;
    a.crtc[0x0A] = text ? 0x0D : 0x20;   // cursor start (bit 5: off)
    a.crtc[0x0B] = text ? 0x0E : 0x00;
    a.crtc[0x14] = text ? 0x1F : 0x40;   // dword addressing in graphics
    a.crtc[0x17] = 0xA3;
    a.crtc[0x1A] = 0x00;
    a.crtc[0x1B] = 0x00;
    a.crtc[0x1D] = 0x00;
    a.pixelMask = 0xFF;
    a.hiddenDac = 0x00;
    a.windowPos = {0, 0};
    a.dacWriteIndex = a.dacReadIndex = a.dacComponent = 0;
}

void VideoAdapter::setBiosMode(uint8_t mode, bool keep) {
    // Any other number returns before anything changes, so the current mode stays in force.
    if (mode != 0x03 && mode != 0x13) return;   // the modes this BIOS offers
    bool text = mode == 0x03;
    mode_ = text ? Mode::Text : Mode::Vga256;
    vesa_ = nullptr;
    modeNumber_ = mode;
    misc = text ? 0x67 : 0x63;   // 28.322 MHz (720 dots) or 25.175 MHz (640 dots)
    commonRegisters(*this, text);
    crtc[0x13] = 0x28;
    // Both modes scan 400 lines. Text shows 25 rows of 16 lines (maxScan 4Fh), and mode 13h shows
    // each of its 200 rows twice (41h).
    programTiming(80, text ? 9 : 8, 400, text ? 0x4F : 0x41, 449, 70.0);
    nominalWidth_ = text ? 720 : 320;
    nominalHeight_ = text ? 400 : 200;
    loadDefaultDac(text);
    if (!keep) {
        // Text memory is cleared to blanks with attribute 07h, light grey on black, as pairs of
        // character and attribute; zeroes would make the attribute black on black. The bounds
        // allow for a video memory smaller than the cleared area.
        if (text)
            for (size_t i = 0; i < 0x8000 && i + 1 < vram.size(); i += 2) vram[i] = 0x20, vram[i + 1] = 0x07;
        else
            std::memset(vram.data(), 0, std::min<size_t>(0x10000, vram.size()));
    }
    updateDataArea(mode, text ? 80 : 40, 25, text ? 16 : 8, text ? 0x1000 : 0xFA00, keep);
    if (!keep) noteWritten(0, uint32_t(std::min<size_t>(text ? 0x8000 : 0x10000, vram.size())));
    dirty_ = true;
}

// Bit 15 of the number asks for video memory to be kept. It is stripped before the search, so
// modeNumber_, which VBE function 03h returns, never contains it.
bool VideoAdapter::setVesaMode(uint16_t bx) {
    bool keep = (bx & 0x8000) != 0;
    uint16_t number = bx & 0x7FFF;
    if (number == 0x03 || number == 0x13) {
        setBiosMode(uint8_t(number), keep);
        return true;
    }
    const VesaMode* v = nullptr;
    for (const VesaMode& mo : modes_)
        if (mo.number == number) v = &mo;
    // Checked before any register is touched: an unknown mode, or one too large for video memory,
    // leaves the old mode running.
    if (!v || v->bytes() > vram.size()) return false;
    mode_ = Mode::Vesa;
    // This points into modes_, so that list must not be changed or reallocated while the mode is
    // in use.
    vesa_ = v;
    modeNumber_ = number;
    misc = 0xEF;   // clock 3: the synthesiser (Cirrus) or the mode's own clock
    commonRegisters(*this, false);
    if (layout_ == WindowLayout::Apart32) gc[6] = 0x01;   // 128 KiB at A0000h: window B lies at B000h
    // The offset counts units of 8 bytes. A pitch of 2400 gives 300 (12Ch): 2Ch goes to register
    // 13h, and bit 8 becomes bit 4 of register 1Bh, making it 12h.
    uint32_t offset = v->pitch / 8;
    crtc[0x13] = uint8_t(offset);
    crtc[0x1B] = uint8_t(0x02 | ((offset >> 8) & 1) << 4);   // extended addressing, offset bit 8
    if (v->bits == 15) hiddenDac = kind_ == AdapterKind::Cirrus ? 0xF0 : 0;
    if (v->bits == 16) hiddenDac = kind_ == AdapterKind::Cirrus ? 0xE1 : 0;
    if (v->bits == 24) hiddenDac = kind_ == AdapterKind::Cirrus ? 0xE5 : 0;
    // With 320x200 this gives 400 scan lines of 437 in all, each row shown twice through maxScan
    // 41h; 480 lines get 525 without doubling.
    bool low = v->height < 350;   // low resolutions are double-scanned
    int lines = low ? 2 * v->height : v->height;
    programTiming(v->width / 8, 8, lines, low ? 0x41 : 0x40, lines * 35 / 32, 60.0);
    nominalWidth_ = v->width;
    nominalHeight_ = v->height;
    // Direct colour modes take no colours from the palette at this point, so the DAC keeps its
    // earlier contents.
    if (v->bits == 8) loadDefaultDac(false);
    if (!keep) std::fill(vram.begin(), vram.end(), 0);
    // The place in modes_ gives the one-byte number for the data area, since VESA numbers need
    // more than 8 bits.
    int index = int(v - modes_.data());
    updateDataArea(uint8_t(kExtendedModeBase + index), v->width / 8, v->height / 16, 16, 0, keep);
    if (!keep) noteWritten(0, uint32_t(vram.size()));
    dirty_ = true;
    return true;
}

// ---- INT 10h --------------------------------------------------------------------------------

void VideoAdapter::videoBios(Regs& r) {
    touch();
    Memory& mem = m_.mem;
    switch (r.ah()) {
    // Bit 7 of AL asks for memory to be kept; the other seven bits are the mode.
    case 0x00: setBiosMode(r.al() & 0x7F, (r.al() & 0x80) != 0); break;
    // Joins the mode with the keep flag, so mode 13h set through AL = 93h is reported as 93h
    // again.
    case 0x0F:
        r.setAL(uint8_t((mem.read8(kBdaVideoArea) & 0x7F) | (mem.read8(kBdaEgaInfo) & 0x80)));
        r.setAH(uint8_t(mem.read16(0x44A)));
        r.setBH(mem.read8(0x462));
        break;
    case 0x10: {
        // DAC: 10h set one register, 12h set a block, 15h read one, 17h read a block.
        uint32_t table = FarPtr(r.es, r.dx).linear();
        switch (r.al()) {
        case 0x10:
            dac[size_t(r.bl()) * 3] = r.dh() & 0x3F;
            dac[size_t(r.bl()) * 3 + 1] = r.ch() & 0x3F;
            dac[size_t(r.bl()) * 3 + 2] = r.cl() & 0x3F;
            dirty_ = true;
            break;
        // The block read and the block write below and above both wrap the register number at 256:
        // BX = 254 with CX = 4 covers 254, 255, 0 and 1. A CX of zero transfers nothing.
        case 0x12:
            for (uint32_t i = 0; i < r.cx; ++i)
                for (uint32_t c = 0; c < 3; ++c)
                    dac[size_t((r.bx + i) & 0xFF) * 3 + c] = mem.read8(table + 3 * i + c) & 0x3F;
            dirty_ = true;
            break;
        case 0x15:
            r.setDH(dac[size_t(r.bl()) * 3]);
            r.setCH(dac[size_t(r.bl()) * 3 + 1]);
            r.setCL(dac[size_t(r.bl()) * 3 + 2]);
            break;
        case 0x17:
            for (uint32_t i = 0; i < r.cx; ++i)
                for (uint32_t c = 0; c < 3; ++c) mem.write8(table + 3 * i + c, dac[size_t((r.bx + i) & 0xFF) * 3 + c]);
            break;
        default: break;
        }
        break;
    }
    case 0x12:
        if (r.bl() == 0x10) {   // EGA information: colour, 256 KiB
            r.bx = 0x0003;
            r.cx = 0x0009;
        } else if (r.bl() == 0x80 && kind_ == AdapterKind::Cirrus) {
            r.ax = kCirrusControllerType;   // the extended BIOS inquiry
        }
        break;
    case 0x1A:
        // AL = 1Ah in the reply tells the caller that the function exists; BL = 08h names the
        // active display and BH = 0 says there is no second one.
        if (r.al() == 0x00) {   // display combination: a VGA with colour display
            r.setAL(0x1A);
            r.bx = 0x0008;
        }
        break;
    case 0x4F:
        // A plain VGA leaves AX unchanged. Callers look for 4Fh in AL, so they conclude that VBE
        // is absent.
        if (kind_ != AdapterKind::Vga) vbe(r);
        break;
    default: break;
    }
}

void VideoAdapter::vbe(Regs& r) {
    Memory& mem = m_.mem;
    uint32_t block = FarPtr(r.es, r.di).linear();
    // AL = 4Fh means the function is supported; AH is 0 for success and 1 for failure.
    constexpr uint16_t kOk = 0x004F, kFailed = 0x014F;
    switch (r.al()) {
    case 0x00: {   // controller information
        uint8_t b[256] = {};
        std::memcpy(b, "VESA", 4);
        auto put16 = [&](int at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
        // The version is 1.2. Far pointers are stored offset first, then segment, and memory is
        // counted in 64 KiB units, so 1 MiB reads as 16. Fields not written stay zero.
        put16(0x04, 0x0102);
        put16(0x06, kOemStringOffset);
        put16(0x08, kRomSegment);
        put16(0x0E, kModeListOffset);
        put16(0x10, kRomSegment);
        put16(0x12, uint16_t(vram.size() / 65536));
        mem.write(block, b, sizeof b);
        r.ax = kOk;
        break;
    }
    case 0x01: {   // mode information
        const VesaMode* v = nullptr;
        for (const VesaMode& mo : modes_)
            if (mo.number == (r.cx & 0x3FFF)) v = &mo;
        if (!v) {
            r.ax = kFailed;
            break;
        }
        uint8_t b[256] = {};
        auto put16 = [&](int at, uint16_t x) { b[at] = uint8_t(x), b[at + 1] = uint8_t(x >> 8); };
        // A mode that exceeds video memory is still described, but with attribute bit 0 clear;
        // setVesaMode refuses it by the same comparison.
        bool fits = v->bytes() <= vram.size();
        put16(0x00, uint16_t(0x1A | (fits ? 1 : 0)));   // colour graphics, extended information
        const VesaWindow& a = vesaWindow(layout_, 0);
        const VesaWindow& wb = vesaWindow(layout_, 1);
        b[0x02] = a.attributes;
        b[0x03] = wb.attributes;
        put16(0x04, uint16_t(granularity() / 1024));
        put16(0x06, a.sizeKiB);
        put16(0x08, a.segment);
        put16(0x0A, wb.segment);
        put16(0x0C, kWindowFunctionOffset);
        put16(0x0E, kRomSegment);
        put16(0x10, uint16_t(v->pitch));
        put16(0x12, v->width);
        put16(0x14, v->height);
        b[0x16] = 8;
        b[0x17] = 16;
        b[0x18] = 1;                                    // planes
        b[0x19] = v->bits == 15 ? 16 : v->bits;         // 5-5-5 modes store 16 bits a pixel
        b[0x1A] = 1;                                    // banks
        b[0x1B] = v->bits == 8 ? 4 : 6;                 // packed pixel or direct colour
        b[0x1C] = 0;
        // Holds the number of images beyond the first: a mode of 307200 bytes fits three times
        // into 1 MiB, giving 2. The fits test keeps the subtraction from going below zero.
        b[0x1D] = uint8_t(std::min<size_t>(255, fits ? vram.size() / v->bytes() - 1 : 0));
        b[0x1E] = 1;
        struct Masks {
            uint8_t rs, rp, gs, gp, bs, bp, xs, xp;
        };
        Masks mk{};
        // Each pair is a field's width in bits and its lowest bit position, for red, green, blue
        // and the reserved bits. 5-6-5 has red at bit 11, green at 5 and blue at 0. In 8-bit modes
        // all stay zero.
        if (v->bits == 15) mk = {5, 10, 5, 5, 5, 0, 1, 15};
        if (v->bits == 16) mk = {5, 11, 6, 5, 5, 0, 0, 0};
        if (v->bits == 24) mk = {8, 16, 8, 8, 8, 0, 0, 0};
        b[0x1F] = mk.rs, b[0x20] = mk.rp, b[0x21] = mk.gs, b[0x22] = mk.gp;
        b[0x23] = mk.bs, b[0x24] = mk.bp, b[0x25] = mk.xs, b[0x26] = mk.xp;
        b[0x27] = 0;
        mem.write(block, b, sizeof b);
        r.ax = kOk;
        break;
    }
    case 0x02: r.ax = setVesaMode(r.bx) ? kOk : kFailed; break;
    case 0x03:
        r.bx = modeNumber_;
        r.ax = kOk;
        break;
    case 0x04: {   // save and restore the adapter's state
        uint32_t buffer = FarPtr(r.es, r.bx).linear();
        switch (r.dl()) {
        // The size is reported in 64-byte blocks, rounded up: 900 bytes would need 15.
        case 0x00: r.bx = uint16_t((stateSize() + 63) / 64); break;
        case 0x01: saveState(buffer); break;
        case 0x02: restoreState(buffer); break;
        // Returns at once so that the success code after the switch doesn't overwrite the failure.
        default: r.ax = kFailed; return;
        }
        r.ax = kOk;
        break;
    }
    case 0x05: {   // window control
        int w = r.bl();
        // The range test comes first, so that w is a valid index for windowExists and windowPos.
        if (w > 1 || !windowExists(w) || r.bh() > 1) {
            r.ax = kFailed;
            break;
        }
        if (r.bh() == 0) {
            // The Cirrus offset registers hold 8 bits.
            windowPos[w] = kind_ == AdapterKind::Cirrus ? uint16_t(r.dx & 0xFF) : r.dx;
            dirty_ = true;
        } else {
            r.dx = windowPos[w];
        }
        r.ax = kOk;
        break;
    }
    default: break;   // not supported: AL stays as it was
    }
}

// ---- state save and restore -----------------------------------------------------------------

namespace {
// Visits every part of the adapter's state in one fixed order.
template <class A, class F> void visitState(A& a, F&& io) {
    // Size, save and restore all walk this list, so a field added here enters all three together.
    // Its position fixes the buffer layout: moving an entry makes buffers saved earlier
    // unreadable.
    io(&a.misc, 1);
    io(&a.seqIndex, 1);
    io(a.seq.data(), a.seq.size());
    io(&a.crtcIndex, 1);
    io(a.crtc.data(), a.crtc.size());
    io(&a.gcIndex, 1);
    io(a.gc.data(), a.gc.size());
    io(&a.attrIndex, 1);
    io(a.attr.data(), a.attr.size());
    io(a.dac.data(), a.dac.size());
    io(&a.pixelMask, 1);
    io(&a.hiddenDac, 1);
    // The elements are 16 bits wide, so the length is taken in bytes with sizeof rather than with
    // size().
    io(a.windowPos.data(), sizeof a.windowPos);
}
} // namespace

uint32_t VideoAdapter::stateSize() const {
    uint32_t n = 0;
    visitState(*this, [&](const void*, size_t len) { n += uint32_t(len); });
    // The 30 and 7 must match the loop counts in saveState and restoreState, or callers would
    // allocate a buffer of the wrong size.
    return n + 30 + 7;   // and the BIOS's video data
}

void VideoAdapter::saveState(uint32_t linear) {
    // The lambda advances the address as it writes, so the BIOS bytes below follow directly after
    // the registers.
    visitState(*this, [&](const void* p, size_t len) {
        m_.mem.write(linear, p, len);
        linear += uint32_t(len);
    });
    for (uint32_t i = 0; i < 30; ++i) m_.mem.write8(linear++, m_.mem.read8(kBdaVideoArea + i));
    for (uint32_t i = 0; i < 7; ++i) m_.mem.write8(linear++, m_.mem.read8(kBdaRows + i));
}

void VideoAdapter::restoreState(uint32_t linear) {
    // Reads in the order in which saveState wrote. Video memory is not part of the buffer, so the
    // pixels stay as they are.
    visitState(*this, [&](void* p, size_t len) {
        m_.mem.read(linear, p, len);
        linear += uint32_t(len);
    });
    for (uint32_t i = 0; i < 30; ++i) m_.mem.write8(kBdaVideoArea + i, m_.mem.read8(linear++));
    for (uint32_t i = 0; i < 7; ++i) m_.mem.write8(kBdaRows + i, m_.mem.read8(linear++));
    dirty_ = true;
}

} // namespace pc
