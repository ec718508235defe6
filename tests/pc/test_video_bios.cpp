// The video BIOS and the VESA BIOS Extensions of each adapter profile, and the information
// blocks at their published offsets.
#include <cstring>

#include "pc/bios.h"
#include "tests/pc/video_fixture.h"

using namespace videotest;

namespace {

// One row per adapter profile. A BIOS that lacks a function returns AX as it was passed, so 4F00h
// or 12FFh coming back unchanged means "not there", while 004Fh means supported (AL = 4Fh) and
// successful (AH = 0).
struct ProfileCase {
    const char* adapter;
    uint16_t vbeAx;       // AX after 4F00h
    uint8_t dccAl;        // AL after 1A00h
    uint16_t cirrusAx;    // AX after 12FFh with BL = 80h
};

// Each row boots its own machine and powers it off at the end of the loop body, so no adapter
// state carries over to the next profile.
TEST(VideoBios, EachProfileAnswersWhatItHas) {
    const ProfileCase cases[] = {
        {"cirrus", 0x004F, 0x1A, pc::VideoAdapter::kCirrusControllerType},
        {"vesa", 0x004F, 0x1A, 0x12FF},
        {"vga", 0x4F00, 0x1A, 0x12FF},
        {"none", 0x4F00, 0x00, 0x12FF},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.adapter);
        pc::Machine& m = pc::boot(std::string("clock=fast display=none adapter=") + c.adapter);
        // Both sides are booleans: the device must be missing for "none" and present for the other
        // three profiles.
        EXPECT_EQ(m.find<pc::VideoAdapter>() == nullptr, std::string(c.adapter) == "none");
        EXPECT_EQ(int10(0x4F00, 0, 0, 0, kScratchSeg, 0).ax, c.vbeAx);
        EXPECT_EQ(int10(0x1A00).al(), c.dccAl);
        EXPECT_EQ(int10(0x12FF, 0x0080).ax, c.cirrusAx);
        if (c.cirrusAx == pc::VideoAdapter::kCirrusControllerType) {
            EXPECT_GE(c.cirrusAx, 0x12);
            EXPECT_LE(c.cirrusAx, 0x1F);
        }
        // Setting a mode must agree with the answer to 4F00h: profiles with VBE accept 101h, and
        // the others leave 4F02h in AX.
        EXPECT_EQ(int10(0x4F02, 0x101).ax, c.vbeAx == 0x004F ? 0x004F : 0x4F02);
        pc::powerOff();
    }
}

// Reads 16-bit mode numbers, two bytes apart, up to the FFFFh terminator, which is not part of the
// result. The limit of 200 entries ends the walk when the terminator is missing; ADD_FAILURE marks
// the test as failed but still lets the partial list be returned.
std::vector<uint16_t> modeList(pc::FarPtr p) {
    std::vector<uint16_t> list;
    for (int i = 0; i < 200; ++i) {
        uint16_t n = pc::peek16(p + uint16_t(2 * i));
        if (n == 0xFFFF) return list;
        list.push_back(n);
    }
    ADD_FAILURE() << "mode list without terminator";
    return list;
}

TEST(VideoBios, ControllerInformationBlock) {
    bootVideo("adapter=cirrus vram=2048");
    uint8_t before[256];
    // The buffer starts as CCh so that a field the BIOS leaves unwritten can't pass by chance.
    // Capabilities, expected to be zero, would otherwise read as correct in untouched zeroed
    // memory.
    std::memset(before, 0xCC, sizeof before);
    pc::writeFar(pc::FarPtr(kScratchSeg, 0), before, sizeof before);
    ASSERT_EQ(int10(0x4F00, 0, 0, 0, kScratchSeg, 0).ax, 0x004F);
    uint8_t b[256];
    pc::readFar(pc::FarPtr(kScratchSeg, 0), b, sizeof b);
    EXPECT_EQ(std::memcmp(b, "VESA", 4), 0);
    EXPECT_EQ(b[4] | b[5] << 8, 0x0102);                   // VbeVersion 1.2
    // Far pointers are stored little-endian with the offset in the low word and the segment in the
    // high word, so four bytes are joined into one dword before the conversion.
    pc::FarPtr oem = pc::FarPtr::fromDword(uint32_t(b[6] | b[7] << 8 | b[8] << 16 | b[9] << 24));
    EXPECT_NE(pc::peek8(oem), 0);
    EXPECT_EQ(b[0x0A] | b[0x0B] | b[0x0C] | b[0x0D], 0);   // Capabilities
    pc::FarPtr list = pc::FarPtr::fromDword(uint32_t(b[0x0E] | b[0x0F] << 8 | b[0x10] << 16 | b[0x11] << 24));
    EXPECT_EQ(b[0x12] | b[0x13] << 8, 2048 / 64);          // TotalMemory in 64 KiB blocks
    std::vector<uint16_t> modes = modeList(list);
    for (uint16_t n : {0x101, 0x110, 0x111, 0x112})
        EXPECT_NE(std::find(modes.begin(), modes.end(), n), modes.end()) << std::hex << n;
    // The list lives in the adapter's ROM: a program cannot overwrite it.
    pc::poke16(list, 0x1234);
    EXPECT_EQ(modeList(list), modes);
    pc::powerOff();
}

// The numbers must come in the order of the option string, not sorted: 800x600x16 gives 114h
// first, then 640x480x8 gives 101h, 320x240x8 gives 120h and 640x480x15 gives 110h.
TEST(VideoBios, ModeListFollowsTheProfileInOrder) {
    bootVideo("adapter=vesa vesa.modes=800x600x16,640x480x8,320x240x8,640x480x15");
    ASSERT_EQ(int10(0x4F00, 0, 0, 0, kScratchSeg, 0).ax, 0x004F);
    pc::FarPtr list = pc::FarPtr::fromDword(pc::peek32(pc::FarPtr(kScratchSeg, 0x0E)));
    EXPECT_EQ(modeList(list), (std::vector<uint16_t>{0x114, 0x101, 0x120, 0x110}));
    pc::powerOff();
}

// Window attributes are bits: 1 for present, 2 for readable, 4 for writable. So 7 is a read/write
// window, 3 read only, 5 write only and 0 no window. Granularity and size are in KiB. Segments
// count 16-byte paragraphs: A800h lies 32 KiB above A000h, and B000h lies 64 KiB above it.
struct LayoutCase {
    const char* profile;
    uint8_t attrA, attrB;
    uint16_t granularity, size, segA, segB;
};

TEST(VideoBios, ModeInformationBlockPerLayout) {
    const LayoutCase cases[] = {
        {"adapter=cirrus vesa.window=64rw", 7, 0, 4, 64, 0xA000, 0x0000},
        {"adapter=cirrus vesa.window=64r64w", 3, 5, 4, 64, 0xA000, 0xA000},
        {"adapter=cirrus vesa.window=32x2", 7, 7, 4, 32, 0xA000, 0xA800},
        {"adapter=cirrus vesa.window=odd", 7, 7, 4, 32, 0xA000, 0xB000},
        {"adapter=vesa vesa.window=64rw", 7, 0, 64, 64, 0xA000, 0x0000},
        {"adapter=vesa vesa.window=64r64w", 3, 5, 64, 64, 0xA000, 0xA000},
        {"adapter=vesa vesa.window=32x2", 7, 7, 32, 32, 0xA000, 0xA800},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.profile);
        bootVideo(c.profile);
        ASSERT_EQ(int10(0x4F01, 0, 0x101, 0, kScratchSeg, 0).ax, 0x004F);
        pc::FarPtr b(kScratchSeg, 0);
        EXPECT_EQ(pc::peek8(b + 0x02), c.attrA);
        EXPECT_EQ(pc::peek8(b + 0x03), c.attrB);
        EXPECT_EQ(pc::peek16(b + 0x04), c.granularity);
        EXPECT_EQ(pc::peek16(b + 0x06), c.size);
        EXPECT_EQ(pc::peek16(b + 0x08), c.segA);
        EXPECT_EQ(pc::peek16(b + 0x0A), c.segB);
        pc::powerOff();
    }
}

// Expected pixel format of a 640x480 mode. The pitch is 640 times the bytes per pixel, for example
// 640 * 3 = 1920 at 24 bits. Each colour has a mask size and a bit position, all zero for the
// palette mode, whose memory model is 4 (packed pixel) rather than 6 (direct colour).
struct DepthCase {
    uint16_t mode;
    uint16_t pitch;
    uint8_t bits, model, red, redPos, green, greenPos, blue, bluePos;
};

// The 15-bit mode 110h is expected to report 16 bits per pixel; only its masks, 5/5/5 at bits 10,
// 5 and 0, tell it from the 5/6/5 of mode 111h.
TEST(VideoBios, ModeInformationBlockPerDepth) {
    const DepthCase cases[] = {
        {0x101, 640, 8, 4, 0, 0, 0, 0, 0, 0},
        {0x110, 1280, 16, 6, 5, 10, 5, 5, 5, 0},
        {0x111, 1280, 16, 6, 5, 11, 6, 5, 5, 0},
        {0x112, 1920, 24, 6, 8, 16, 8, 8, 8, 0},
    };
    bootVideo("adapter=cirrus");
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(int10(0x4F01, 0, c.mode, 0, kScratchSeg, 0).ax, 0x004F);
        pc::FarPtr b(kScratchSeg, 0);
        EXPECT_EQ(pc::peek16(b + 0x00) & 0x19, 0x19);   // supported, colour, graphics
        EXPECT_EQ(pc::peek16(b + 0x10), c.pitch);       // BytesPerScanLine
        EXPECT_EQ(pc::peek16(b + 0x12), 640);           // XResolution
        EXPECT_EQ(pc::peek16(b + 0x14), 480);           // YResolution
        EXPECT_EQ(pc::peek8(b + 0x19), c.bits);         // BitsPerPixel
        EXPECT_EQ(pc::peek8(b + 0x1B), c.model);        // MemoryModel
        EXPECT_EQ(pc::peek8(b + 0x1F), c.red);
        EXPECT_EQ(pc::peek8(b + 0x20), c.redPos);
        EXPECT_EQ(pc::peek8(b + 0x21), c.green);
        EXPECT_EQ(pc::peek8(b + 0x22), c.greenPos);
        EXPECT_EQ(pc::peek8(b + 0x23), c.blue);
        EXPECT_EQ(pc::peek8(b + 0x24), c.bluePos);
        // The window function pointer leads to a routine that moves the window.
        pc::FarPtr fn = pc::FarPtr::fromDword(pc::peek32(b + 0x0C));
        // The far call takes the same BX and DX as function 4F05h: BH = 0 sets the position, BL =
        // 0 picks window A, and DX is the position in granularity units. Reading it back through
        // the interrupt with BH = 1 shows that both ways in share one window state.
        pc::Regs r;
        r.bx = 0x0000;
        r.dx = 5;
        pc::machine().invoke(fn, &r);
        EXPECT_EQ(int10(0x4F05, 0x0100).dx, 5);
    }
    // An unknown mode gives 014Fh: AL = 4Fh says the function exists, AH = 1 that this call
    // failed.
    EXPECT_EQ(int10(0x4F01, 0, 0x1FF, 0, kScratchSeg, 0).ax, 0x014F);
    pc::powerOff();
}

// Mode 101h needs 640 * 480 = 307200 bytes, more than the 262144 of 256 KiB. Its information block
// can still be fetched, but bit 0 of the attributes is clear and setting the mode fails.
TEST(VideoBios, ModesBeyondVideoMemoryAreNotSupported) {
    bootVideo("adapter=vesa vram=256");
    ASSERT_EQ(int10(0x4F01, 0, 0x101, 0, kScratchSeg, 0).ax, 0x004F);
    EXPECT_EQ(pc::peek16(pc::FarPtr(kScratchSeg, 0)) & 1, 0);
    EXPECT_EQ(int10(0x4F02, 0x101).ax, 0x014F);
    ASSERT_EQ(int10(0x4F01, 0, 0x100, 0, kScratchSeg, 0).ax, 0x004F);   // 640x400x8 = 250 KiB fits
    EXPECT_EQ(pc::peek16(pc::FarPtr(kScratchSeg, 0)) & 1, 1);
    pc::powerOff();
}

TEST(VideoBios, BiosModeSetsAndTheDataArea) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x0013);
    pc::Regs r = int10(0x0F00);
    EXPECT_EQ(r.al(), 0x13);
    EXPECT_EQ(r.ah(), 40);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0x40, 0x49)), 0x13);
    EXPECT_EQ(pc::peek16(pc::FarPtr(0x40, 0x4A)), 40);
    // The data area holds the number of rows less one, so 24 stands for 25 text rows.
    EXPECT_EQ(pc::peek8(pc::FarPtr(0x40, 0x84)), 24);
    EXPECT_EQ(pc::peek16(pc::FarPtr(0x40, 0x85)), 8);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0x40, 0x87)) & 0x80, 0);
    EXPECT_EQ(pc::inp(0x3CC), 0x63);
    EXPECT_EQ(readReg(0x3CE, 6) & 1, 1);   // graphics mode

    // Bit 7 keeps video memory and shows in the data area and in function 0Fh.
    pc::poke8(pc::FarPtr(0xA000, 100), 0x5A);
    // 93h is mode 13h with bit 7 set, so the byte poked above must survive. The plain 13h that
    // follows has to clear it.
    int10(0x0093);
    EXPECT_EQ(int10(0x0F00).al(), 0x93);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0x40, 0x87)) & 0x80, 0x80);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0xA000, 100)), 0x5A);
    int10(0x0013);
    EXPECT_EQ(pc::peek8(pc::FarPtr(0xA000, 100)), 0x00);

    int10(0x0003);
    r = int10(0x0F00);
    EXPECT_EQ(r.al(), 0x03);
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(pc::peek16(pc::FarPtr(0x40, 0x85)), 16);
    EXPECT_EQ(readReg(0x3CE, 6) & 1, 0);   // text mode
    // The character is in the low byte (20h, a blank) and the attribute in the high byte (07h), so
    // the first byte of video memory is 20h.
    EXPECT_EQ(pc::peek16(pc::FarPtr(0xB800, 0)), 0x0720);   // cleared to grey blanks
    EXPECT_EQ(v.vram[0], 0x20);

    // A mode this BIOS does not have changes nothing.
    int10(0x0012);
    EXPECT_EQ(int10(0x0F00).al(), 0x03);
    pc::powerOff();
}

TEST(VideoBios, VesaModeSetAndCurrentMode) {
    pc::VideoAdapter& v = bootVideo("adapter=vesa");
    EXPECT_EQ(int10(0x4F02, 0x111).ax, 0x004F);
    pc::Regs r = int10(0x4F03);
    EXPECT_EQ(r.ax, 0x004F);
    EXPECT_EQ(r.bx, 0x111);
    // Offset 70000 lies past the first 64 KiB, so a mode set that cleared only what one 64 KiB
    // window shows would leave 77h behind and fail below.
    v.vram[70000] = 0x77;
    EXPECT_EQ(int10(0x4F02, 0x8110).ax, 0x004F);   // bit 15 keeps memory
    EXPECT_EQ(v.vram[70000], 0x77);
    EXPECT_EQ(int10(0x4F02, 0x0110).ax, 0x004F);
    EXPECT_EQ(v.vram[70000], 0x00);
    EXPECT_EQ(int10(0x4F02, 0x0013).ax, 0x004F);   // standard modes through VBE
    EXPECT_EQ(int10(0x4F03).bx, 0x13);
    EXPECT_EQ(int10(0x0F00).al(), 0x13);
    EXPECT_EQ(int10(0x4F02, 0x0199).ax, 0x014F);
    // The refused mode 199h must leave the earlier mode 13h current.
    EXPECT_EQ(int10(0x4F03).bx, 0x13);
    pc::powerOff();
}

TEST(VideoBios, DacBlockLoadAndRead) {
    bootVideo("adapter=vga");
    uint8_t table[3 * 16];
    // The sum wraps at 256 and the DAC keeps six bits per component: i = 3 gives CFh, read back as
    // 0Fh.
    for (int i = 0; i < 48; ++i) table[i] = uint8_t(i * 5 + 0xC0);   // high bits must be dropped
    pc::writeFar(pc::FarPtr(kScratchSeg, 0x20), table, sizeof table);
    // Loads 16 entries from 240 on, which ends exactly at the last one, 255. The reads below then
    // take three components per entry, and the 49th read falls on entry 0.
    int10(0x1012, 240, 16, 0x20, kScratchSeg);
    pc::outp(0x3C7, 240);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(pc::inp(0x3C9), table[i] & 0x3F) << i;
    EXPECT_EQ(pc::inp(0x3C9), 0);   // the index wraps from 255 to 0 (black)
    // Entry 241 is the second one loaded, so its components start at table[3]; they come back as
    // red in DH, green in CH and blue in CL.
    pc::Regs r = int10(0x1015, 241);
    EXPECT_EQ(r.dh(), table[3] & 0x3F);
    EXPECT_EQ(r.ch(), table[4] & 0x3F);
    EXPECT_EQ(r.cl(), table[5] & 0x3F);
    pc::powerOff();
}

TEST(VideoBios, WindowControl) {
    bootVideo("adapter=vesa vesa.window=64rw");
    int10(0x4F02, 0x101);
    EXPECT_EQ(int10(0x4F05, 0x0000, 0, 3).ax, 0x004F);
    pc::Regs r = int10(0x4F05, 0x0100);
    EXPECT_EQ(r.ax, 0x004F);
    EXPECT_EQ(r.dx, 3);
    EXPECT_EQ(int10(0x4F05, 0x0001, 0, 3).ax, 0x014F);   // no window B in this layout
    pc::powerOff();

    bootVideo("adapter=cirrus vesa.window=32x2");
    int10(0x4F02, 0x101);
    // BL = 1 selects window B. In this layout positions count 4 KiB units, so 56 is 224 KiB into
    // video memory.
    EXPECT_EQ(int10(0x4F05, 0x0001, 0, 56).ax, 0x004F);
    EXPECT_EQ(int10(0x4F05, 0x0101).dx, 56);
    EXPECT_EQ(readReg(0x3CE, 0x0A), 56);   // window B is the second offset register
    pc::powerOff();
}

TEST(VideoBios, StateSaveAndRestore) {
    pc::VideoAdapter& v = bootVideo("adapter=cirrus");
    int10(0x4F02, 0x101);
    // DL = 0 only asks for the buffer size, which comes back in BX as a number of 64-byte blocks;
    // CX = 0Fh selects all four parts of the state. The result must fit in 8000h bytes, that is
    // 512 blocks.
    pc::Regs r = int10(0x4F04, 0, 0x000F, 0x0000);
    ASSERT_EQ(r.ax, 0x004F);
    ASSERT_GT(r.bx, 0);
    ASSERT_LE(r.bx * 64u, 0x8000u);
    // One CRTC register and DAC entry 7 get known values before the save and different ones after
    // it, so the checks at the end pass only if the restore really writes both back.
    setReg(0x3D4, 0x0C, 0x12);
    int10(0x1010, 7, 0x0102, 0x0300);
    pc::Regs s;
    s.ax = 0x4F04;
    s.dx = 0x0001;
    s.cx = 0x000F;
    s.es = kScratchSeg;
    s.bx = 0;
    pc::int86(0x10, s);
    EXPECT_EQ(s.ax, 0x004F);
    setReg(0x3D4, 0x0C, 0x34);
    int10(0x1010, 7, 0x0000, 0x0000);
    // CX and ES are not set again: the restore needs the same state mask and buffer segment that
    // the save left in s.
    s.ax = 0x4F04;
    s.dx = 0x0002;
    s.bx = 0;
    pc::int86(0x10, s);
    EXPECT_EQ(s.ax, 0x004F);
    EXPECT_EQ(readReg(0x3D4, 0x0C), 0x12);
    // Entry 7 starts at 7 * 3 = 21, in the order red, green, blue: DH = 3, CH = 1, CL = 2.
    EXPECT_EQ(v.dac[21], 3);
    EXPECT_EQ(v.dac[22], 1);
    EXPECT_EQ(v.dac[23], 2);
    pc::powerOff();
}

TEST(VideoBios, FontTablesInRom) {
    bootVideo("adapter=vga");
    int10(0x0013);
    // In graphics modes vector 43h points to the character table, eight bytes per glyph here, so
    // 'A' (65) starts at offset 520. The rows are ORed together because any set pixel will do,
    // while the blank must have none.
    pc::FarPtr font = pc::getvect(0x43);
    EXPECT_EQ(font.seg, pc::VideoAdapter::kRomSegment);
    uint8_t rows = 0;
    for (int i = 0; i < 8; ++i) rows |= pc::peek8(font + uint16_t('A' * 8 + i));
    EXPECT_NE(rows, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pc::peek8(font + uint16_t(' ' * 8 + i)), 0);
    // An adapter ROM starts with the bytes 55h, AAh, which read as the little-endian word AA55h.
    EXPECT_EQ(pc::peek16(pc::FarPtr(0xC000, 0)), 0xAA55);
    pc::powerOff();
}

} // namespace
