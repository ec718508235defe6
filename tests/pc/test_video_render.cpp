// The picture rendered from video memory: each mode and depth (8-bit through the DAC), the
// hidden DAC's pixel format, BytesPerScanLine, start address and panning, the zoom steps'
// register values giving 2x and 4x, text mode with the built-in font, blanking.
#include <cstring>

#include "pc/machine.h"
#include "pc/video/font.h"
#include "tests/pc/video_fixture.h"

using namespace videotest;

namespace {

// Widens a six-bit DAC value to eight bits by repeating its top two bits at the bottom, so 0 stays
// 0 and 63 becomes 255; 20 gives 80 | 1 = 81. The value must be at most 63, or the shift runs into
// the neighbouring channel in dacRgb.
uint32_t expand6(uint8_t v) { return uint32_t(v << 2 | v >> 4); }
uint32_t dacRgb(const pc::VideoAdapter& v, uint8_t i) {
    return expand6(v.dac[i * 3]) << 16 | expand6(v.dac[i * 3 + 1]) << 8 | expand6(v.dac[i * 3 + 2]);
}

// Renders from the registers and memory as they are at the call, so a test has to call it again
// after each change it wants to see.
pc::Picture picture(const pc::VideoAdapter& v) {
    pc::Picture p;
    v.render(p);
    return p;
}

// There is no bounds check: a wrong picture size would read another pixel or run past the end,
// which is why the tests assert width and height before looking at far corners.
uint32_t at(const pc::Picture& p, int x, int y) { return p.pixels[size_t(y) * size_t(p.width) + size_t(x)]; }

TEST(VideoRender, Mode13hThroughTheDacAndPixelMask) {
    pc::VideoAdapter& v = bootVideo("adapter=vga");
    int10(0x0013);
    const uint8_t table[] = {63, 0, 0, 10, 20, 30};
    pc::writeFar(pc::FarPtr(kScratchSeg, 0), table, sizeof table);
    // BX is the first register, CX the count and ES:DX the table of red, green, blue triples.
    // Register 201 gets 10, 20, 30, which widen to 28h, 51h, 79h.
    int10(0x1012, 200, 2, 0, kScratchSeg);   // registers 200 and 201
    pc::poke8(pc::FarPtr(0xA000, 0), 200);
    pc::poke8(pc::FarPtr(0xA000, 319 + 199 * 320), 201);
    pc::Picture p = picture(v);
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 200);
    EXPECT_EQ(at(p, 0, 0), 0xFF0000u);
    EXPECT_EQ(at(p, 319, 199), 0x285179u);
    EXPECT_EQ(at(p, 1, 0), dacRgb(v, 0));
    pc::outp(0x3C6, 0x7F);   // the pixel mask selects the register
    p = picture(v);
    // The mask is ANDed with the pixel before the DAC lookup: 200 & 7Fh = 72, so the colour comes
    // from register 72 while the byte in memory is still 200.
    EXPECT_EQ(at(p, 0, 0), dacRgb(v, 200 & 0x7F));
    pc::powerOff();
}

struct DepthCase {
    uint16_t mode;
    uint32_t pitch;
    std::vector<uint8_t> bytes;   // one pixel
    uint32_t rgb;
};

TEST(VideoRender, VesaModesAtEachDepth) {
    // Bytes are in memory order, low byte first. 801Fh has bit 15 set, which 5-5-5 ignores,
    // leaving pure blue; 4210h is 16 in each channel, and 16 << 3 | 16 >> 2 = 84h. In 5-6-5, 0020h
    // is green 1, which widens to 4. The 24-bit pixel is stored blue, green, red.
    const DepthCase cases[] = {
        {0x110, 1280, {0x00, 0x7C}, 0xFF0000}, {0x110, 1280, {0xE0, 0x03}, 0x00FF00},
        {0x110, 1280, {0x1F, 0x80}, 0x0000FF}, {0x110, 1280, {0x10, 0x42}, 0x848484},
        {0x111, 1280, {0x00, 0xF8}, 0xFF0000}, {0x111, 1280, {0xE0, 0x07}, 0x00FF00},
        {0x111, 1280, {0x10, 0x00}, 0x000084}, {0x111, 1280, {0x20, 0x00}, 0x000400},
        {0x112, 1920, {0x10, 0x20, 0x30}, 0x302010},
    };
    for (const char* adapter : {"adapter=vesa", "adapter=cirrus"})
        for (const DepthCase& c : cases) {
            SCOPED_TRACE(std::string(adapter) + " mode " + std::to_string(c.mode));
            pc::VideoAdapter& v = bootVideo(adapter);
            ASSERT_EQ(int10(0x4F02, c.mode).ax, 0x004F);
            for (auto [x, y] : {std::pair{0, 0}, {639, 479}, {320, 102}}) {
                uint32_t a = uint32_t(y) * c.pitch + uint32_t(x) * uint32_t(c.bytes.size());
                std::memcpy(&v.vram[a], c.bytes.data(), c.bytes.size());
            }
            pc::Picture p = picture(v);
            ASSERT_EQ(p.width, 640);
            ASSERT_EQ(p.height, 480);
            EXPECT_EQ(at(p, 0, 0), c.rgb);
            EXPECT_EQ(at(p, 639, 479), c.rgb);
            EXPECT_EQ(at(p, 320, 102), c.rgb);
            // The neighbour is still black, so the pixel was drawn one pixel wide; this relies on
            // the mode set having cleared video memory.
            EXPECT_EQ(at(p, 321, 102), 0u);
            pc::powerOff();
        }

    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x101);
    v.vram[479 * 640 + 639] = 7;
    int10(0x1010, 7, 0x3F00, 0x3F00);   // red 63 (DH), green 63 (CH), blue 0 (CL)
    EXPECT_EQ(at(picture(v), 639, 479), 0xFFFF00u);
    pc::powerOff();
}

// Every pixel value of the 5-5-5 and 5-6-5 modes, a whole screen of them: each channel widens to
// 8 bits by repeating its top bits in the low ones.
TEST(VideoRender, EveryHighColourValueWidensItsChannels) {
    struct Case {
        uint16_t mode;
        int redBits, greenBits;
    };
    // Five bits become c << 3 | c >> 2 and six become c << 2 | c >> 4. The second shift is
    // negative below four bits, so the formula holds for widths from 4 to 8.
    auto widen = [](uint32_t c, int bits) { return (c << (8 - bits) | c >> (2 * bits - 8)) & 0xFF; };
    for (Case c : {Case{0x110, 5, 5}, Case{0x111, 5, 6}}) {
        SCOPED_TRACE(c.mode);
        pc::VideoAdapter& v = bootVideo("adapter=vesa");
        ASSERT_EQ(int10(0x4F02, c.mode).ax, 0x004F);
        for (uint32_t i = 0; i < 640 * 480; ++i) {
            // 7 is odd, so i * 7 modulo 65536 takes each 16-bit value once in 65536 pixels. The
            // screen holds 307200 pixels, more than four such passes, and i / 65536 moves the
            // values to other positions on each pass.
            uint16_t value = uint16_t(i * 7 + i / 65536);   // each value in turn, then shifted
            v.vram[2 * i] = uint8_t(value);
            v.vram[2 * i + 1] = uint8_t(value >> 8);
        }
        pc::Picture p = picture(v);
        ASSERT_EQ(p.width, 640);
        ASSERT_EQ(p.height, 480);
        int wrong = 0;
        for (uint32_t i = 0; i < 640 * 480; ++i) {
            uint32_t value = uint32_t(v.vram[2 * i] | v.vram[2 * i + 1] << 8);
            int g = c.greenBits;
            // Red starts above green, at bit 10 with five green bits and at bit 11 with six. In
            // 5-5-5 the & 31 also drops bit 15.
            uint32_t red = value >> (5 + g) & 31, green = value >> 5 & ((1u << g) - 1), blue = value & 31;
            uint32_t want = widen(red, 5) << 16 | widen(green, g) << 8 | widen(blue, 5);
            // The count goes up for mismatches alone, and the first three are reported, so a
            // broken channel does not print thousands of lines.
            if (p.pixels[i] != want && ++wrong <= 3) ADD_FAILURE() << "value " << value << ": " << p.pixels[i] << ", not " << want;
        }
        EXPECT_EQ(wrong, 0);
        pc::powerOff();
    }
}

TEST(VideoRender, HiddenDacSwitchesSixteenBitModeToFiveFiveFive) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x111);
    v.vram[0] = 0x00;
    v.vram[1] = 0x7C;
    // 7C00h read as 5-6-5 is red 01111 and green 100000: 15 widens to 7Bh and 32 to 82h.
    EXPECT_EQ(at(picture(v), 0, 0), 0x7B8200u);   // 5-6-5: red 15, green 32
    for (int i = 0; i < 4; ++i) pc::inp(0x3C6);
    pc::outp(0x3C6, 0xE0);
    EXPECT_EQ(at(picture(v), 0, 0), 0xFF0000u);   // 5-5-5: red 31
    pc::powerOff();
}

TEST(VideoRender, RowsFollowBytesPerScanLine) {
    pc::VideoAdapter& v = bootVideo("adapter=vesa vesa.modes=328x200x24,800x600x16");
    ASSERT_EQ(int10(0x4F02, 0x120).ax, 0x004F);
    // The offset register counts eight bytes a unit: 328 pixels of three bytes are 984 bytes, so
    // 123.
    EXPECT_EQ(readReg(0x3D4, 0x13), 328 * 3 / 8);
    v.vram[1 * 984 + 0] = 0xFF;            // row 1, blue
    v.vram[199 * 984 + 327 * 3 + 2] = 0xFF;   // last pixel, red
    pc::Picture p = picture(v);
    ASSERT_EQ(p.width, 328);
    ASSERT_EQ(p.height, 200);
    EXPECT_EQ(at(p, 0, 1), 0x0000FFu);
    EXPECT_EQ(at(p, 327, 199), 0xFF0000u);
    ASSERT_EQ(int10(0x4F02, 0x114).ax, 0x004F);   // 1600 bytes a line: offset 200
    v.vram[1600 + 2] = 0x1F;
    EXPECT_EQ(at(picture(v), 1, 1), 0x0000FFu);
    pc::powerOff();
}

// Fills video memory with bytes that differ from their neighbours.
void pattern(pc::VideoAdapter& v) {
    // i * 7 alone repeats every 256 bytes, and 1280 * 7 is a multiple of 256, so rows 1280 bytes
    // apart would be identical and a picture off by such a row would pass. The term that changes
    // every 512 bytes tells them apart.
    for (size_t i = 0; i < v.vram.size(); ++i) v.vram[i] = uint8_t(i * 7 + (i >> 9) * 13);
}

TEST(VideoRender, StartAddressAndPanningMoveThePicture) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x101);
    pattern(v);
    // Green takes the low six bits of the index and blue the high six, so no two registers share a
    // colour and a wrong byte shows up as a wrong pixel. Index 200 gives green 8 and blue 50.
    for (int i = 0; i < 256; ++i) int10(0x1010, uint16_t(i), uint16_t((i & 63) << 8 | (i >> 2)), uint16_t(63 - (i & 63)));
    // Pan(160, 100) on a 640-byte-per-line 8-bit screen: start 64 160 bytes.
    setReg(0x3D4, 0x0D, 0xA8);
    // The start address counts four bytes a unit: 64160 / 4 = 16040 = 3EA8h, the high byte here
    // and the low byte in 0Dh.
    setReg(0x3D4, 0x0C, 0x3E);
    pc::Picture p = picture(v);
    for (auto [x, y] : {std::pair{0, 0}, {5, 0}, {100, 37}, {639, 479}})
        EXPECT_EQ(at(p, x, y), dacRgb(v, v.vram[64160 + y * 640 + x])) << x << "," << y;
    // The read makes the next write to 3C0h an index. Index 13h has the palette source bit clear,
    // which blanks the screen, so the final 20h is needed before rendering.
    pc::inp(0x3DA);
    pc::outp(0x3C0, 0x13);
    pc::outp(0x3C0, 0x01);   // one more pixel
    pc::outp(0x3C0, 0x20);
    p = picture(v);
    EXPECT_EQ(at(p, 0, 0), dacRgb(v, v.vram[64161]));
    EXPECT_EQ(at(p, 10, 3), dacRgb(v, v.vram[64161 + 3 * 640 + 10]));
    pc::powerOff();

    // Pan(0, 300) on a 1280-byte-per-line 16-bit screen: start 384 000 needs CRTC 1Bh bit 0.
    pc::VideoAdapter& w = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x111);
    const uint32_t start = 384000;
    w.vram[start] = 0x1F;
    w.vram[start + 1] = 0x00;
    setReg(0x3D4, 0x0D, uint8_t(start >> 2));
    setReg(0x3D4, 0x0C, uint8_t(start >> 10));
    // 384000 / 4 = 17700h, one bit more than 0Ch and 0Dh hold. Mask FAh clears address bits 16
    // (bit 0) and 17 (bit 2) and keeps the rest of the register.
    setReg(0x3D4, 0x1B, uint8_t((readReg(0x3D4, 0x1B) & 0xFA) | ((start >> 18) & 1)));
    EXPECT_EQ(at(picture(w), 0, 0), 0x0000FFu);
    pc::powerOff();
}

// The register values of one zoom step: the horizontal timing given, the maximum scan line,
// and the selected clock halved.
struct Step {
    // Entry i goes to CRTC register i, 00h to 05h.
    uint8_t h[6];
    uint8_t maxScan;
};

// The clock is proportional to num / (den >> 1), halved again when bit 0 of den is set. The
// cheapest exact step comes first: set that bit, so 3Eh becomes 3Fh. If it is already set, the
// divisor is doubled, 15h (10) becoming 29h (20). With bit 5 set the divisor has no room to
// double, so the numerator is halved, rounding up: 5Fh becomes 30h.
void halveClock(uint8_t& num, uint8_t& den) {
    if (!(den & 1))
        den |= 1;
    else if (den & 0x20)
        num = uint8_t((num + 1) / 2);
    else
        den = uint8_t(((den & 0x3E) << 1) | 1);
}

void applyStep(const Step& s, bool halve = true) {
    // Bits 2 and 3 of the miscellaneous output pick the clock, and with it the register pair to
    // change: 67h selects clock 1, so 0Ch and 1Ch.
    int c = (pc::inp(0x3CC) >> 2) & 3;
    uint8_t num = readReg(0x3C4, uint8_t(0x0B + c)), den = readReg(0x3C4, uint8_t(0x1B + c));
    if (halve) halveClock(num, den);
    uint8_t r11 = readReg(0x3D4, 0x11);
    // Registers 00h to 07h ignore timing writes while bit 7 of 11h is set, so it is cleared first;
    // the old value goes back last, leaving the protection as it was found.
    setReg(0x3D4, 0x11, r11 & 0x7F);
    for (int i = 0; i < 6; ++i) setReg(0x3D4, uint8_t(i), s.h[i]);
    setReg(0x3D4, 0x09, s.maxScan);
    setReg(0x3D4, 0x1B, uint8_t(readReg(0x3D4, 0x1B) | 0x20));
    setReg(0x3C4, uint8_t(0x0B + c), num);
    setReg(0x3C4, uint8_t(0x1B + c), den);
    setReg(0x3D4, 0x11, r11);
}

// Integer division maps each factor by factor block to one plain pixel: at factor 2, (639, 479)
// must equal plain (319, 239). A failed size assertion ends this helper, not the test that called
// it.
void expectMagnified(const pc::Picture& zoomed, const pc::Picture& plain, int factor) {
    ASSERT_EQ(zoomed.width, plain.width);
    ASSERT_EQ(zoomed.height, plain.height);
    int wrong = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x)
            if (at(zoomed, x, y) != at(plain, x / factor, y / factor) && wrong++ < 5)
                ADD_FAILURE() << "at " << x << "," << y << " factor " << factor;
    EXPECT_EQ(wrong, 0);
}

TEST(VideoRender, ZoomStepsMagnifyTwoAndFourTimes) {
    // The total register holds characters less five and the displayed one characters less one: 2Dh
    // and 27h mean 50 and 40, half of the mode's 100 and 80. Bit 7 of the maximum scan line
    // doubles the rows.
    const Step first{{0x2D, 0x27, 0x28, 0x90, 0x2A, 0x8F}, 0xC0};
    const Step second{{0x14, 0x13, 0x14, 0x97, 0x16, 0x17}, 0xC1};
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x101);
    pattern(v);
    EXPECT_EQ(readReg(0x3D4, 0x00), 0x5F);
    EXPECT_EQ(readReg(0x3D4, 0x01), 0x4F);
    EXPECT_EQ(readReg(0x3D4, 0x02), 0x50);
    EXPECT_EQ(readReg(0x3D4, 0x03), 0x82);
    EXPECT_EQ(readReg(0x3D4, 0x04), 0x54);
    EXPECT_EQ(readReg(0x3D4, 0x05), 0x80);
    EXPECT_EQ(readReg(0x3D4, 0x09), 0x40);
    pc::Picture plain = picture(v);
    uint64_t period = v.framePeriodNs();
    applyStep(first);
    expectMagnified(picture(v), plain, 2);
    EXPECT_NEAR(double(v.framePeriodNs()), double(period), period * 0.05);   // the same refresh
    // Applied on top of the first step, so the clock is now a quarter. 25 characters in all with
    // 20 displayed give 4x across; C1h repeats each row twice and doubles that, giving 4x down.
    applyStep(second);
    expectMagnified(picture(v), plain, 4);
    pc::powerOff();

    // Mode 13h (maximum scan line 41h: double scan goes on) and text mode (double scan).
    for (uint16_t mode : {0x13, 0x03}) {
        SCOPED_TRACE(mode);
        pc::VideoAdapter& w = bootVideo("adapter=cirrus");
        int10(mode);
        pattern(w);
        pc::Picture before = picture(w);
        uint8_t ms = readReg(0x3D4, 0x09);
        // Setting just bit 7 keeps the repeat count or character height already in the low bits:
        // 41h becomes C1h.
        applyStep({{0x2D, 0x27, 0x28, 0x90, 0x2A, 0x8F}, uint8_t(ms | 0x80)});
        expectMagnified(picture(w), before, 2);
        pc::powerOff();
    }
}

TEST(VideoRender, InterlaceOffDoublesTheLines) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x101);
    pattern(v);
    pc::Picture plain = picture(v);
    setReg(0x3D4, 0x1A, 0x01);   // interlaced: each field shows every other row
    pc::Picture interlaced = picture(v);
    for (int x = 0; x < 640; x += 97) EXPECT_EQ(at(interlaced, x, 100), at(plain, x, 200));
    setReg(0x3D4, 0x1A, 0x00);
    EXPECT_EQ(picture(v), plain);
    pc::powerOff();
}

TEST(VideoRender, HalfTheCharactersWithoutHalfTheClockLosesThePicture) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x101);
    pattern(v);
    // Lines of 50 characters instead of 100 at an unchanged clock take half the time.
    applyStep({{0x2D, 0x27, 0x28, 0x90, 0x2A, 0x8F}, 0xC0}, false);
    pc::Picture p = picture(v);
    for (uint32_t px : p.pixels) ASSERT_EQ(px, 0u);   // the line rate doubled: out of range
    pc::powerOff();
}

TEST(VideoRender, BlankedWhilePaletteDisconnectedOrScreenOff) {
    pc::VideoAdapter& v = bootVideo("adapter=vga");
    int10(0x0013);
    std::memset(v.vram.data(), 15, 64000);
    EXPECT_EQ(at(picture(v), 10, 10), 0xFFFFFFu);
    pc::inp(0x3DA);
    pc::outp(0x3C0, 0x13);   // palette address source clear
    EXPECT_EQ(at(picture(v), 10, 10), 0u);
    // This data byte completes the write to 13h. Without it the 20h below would be taken as the
    // panning value and the screen would stay dark.
    pc::outp(0x3C0, 0x00);
    pc::outp(0x3C0, 0x20);
    EXPECT_EQ(at(picture(v), 10, 10), 0xFFFFFFu);
    setReg(0x3C4, 0x01, 0x21);   // screen off
    EXPECT_EQ(at(picture(v), 10, 10), 0u);
    pc::powerOff();
}

TEST(VideoRender, TextModeWithTheBuiltInFont) {
    pc::VideoAdapter& v = bootVideo("adapter=vga");
    int10(0x0003);
    pc::poke16(pc::FarPtr(0xB800, 0), 0x1F41);        // 'A', white on blue
    // Cell 81 of an 80-column screen is row 1, column 1, so its dots start at x = 9, y = 16.
    pc::poke16(pc::FarPtr(0xB800, 2 * 81), 0x4EC4);   // a line character, yellow on red
    setReg(0x3D4, 0x0E, 0);
    setReg(0x3D4, 0x0F, 0);   // the cursor on the 'A'
    pc::Picture p = picture(v);
    ASSERT_EQ(p.width, 720);
    ASSERT_EQ(p.height, 400);
    const uint32_t white = 0xFFFFFF, blue = 0x0000AA, yellow = 0xFFFF55, red = 0xAA0000;
    const uint8_t* a = pc::glyph8x16('A');
    for (int line = 0; line < 13; ++line)
        for (int dot = 0; dot < 9; ++dot) {
            bool on = dot < 8 && ((a[line] >> (7 - dot)) & 1);
            ASSERT_EQ(at(p, dot, line), on ? white : blue) << dot << "," << line;
        }
    // The cursor fills the full nine dots in the foreground colour.
    for (int dot = 0; dot < 9; ++dot) EXPECT_EQ(at(p, dot, 13), white);   // the cursor lines 13-14
    // C4h continues into the ninth dot (line graphics).
    const uint8_t* h = pc::glyph8x16(0xC4);
    for (int line = 0; line < 16; ++line) {
        // Bit 0 is the glyph's eighth dot, which the ninth, at x = 17, has to repeat.
        bool on = (h[line] & 1) != 0;
        EXPECT_EQ(at(p, 9 + 8, 16 + line), on ? yellow : red);
        EXPECT_EQ(at(p, 9 + 8, 16 + line), at(p, 9 + 7, 16 + line));
    }
    pc::powerOff();
}

} // namespace
