// What the capture card delivers: the DOS program's 160 x 120 capture, the driver's slice
// schedule at 80, 160, 320 and 640 pixels, vertical and horizontal start, the two inputs, the
// picture registers and the PNG source. Expected pictures come from the source's definition
// (the test pattern as documented, or a PNG the test writes) sampled at the capture geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pc/capture.h"
#include "tests/pc/capture_protocol.h"

using namespace capture_test;
namespace fs = std::filesystem;

namespace {

// The test pattern by its documented definition.
uint16_t patternAt(int x, int y, uint64_t f, int input) {
    if (x < 128) return ((f >> (15 - x / 8)) & 1) ? 0x7FFF : 0;
    uint16_t v;
    if (((int64_t(x) - 128 - 4 * int64_t(f % 128)) % 512 + 512) % 512 < 16)
        v = 0x7FFF;
    else
        v = uint16_t((y % 32) << 10 | (((y / 32) ^ (x / 32)) % 32) << 5 | (x % 32));
    return input ? uint16_t(v ^ 0x7FFF) : v;
}

// Reads the frame counter from a delivered row whose pixel j shows source column srcX(j).
uint64_t decodeCounter(const uint16_t* row, int width) {
    uint64_t f = 0;
    for (int cell = 0; cell < 16; ++cell) {
        int j = (8 * cell + 4) * width / 640;
        f = f << 1 | (row[j] == 0x7FFF ? 1 : 0);
    }
    return f;
}

fs::path tempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("capture_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string fixtureSource() {
    fs::path dir = tempDir("fixture");
    writePng((dir / "still.png").string(), 640, 480, fixturePixel);
    return "png:" + dir.string();
}

class CapturePictureTest : public ::testing::Test {
protected:
    void TearDown() override {
        onInterrupt = nullptr;
        pc::powerOff();
    }
};

// ---- the DOS program ---------------------------------------------------------------------

// The DOS program's capture side: register load, interrupt handler and frame copy.
struct DosProgram {
    static inline std::vector<uint16_t> buffer;   // 160 x 120, rows bottom-up
    static inline bool frameReq = false, buffValid = false;

    // Loads the card as the DOS program does with the default settings (15 frames a second,
    // horizontal start 30h), with picture values when 'picture' is given (hue first).
    static bool start(int input, const std::vector<uint8_t>* picture = nullptr) {
        if ((probe() & 0xF0) != 0x10) return false;
        installIsr();
        buffer.assign(160 * 120, 0);
        frameReq = buffValid = false;
        std::array<uint8_t, 64> buf{};
        buf[0x10] = 0x02;
        buf[0x15] = 0x01;
        buf[0x16] = 0x12;
        buf[0x1A] = 0x01;
        buf[0x1D] = 0x01;
        buf[0x20] = 0x30;
        buf[0x25] = 0x01;
        if (picture)
            for (size_t i = 0; i < 8; ++i) buf[0x26 + i] = (*picture)[i];
        buf[0x2E] = 0x02;
        buf[0x14] = uint8_t((60 / 15 + 1) & 0xFE);
        buf[0x18] = 0x84;
        buf[0x1C] = 0x82;
        buf[0x22] = 0xA0;
        buf[0x24] = 0x84;
        for (int r = 0; r < 64; ++r) {
            if (r >= 0x26 && r <= 0x2D && !picture) continue;
            writeReg(uint8_t(r), r == 0x10 ? uint8_t(buf[r] & 0xFC) : buf[r]);
        }
        writeReg(0x10, uint8_t(buf[0x10] | 0x02));
        writeReg(0x2E, uint8_t((shadow[0x2E] & 0xFE) | (input & 1)));
        onInterrupt = [] {
            if (!frameReq) return;
            buffValid = false;
            for (int i = 0; i < 120; ++i) readLine(&buffer[size_t(19040 - 160 * i)], 160, true);
            frameReq = false;
            buffValid = true;
        };
        writeReg(0x01, uint8_t(shadow[1] | 1));
        writeReg(0x00, uint8_t(shadow[0] | 1));
        return true;
    }

    // The next frame, top row first.
    static std::vector<uint16_t> nextFrame() {
        buffValid = false;
        frameReq = true;
        waitFor([] { return buffValid; }, 1'000'000'000);
        EXPECT_TRUE(buffValid);
        std::vector<uint16_t> top(160 * 120);
        for (int y = 0; y < 120; ++y)
            std::copy_n(&buffer[size_t(119 - y) * 160], 160, &top[size_t(y) * 160]);
        return top;
    }
};

TEST_F(CapturePictureTest, DosProgramCapturesTheWholePatternAt160x120OnEitherInput) {
    for (int input : {0, 1}) {
        SCOPED_TRACE(input);
        pc::boot("clock=fast adapter=none");
        ASSERT_TRUE(DosProgram::start(input));
        uint64_t previous = 0;
        for (int n = 0; n < 2; ++n) {
            auto pic = DosProgram::nextFrame();
            uint64_t f = decodeCounter(&pic[0], 160);
            int wrong = 0;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x)
                    if (pic[size_t(y) * 160 + x] != patternAt(4 * x, 4 * y, f, input) && ++wrong <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " frame " << f;
            EXPECT_EQ(wrong, 0);
            // Four fields from one capture to the next: two frames of the moving source.
            if (n == 1) {
                EXPECT_EQ(f, previous + 2);
            }
            previous = f;
        }
        pc::powerOff();
    }
}

// The picture registers as the DOS program writes them when picture settings are given:
// hue, red, green, blue, contrast, tracking, colour, burst.
TEST_F(CapturePictureTest, PictureRegistersChangeThePictureAsAViewerExpects) {
    using Expect = std::function<void(const uint8_t* in, int out[3], int& tolerance)>;
    auto luma = [](const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
    auto c8 = [](double v) { return std::clamp(int(v), 0, 255) >> 3; };
    struct Case {
        const char* name;
        std::vector<uint8_t> regs;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {"neutral", {0x80, 0x80, 0x80, 0x80, 0x80, 0, 0x80, 0},
         [](const uint8_t* p, int o[3], int& t) { o[0] = p[0] >> 3, o[1] = p[1] >> 3, o[2] = p[2] >> 3, t = 0; }},
        {"no red", {0x80, 0x00, 0x80, 0x80, 0x80, 0, 0x80, 0},
         [](const uint8_t* p, int o[3], int& t) { o[0] = 0, o[1] = p[1] >> 3, o[2] = p[2] >> 3, t = 0; }},
        {"half blue, most green", {0x80, 0x80, 0xFF, 0x40, 0x80, 0, 0x80, 0},
         [](const uint8_t* p, int o[3], int& t) {
             o[0] = p[0] >> 3, o[1] = std::min(255, p[1] * 255 / 128) >> 3, o[2] = (p[2] / 2) >> 3, t = 0;
         }},
        {"no contrast", {0x80, 0x80, 0x80, 0x80, 0x00, 0, 0x80, 0},
         [](const uint8_t*, int o[3], int& t) { o[0] = o[1] = o[2] = 16, t = 0; }},
        {"half contrast", {0x80, 0x80, 0x80, 0x80, 0x40, 0, 0x80, 0},
         [&](const uint8_t* p, int o[3], int& t) {
             for (int i = 0; i < 3; ++i) o[i] = c8(128 + (p[i] - 128) / 2.0);
             t = 1;
         }},
        {"no colour", {0x80, 0x80, 0x80, 0x80, 0x80, 0, 0x00, 0},
         [&](const uint8_t* p, int o[3], int& t) { o[0] = o[1] = o[2] = c8(luma(p)), t = 1; }},
        {"hue half a turn", {0x00, 0x80, 0x80, 0x80, 0x80, 0, 0x80, 0},
         [&](const uint8_t* p, int o[3], int& t) {
             for (int i = 0; i < 3; ++i) o[i] = c8(2 * luma(p) - p[i]);
             t = 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::boot("clock=fast adapter=none capture.source=" + fixtureSource());
        ASSERT_TRUE(DosProgram::start(0, &c.regs));
        auto pic = DosProgram::nextFrame();
        int wrong = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                uint8_t p[3];
                fixturePixel(4 * x, 4 * y, p);
                int o[3], tolerance = 0;
                c.expect(p, o, tolerance);
                uint16_t v = pic[size_t(y) * 160 + x];
                int got[3] = {v >> 10 & 31, v >> 5 & 31, v & 31};
                for (int i = 0; i < 3; ++i)
                    if (std::abs(got[i] - o[i]) > tolerance && ++wrong <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " component " << i << ": " << got[i]
                                      << " for " << o[i];
            }
        EXPECT_EQ(wrong, 0);
        pc::powerOff();
    }
}

// ---- the Windows driver ------------------------------------------------------------------

struct SizeClass {
    int width;
    uint8_t r18, r19, r1C, r22, r23, r24;
    int slices;
};
constexpr SizeClass kSizes[] = {
    {80, 0x42, 0x00, 0x84, 0xA0, 0x00, 0x84, 1},
    {160, 0x84, 0x00, 0x82, 0xA0, 0x00, 0x84, 1},
    {320, 0x41, 0x00, 0x04, 0x40, 0x01, 0x82, 4},
    {640, 0xF0, 0x00, 0x08, 0x80, 0x02, 0x01, 16},
};

// The driver's bring-up and single-frame capture in slices.
struct Driver {
    static inline SizeClass size;
    static inline int vertStart = 0x10, height = 0, sliceIndex = 0;
    static inline std::vector<uint16_t> staging, wide;   // wide: the 160-pixel rows before halving
    static inline bool frameRequested = false, frameComplete = false;

    static bool readCardSlice(size_t dest, int pixels, int lines, size_t backStep) {
        for (int i = 0; i < lines; ++i) {
            if (!readLine(&staging[dest], pixels, false)) return false;
            if (i + 1 < lines) dest = dest + size_t(pixels) - backStep;
        }
        return true;
    }

    static bool captureSlice() {
        int s = size.slices, k = sliceIndex, h = height, w = size.width;
        if ((interrupts & 1) && (s < 2 || k != 0)) return false;
        if (w == 80) {
            readCardSlice(size_t(k - s + h) * 160, 160, h / s, size_t(s + 1) * 160);
            wide = staging;
            for (int i = 0; i < 4800; ++i) {
                uint16_t a = staging[size_t(2 * i)], b = staging[size_t(2 * i + 1)];
                staging[size_t(i)] = uint16_t(((a & 0x7BDE) + (b & 0x7BDE)) >> 1);
            }
        } else {
            readCardSlice(size_t(k - s + h) * w, w, h / s, size_t(s + 1) * w);
        }
        sliceIndex = (k + 1) % s;
        k = sliceIndex;
        writeReg(0x16, uint8_t(w == 640 ? vertStart + ((s - k - 1) >> 1) : s + vertStart - k - 1));
        return k == 0;
    }

    static void start(const SizeClass& sc, int vert, int horz, int input) {
        size = sc;
        vertStart = vert;
        height = sc.width * 3 / 4;
        sliceIndex = 0;
        staging.assign(size_t(std::max(sc.width, 160)) * height, 0);
        frameRequested = frameComplete = false;
        ASSERT_EQ(probe() & 0xF0, 0x10);
        uint8_t own[8];
        for (int i = 0; i < 8; ++i) own[i] = readReg(uint8_t(0x26 + i));
        std::array<uint8_t, 64> buf{};
        buf[0x10] = 0x02;
        buf[0x14] = 0x01;
        buf[0x15] = 0x01;
        buf[0x16] = 0x10;
        buf[0x1A] = 0x01;
        buf[0x1D] = 0x01;
        buf[0x20] = 0x30;
        buf[0x25] = 0x01;
        for (int i = 0; i < 8; ++i) buf[0x26 + i] = (i == 5 || i == 7) ? own[i] : uint8_t(own[i] / 4 * 4);
        buf[0x2E] = 0x02;
        buf[0x18] = sc.r18;
        if (sc.width <= 160) buf[0x19] = sc.r19;
        buf[0x1C] = sc.r1C;
        buf[0x22] = sc.r22;
        buf[0x23] = sc.r23;
        buf[0x24] = sc.r24;
        for (int r = 0; r < 64; ++r) writeReg(uint8_t(r), r == 0x10 ? uint8_t(buf[r] & 0xFC) : buf[r]);
        writeReg(0x10, uint8_t(buf[0x10] | 0x02));
        installIsr();
        onInterrupt = [] {
            if (!frameRequested) return;
            if (captureSlice()) {
                frameComplete = true;
                frameRequested = false;
            }
        };
        writeReg(0x01, uint8_t(shadow[1] | 1));
        writeReg(0x00, uint8_t(shadow[0] | 1));
        for (int i : {0, 6, 4, 1, 2, 3}) writeReg(uint8_t(0x26 + i), uint8_t(own[i] / 4 * 4));
        writeReg(0x2E, uint8_t((shadow[0x2E] & 0xFE) | input));
        writeReg(0x20, uint8_t(horz));
        writeReg(0x16, uint8_t(vert));
    }

    // The next complete picture, top row first (width x height).
    static std::vector<uint16_t> nextFrame() {
        frameComplete = false;
        frameRequested = true;
        waitFor([] { return frameComplete; }, 2'000'000'000);
        EXPECT_TRUE(frameComplete);
        int w = size.width;
        std::vector<uint16_t> top(size_t(w) * height);
        for (int y = 0; y < height; ++y) std::copy_n(&staging[size_t(height - 1 - y) * w], w, &top[size_t(y) * w]);
        return top;
    }
};

struct SliceCase {
    int width, vertStart, horzStart;
};

class DriverSlices : public CapturePictureTest, public ::testing::WithParamInterface<SliceCase> {};

// Source pixel of the fixture that picture pixel (x, y) of a w x h capture shows, or black.
uint16_t expectedAt(int x, int y, int w, int h, int vertStart, int horzStart) {
    // A picture of any height shows the 240 lines of a field; at 480 rows each line twice.
    int sx = x * 640 / w + 2 * (horzStart - 0x30), sy = 2 * (y * 240 / h) + 2 * (vertStart - 0x12);
    if (sx < 0 || sx >= 640 || sy < 0 || sy >= 480) return 0;
    return fixture555(sx, sy);
}

TEST_P(DriverSlices, AssembleTheSourcePictureWithEveryRowInItsPlace) {
    SliceCase c = GetParam();
    const SizeClass* sc = nullptr;
    for (const SizeClass& s : kSizes)
        if (s.width == c.width) sc = &s;
    ASSERT_NE(sc, nullptr);
    pc::boot("clock=fast adapter=none capture.source=" + fixtureSource());
    Driver::start(*sc, c.vertStart, c.horzStart, 0);
    Driver::nextFrame();   // the first picture's first slice uses the vertical start as it stood
    auto pic = Driver::nextFrame();
    int w = c.width, h = w * 3 / 4, wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t want;
            if (w == 80) {
                uint16_t a = expectedAt(2 * x, y, 160, 60, c.vertStart, c.horzStart);
                uint16_t b = expectedAt(2 * x + 1, y, 160, 60, c.vertStart, c.horzStart);
                want = uint16_t(((a & 0x7BDE) + (b & 0x7BDE)) >> 1);
            } else {
                want = expectedAt(x, y, w, h, c.vertStart, c.horzStart);
            }
            if (pic[size_t(y) * w + x] != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << pic[size_t(y) * w + x] << " for "
                              << want;
        }
    EXPECT_EQ(wrong, 0);
    if (w == 80) {
        // Before halving, the card's lines are 160 pixels of the 160-wide sampling.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 160; ++x)
                if (Driver::wide[size_t(59 - y) * 160 + x] != expectedAt(x, y, 160, 60, c.vertStart, c.horzStart) &&
                    ++wrong <= 5)
                    ADD_FAILURE() << "160-pixel line " << y << " pixel " << x;
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DriverSlices,
                         ::testing::Values(SliceCase{80, 0x12, 0x30}, SliceCase{160, 0x12, 0x30},
                                           SliceCase{320, 0x12, 0x30}, SliceCase{640, 0x12, 0x30},
                                           SliceCase{320, 0x10, 0x30}, SliceCase{640, 0x10, 0x30},
                                           SliceCase{640, 0x14, 0x2C}, SliceCase{160, 0x12, 0x34}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "_v" + std::to_string(info.param.vertStart) +
                                    "_h" + std::to_string(info.param.horzStart);
                         });

// The moving pattern through sixteen slices: every row carries the frame it was taken from, and
// shows that frame's pattern at its own row.
TEST_F(CapturePictureTest, DriverAt640x480PutsEveryRowOfTheMovingPatternInItsPlace) {
    pc::boot("clock=fast adapter=none");
    Driver::start(kSizes[3], 0x12, 0x30, 0);
    Driver::nextFrame();
    auto pic = Driver::nextFrame();
    int wrong = 0;
    std::vector<uint64_t> frames;
    for (int y = 0; y < 480; ++y) {
        const uint16_t* row = &pic[size_t(y) * 640];
        uint64_t f = decodeCounter(row, 640);
        frames.push_back(f);
        for (int x = 0; x < 640; ++x)
            if (row[x] != patternAt(x, y / 2 * 2, f, 0) && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
    EXPECT_EQ(wrong, 0);
    // The first slice may follow the last one of the previous picture at once; the other
    // fifteen come on every second field, one frame of the moving source apart. All rows of a
    // slice share their field's frame.
    for (int n = 0; n < 16; ++n)
        for (int i = 1; i < 30; ++i) EXPECT_EQ(frames[size_t(15 - n + 16 * i)], frames[size_t(15 - n)]);
    for (int n = 2; n < 16; ++n) EXPECT_EQ(frames[size_t(15 - n)], frames[size_t(16 - n)] + 1) << "slice " << n;
    EXPECT_LE(frames[14] - frames[15], 1u);
}

// ---- PNG sources -------------------------------------------------------------------------

// Lines whose samples reach past the picture's sides (scales that do not divide its width, the
// window starting left of it or far to its right): each sample reads the source's pixel at its
// column, or 0 outside the picture, and the whole window past the line reads 0, also after a
// longer line. The registers take effect at the next field.
TEST_F(CapturePictureTest, LinesStopAtThePicturesSidesAndNothingFollowsThem) {
    pc::boot("clock=fast adapter=none capture.source=" + fixtureSource());
    pc::CaptureCard& card = *pc::machine().find<pc::CaptureCard>();
    probe();
    writeReg(0x16, 0x12 + 10);   // field line 10 first, every line
    writeReg(0x1C, 1);
    writeReg(0x14, 1);           // every field stored
    writeReg(0x10, 0x02);
    struct Case {
        uint8_t horzStart, scale;
        int length;
    };
    const Case cases[] = {{0x2D, 3, 300}, {0x31, 3, 214}, {0x00, 7, 120}, {0xFF, 5, 60},
                          {0x30, 1, 640}, {0x30, 1, 40},  {0x30, 2, 0},   {0x2F, 15, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.horzStart) + " scale " + std::to_string(c.scale) + " length " +
                     std::to_string(c.length));
        writeReg(0x20, c.horzStart);
        writeReg(0x24, c.scale);
        writeReg(0x22, uint8_t(c.length));
        writeReg(0x23, uint8_t(c.length >> 8));
        uint64_t fields = card.fieldsSinceStart();
        waitFor([&] { return card.fieldsSinceStart() > fields; }, 100'000'000);
        ASSERT_GT(card.fieldsSinceStart(), fields);
        for (int line = 0; line < 3; ++line) {
            pc::poke16(kWindow, 0);   // the next line
            std::vector<uint8_t> w(pc::CaptureCard::kWindowSize);
            pc::readFar(kWindow, w.data(), w.size());
            ASSERT_EQ(w[0] | w[1] << 8, line);
            EXPECT_EQ(w[3], 0);
            int row = 2 * (10 + line), x0 = 2 * (c.horzStart - 0x30), wrong = 0;
            for (size_t i = 4; i < w.size(); i += 2) {
                int j = int(i - 4) / 2, x = x0 + c.scale * j;
                uint16_t expect = j < std::min(c.length, pc::CaptureCard::kMaxLine) && x >= 0 && x < 640 ? fixture555(x, row) : 0;
                if ((w[i] | w[i + 1] << 8) != expect && ++wrong <= 3)
                    ADD_FAILURE() << "line " << line << " sample " << j << " (column " << x << "): " << (w[i] | w[i + 1] << 8) << " for " << expect;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(CapturePictureTest, PngSourceShowsItsFilesInNameOrderOneAFrameLooped) {
    fs::path dir = tempDir("loop");
    const char* names[] = {"b.png", "c.png", "a.png"};   // name order: a, b, c
    const uint8_t shade[] = {0x40, 0x80, 0xC0};          // b, c, a
    for (int i = 0; i < 3; ++i)
        writePng((dir / names[i]).string(), 64, 48, [&](int, int, uint8_t* p) { p[0] = p[1] = p[2] = shade[i]; });
    std::ofstream(dir / "notes.txt") << "not a picture";
    pc::boot("clock=fast adapter=none capture.source=png:" + dir.string());
    Driver::start(kSizes[1], 0x12, 0x30, 0);
    // One capture every two fields, i.e. one per frame of the source.
    std::vector<int> seen;
    for (int n = 0; n < 9; ++n) {
        auto pic = Driver::nextFrame();
        int grey = pic[0] & 31;
        for (uint16_t v : pic) ASSERT_EQ(v, pic[0]);
        seen.push_back(grey == 0xC0 >> 3 ? 0 : grey == 0x40 >> 3 ? 1 : grey == 0x80 >> 3 ? 2 : -1);
    }
    for (size_t i = 1; i < seen.size(); ++i) {
        ASSERT_NE(seen[i], -1);
        EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 3) << "capture " << i;
    }
}

// Each file is read once: a file that will not decode is said once, however often the loop
// comes back to it, and shows black; the pictures keep coming when the files are gone.
TEST_F(CapturePictureTest, PngSourceReadsEachFileOnce) {
    fs::path dir = tempDir("once");
    writePng((dir / "a.png").string(), 64, 48, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 0x40; });
    std::ofstream(dir / "b.png") << "not a picture";
    writePng((dir / "c.png").string(), 64, 48, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 0xC0; });
    testing::internal::CaptureStderr();
    pc::boot("clock=fast adapter=none capture.source=png:" + dir.string());
    Driver::start(kSizes[1], 0x12, 0x30, 0);
    std::vector<int> seen;   // 0 a, 1 black, 2 c
    for (int n = 0; n < 15; ++n) {
        if (n == 6) fs::remove_all(dir);
        auto pic = Driver::nextFrame();
        for (uint16_t v : pic) ASSERT_EQ(v, pic[0]);
        int grey = pic[0] & 31;
        seen.push_back(grey == 0x40 >> 3 ? 0 : grey == 0 ? 1 : grey == 0xC0 >> 3 ? 2 : -1);
    }
    std::string said = testing::internal::GetCapturedStderr();
    for (size_t i = 1; i < seen.size(); ++i) {
        ASSERT_NE(seen[i], -1) << i;
        EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 3) << "capture " << i;
    }
    size_t first = said.find("pc: capture.source: ");
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("pc: capture.source: ", first + 1), std::string::npos) << said;
}

// A PNG another tool made, in two pixel layouts, against that tool's own decoding of it.
TEST_F(CapturePictureTest, PngSourceMatchesFfmpegsDecoding) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    // ffmpeg reduces 16-bit samples with its own rounding; a sample may land one step away.
    struct Case {
        const char* pixfmt;
        int tolerance;
    };
    for (auto [pixfmt, tolerance] : {Case{"rgb24", 0}, Case{"pal8", 0}, Case{"rgb48be", 1}}) {
        SCOPED_TRACE(pixfmt);
        fs::path dir = tempDir(std::string("ffmpeg_") + pixfmt);
        fs::path png = dir / "testsrc.png", raw = dir.parent_path() / (std::string("ffmpeg_") + pixfmt + ".rgb");
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 1 -pix_fmt " +
                          std::string(pixfmt) + " " + png.string() + " && ffmpeg -v error -y -i " + png.string() +
                          " -f rawvideo -pix_fmt rgb24 " + raw.string();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(rgb.size(), 320u * 240 * 3);
        pc::boot("clock=fast adapter=none capture.source=png:" + dir.string());
        ASSERT_TRUE(DosProgram::start(0));
        auto pic = DosProgram::nextFrame();
        int wrong = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                uint16_t got = pic[size_t(y) * 160 + x], want = rgb555(&rgb[(size_t(2 * y) * 320 + 2 * x) * 3]);
                for (int shift : {0, 5, 10})
                    if (std::abs((got >> shift & 31) - (want >> shift & 31)) > tolerance && ++wrong <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
        pc::powerOff();
    }
}

} // namespace
