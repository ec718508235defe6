// screens=DIR: one PNG per distinct picture, written at the refresh, read back by ffmpeg.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pc/host/screen.h"
#include "pc/machine.h"
#include "tests/pc/video_fixture.h"

using namespace videotest;
namespace fs = std::filesystem;

namespace {

size_t pngCount(const fs::path& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
    return n;
}

// The files are written off the machine's thread: the count once it has reached n, or after
// ten seconds.
size_t pngCountReaching(const fs::path& dir, size_t n) {
    for (int i = 0; i < 1000 && pngCount(dir) < n; ++i) usleep(10'000);
    return pngCount(dir);
}

// The picture in a PNG as ffmpeg decodes it, 0x00RRGGBB.
std::vector<uint32_t> decodeWithFfmpeg(const fs::path& png, size_t pixels) {
    std::string cmd = "ffmpeg -v error -i '" + png.string() + "' -f rawvideo -pix_fmt rgb24 -";
    std::FILE* f = popen(cmd.c_str(), "r");
    std::vector<uint32_t> out;
    if (!f) return out;
    std::vector<uint8_t> rgb(pixels * 3 + 1);
    size_t got = std::fread(rgb.data(), 1, rgb.size(), f);
    pclose(f);
    if (got != pixels * 3) return out;
    for (size_t i = 0; i < pixels; ++i) out.push_back(uint32_t(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]));
    return out;
}

TEST(VideoScreens, OneFilePerDistinctPicture) {
    fs::path dir = fs::temp_directory_path() / ("video_screens_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    pc::Machine& m = pc::boot("clock=fast display=none adapter=vga screens=" + dir.string());
    pc::VideoAdapter& v = *m.find<pc::VideoAdapter>();
    ASSERT_TRUE(fs::is_directory(dir));
    m.sched.advanceBy(100'000'000);
    EXPECT_EQ(pngCount(dir), 0u);   // nothing before the program uses the screen

    int10(0x0013);
    m.sched.advanceBy(50'000'000);
    EXPECT_EQ(pngCountReaching(dir, 1), 1u);   // the black screen of the new mode
    for (int x = 0; x < 320; ++x) pc::poke8(pc::FarPtr(0xA000, uint16_t(100 * 320 + x)), uint8_t(x));
    m.sched.advanceBy(50'000'000);
    EXPECT_EQ(pngCountReaching(dir, 2), 2u);
    m.sched.advanceBy(100'000'000);
    EXPECT_EQ(pngCount(dir), 2u);   // still screen: no file
    pc::poke8(pc::FarPtr(0xA000, 100 * 320 + 5), 5);   // written, but the same picture
    m.sched.advanceBy(50'000'000);
    EXPECT_EQ(pngCount(dir), 2u);
    pc::Picture second;
    v.render(second);
    pc::poke8(pc::FarPtr(0xA000, 0), 15);
    m.sched.advanceBy(50'000'000);
    EXPECT_EQ(pngCountReaching(dir, 3), 3u);
    EXPECT_TRUE(fs::exists(dir / "000001.png"));
    EXPECT_TRUE(fs::exists(dir / "000003.png"));

    std::vector<uint32_t> decoded = decodeWithFfmpeg(dir / "000002.png", second.pixels.size());
    ASSERT_EQ(decoded.size(), second.pixels.size()) << "ffmpeg could not read the picture";
    EXPECT_EQ(decoded, second.pixels);
    pc::powerOff();
    EXPECT_EQ(pngCount(dir), 3u);   // the still screen and the same picture made none
    // times.txt: each picture with the virtual time of the refresh that first showed it.
    std::FILE* t = std::fopen((dir / "times.txt").c_str(), "r");
    ASSERT_NE(t, nullptr);
    char name[32];
    unsigned long long ns = 0, previous = 0;
    std::vector<std::string> names;
    while (std::fscanf(t, "%31s %llu", name, &ns) == 2) {
        names.push_back(name);
        EXPECT_GT(ns, previous);
        previous = ns;
    }
    std::fclose(t);
    EXPECT_EQ(names, (std::vector<std::string>{"000001.png", "000002.png", "000003.png"}));
    EXPECT_GT(previous, 300'000'000ull);   // the third picture came 350 ms in
    fs::remove_all(dir);
}

// Pictures of sizes that do not fill the encoder's bands of rows, and one of a single pixel,
// read back by ffmpeg as written.
TEST(VideoScreens, PicturesOfAnySizeReadBackAsWritten) {
    fs::path dir = fs::temp_directory_path() / ("video_screens_sizes_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int sizes[][2] = {{1, 1}, {37, 33}, {640, 480}, {5, 65}};
    for (auto& wh : sizes) {
        pc::Picture p;
        p.resize(wh[0], wh[1]);
        for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
        for (int x = 0; x < wh[0]; ++x) p.pixels[size_t(x)] = 0x102030;   // a flat row, then noise
        fs::path file = dir / ("p" + std::to_string(wh[0]) + "x" + std::to_string(wh[1]) + ".png");
        ASSERT_TRUE(pc::writePng(file.string(), p));
        EXPECT_EQ(decodeWithFfmpeg(file, p.pixels.size()), p.pixels) << file;
    }
    fs::remove_all(dir);
}

// The picture in a PNG as libpng decodes it to RGB, 0x00RRGGBB; empty when it cannot.
pc::Picture decodeWithLibpng(const fs::path& png) {
    pc::Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
    p.resize(int(image.width), int(image.height));
    for (size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = uint32_t(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    return p;
}

uint32_t noise(size_t i) {
    uint32_t x = uint32_t(i);
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x & 0xFFFFFF;
}

// Each row one of four rows of noise: a pattern of long repeats that the encoder writes
// unfiltered at its slow level.
void rowsOfFourPatterns(pc::Picture& p) {
    for (int y = 0; y < p.height; ++y) {
        size_t kind = noise(size_t(y) + 12345) % 4;
        for (int x = 0; x < p.width; ++x) p.pixels[size_t(y) * size_t(p.width) + size_t(x)] = noise(kind * 4096 + size_t(x));
    }
}

// A screen like the player's over its background: a dithered vertical gradient in 5-bit steps
// with sparse stars, a noisy rectangle (the movie) in the middle.
void backgroundScreen(pc::Picture& p) {
    static const int dither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            int level = (y * 16 * 31 / p.height + dither[y % 4][x % 4]) / 16;
            uint32_t v = uint32_t(level * 8) << 16 | uint32_t(level * 4) | 0x10;
            size_t i = size_t(y) * size_t(p.width) + size_t(x);
            if (noise(i) % 97 == 0) v = 0xE0E0F0;
            if (x >= p.width / 4 && x < p.width * 3 / 4 && y >= p.height / 4 && y < p.height * 3 / 4) v = noise(i);
            p.pixels[i] = v;
        }
}

// A screen like a movie's test pattern: vertical bars of seven colours, a diagonal band of a
// gradient across them (more than 256 colours), a flat block; what changes from row to row is
// short, so the rows filtered against the row above are mostly runs.
void barsAndBand(pc::Picture& p) {
    static const uint32_t bars[7] = {0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xC0C0C0};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint32_t v = bars[x * 7 / p.width];
            int along = x - (p.height - y) * 2;
            if (along >= 0 && along < 40 + x / 8) v = uint32_t(x * 255 / p.width) << 16 | uint32_t(y * 255 / p.height) << 8 | 0x40;
            if (x >= 60 && x < 200 && y >= 300 && y < 350) v = 0x808080;
            p.pixels[size_t(y) * size_t(p.width) + size_t(x)] = v;
        }
}

// Rows of runs of one colour of random lengths (1 to longest pixels; colours from 4096), each
// row repeated 1 to 4 times: runs of every length, within and across rows.
void runsOfAnyLength(pc::Picture& p, int longest) {
    size_t seed = 99;
    for (int y = 0; y < p.height;) {
        uint32_t* row = &p.pixels[size_t(y) * size_t(p.width)];
        for (int x = 0; x < p.width;) {
            int length = int(noise(seed++) % unsigned(longest)) + 1;
            uint32_t colour = noise(seed++) % 4096 * 0x1001;
            for (int k = 0; k < length && x < p.width; ++k) row[x++] = colour & 0xFFFFFF;
        }
        int repeats = int(noise(seed++) % 4);
        for (++y; repeats-- > 0 && y < p.height; ++y)
            std::copy(row, row + p.width, &p.pixels[size_t(y) * size_t(p.width)]);
    }
}

// Rows whose difference from the row above is mostly runs of zeros, between them bytes of
// which one value comes far more often than the next, and so on down to ones that come once or
// twice (in the counts of a Fibonacci series): a code of those counts would be longer than 15
// bits, the longest a code may be.
void skewedDifferences(pc::Picture& p) {
    std::vector<uint8_t> bytes;
    for (unsigned a = 1, b = 1, value = 1; value < 26; ++value, b = a + b, a = b - a)
        bytes.insert(bytes.end(), a, uint8_t(value));
    std::vector<uint8_t> differences(size_t(p.width) * 3 * size_t(p.height), 0);
    for (size_t i = 0, k = 0; i < differences.size(); i += 1 + noise(k++) % 8) differences[i] = bytes[noise(k++) % bytes.size()];
    std::vector<uint8_t> row(size_t(p.width) * 3, 0);
    for (int y = 0; y < p.height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(row[i] + differences[size_t(y) * row.size() + i]);
        for (int x = 0; x < p.width; ++x)
            p.pixels[size_t(y) * size_t(p.width) + size_t(x)] =
                uint32_t(row[3 * size_t(x)]) << 16 | uint32_t(row[3 * size_t(x) + 1]) << 8 | row[3 * size_t(x) + 2];
    }
}

// What the file's header says it holds: 2 RGB, 3 paletted.
int colourType(const fs::path& png) {
    std::ifstream f(png, std::ios::binary);
    char header[26] = {};
    f.read(header, sizeof header);
    return header[25];
}

// Pictures of every kind the encoder tells apart, read back by ffmpeg as written: noise; at most
// 256 colours (paletted), and 257, whose last colour comes in the last pixel; a screen of a
// dithered background; rows of long repeats (the slow level), also too few rows to judge them
// by; screens whose filtered rows are runs (the run coder): a test pattern, runs of every
// length, and differences whose counts would call for codes longer than a code may be; sizes
// from one pixel up.
TEST(VideoScreens, PicturesOfEveryKindReadBackAsWritten) {
    fs::path dir = fs::temp_directory_path() / ("video_screens_kinds_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char* name;
        int width, height;
        std::function<void(pc::Picture&)> fill;
        int colourType;
    };
    auto colours = [](uint32_t n) {
        return [n](pc::Picture& p) {
            for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = noise(i % (n - 1));
            p.pixels.back() = noise(n - 1);   // the last colour in the last pixel
        };
    };
    const Case cases[] = {
        {"noise", 640, 480, [](pc::Picture& p) { for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = noise(i); }, 2},
        {"one pixel", 1, 1, [](pc::Picture& p) { p.pixels[0] = 0xABCDEF; }, 3},
        {"256 colours", 640, 480, colours(256), 3},
        {"257 colours", 640, 480, colours(257), 2},
        {"256 colours, odd size", 37, 65, colours(256), 3},
        {"two colours in runs", 320, 200, [](pc::Picture& p) {
             for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = (i / 50) % 2 ? 0xFFFFFF : 0;
         }, 3},
        {"background screen", 640, 480, backgroundScreen, 2},
        {"rows of four patterns", 640, 480, rowsOfFourPatterns, 2},
        {"rows of four patterns, 64 rows", 100, 64, rowsOfFourPatterns, 2},
        {"rows of four patterns, 63 rows", 100, 63, rowsOfFourPatterns, 2},
        {"bars and a band", 640, 480, barsAndBand, 2},
        {"runs of any length", 640, 480, [](pc::Picture& p) { runsOfAnyLength(p, 700); }, 2},
        {"bars and a band, odd size", 333, 97, barsAndBand, 2},
        {"skewed differences", 640, 480, skewedDifferences, 2},
    };
    for (const Case& c : cases) {
        pc::Picture p;
        p.resize(c.width, c.height);
        c.fill(p);
        fs::path file = dir / (std::string(c.name) + ".png");
        ASSERT_TRUE(pc::writePng(file.string(), p)) << c.name;
        EXPECT_EQ(decodeWithFfmpeg(file, p.pixels.size()), p.pixels) << c.name;
        EXPECT_EQ(colourType(file), c.colourType) << c.name;
    }
    fs::remove_all(dir);
}

// The screens writer encodes and writes on other threads, a few pictures at a time: every
// picture presented is written, as it was at present(), and listed in times.txt in order with
// the clock's time at present(), once the writer is gone. More pictures are presented than it
// holds at once, of changing sizes and kinds, and the caller's picture changes after each.
TEST(VideoScreens, WriterWritesEveryPictureAndListsThemInOrder) {
    fs::path dir = fs::temp_directory_path() / ("video_screens_writer_" + std::to_string(getpid()));
    fs::remove_all(dir);
    uint64_t now = 0;
    std::string error;
    auto writer = pc::openScreenFiles(dir.string(), error, [&now] { return now; });
    ASSERT_TRUE(writer) << error;
    const int sizes[][2] = {{640, 480}, {64, 48}, {320, 200}, {7, 3}};
    std::vector<pc::Picture> presented(60);
    std::vector<uint64_t> times;
    for (size_t n = 0; n < presented.size(); ++n) {
        pc::Picture& p = presented[n];
        p.resize(sizes[n % 4][0], sizes[n % 4][1]);
        if (n % 3 == 0)
            backgroundScreen(p);
        else if (n % 3 == 1)
            rowsOfFourPatterns(p);
        else
            for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = noise(i + n) % 200;
        p.pixels[0] = uint32_t(n);
    }
    // Presented as fast as they can be copied, so that the writer is kept full.
    pc::Picture picture;
    for (size_t n = 0; n < presented.size(); ++n) {
        picture = presented[n];
        now = 1000 * uint64_t(n) + 7;
        writer->present(picture, pc::Rows{0, picture.height});
        times.push_back(now);
        std::fill(picture.pixels.begin(), picture.pixels.end(), 0x123456);
    }
    writer.reset();

    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), presented.size() + 1) << "the pictures and times.txt, nothing else";
    std::ifstream list(dir / "times.txt");
    for (size_t i = 0; i < presented.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06u.png", unsigned(i + 1));
        EXPECT_EQ(files[i], name);
        EXPECT_EQ(decodeWithLibpng(dir / name), presented[i]) << name;
        std::string listed;
        uint64_t at = 0;
        ASSERT_TRUE(list >> listed >> at) << "times.txt ends before " << name;
        EXPECT_EQ(listed, name);
        EXPECT_EQ(at, times[i]) << name;
    }
    std::string more;
    EXPECT_FALSE(list >> more) << "times.txt goes on: " << more;
    fs::remove_all(dir);
}

// The pictures a playback gives are drawn on the writer's threads from what the screen showed
// at the refresh, after the program has gone on: pictures given faster than they are written
// each come out as the screen showed them then (the monitor's picture at that time, read back by
// ffmpeg), with the registers and memory of their own time: the DAC changed three times over the
// same memory, a change of mode and size, a start address from which the picture runs past the
// end of video memory (the rows there are those of its start), panning, and the text mode.
// Registers changed without a change to the picture (a DAC entry no pixel shows, in 8 and in 16
// bits) make no file.
TEST(VideoScreens, EachPictureAsTheScreenShowedItAtItsRefresh) {
    fs::path dir = fs::temp_directory_path() / ("video_screens_refresh_" + std::to_string(getpid()));
    fs::remove_all(dir);
    pc::Machine& m = pc::boot("clock=fast display=none adapter=cirrus screens=" + dir.string());
    pc::VideoAdapter& v = *m.find<pc::VideoAdapter>();
    std::vector<pc::Picture> shown;
    auto refresh = [&](bool newPicture) {
        m.sched.advanceBy(30'000'000);   // past a refresh
        if (!newPicture) return;
        shown.emplace_back();
        v.render(shown.back());
    };
    auto setDac = [](uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
        pc::outp(0x3C8, index);
        for (uint8_t c : {r, g, b}) pc::outp(0x3C9, c);
    };

    // Memory is written at one interrupt point, so that no refresh comes in between.
    int10(0x0013);
    uint8_t* a000 = pc::farToHost(pc::FarPtr(0xA000, 0), 64000, true);
    ASSERT_NE(a000, nullptr);
    for (uint16_t i = 0; i < 64000; ++i) a000[i] = uint8_t(i % 7);
    refresh(true);
    for (uint8_t k = 1; k <= 3; ++k) {
        setDac(3, uint8_t(10 * k), uint8_t(63 - 10 * k), uint8_t(5 * k));   // a colour shown
        refresh(true);
    }
    setDac(200, 63, 63, 63);   // no pixel has it
    refresh(false);

    int10(0x4F02, 0x111);   // 640 x 480, 16 bits, from 1 MiB of memory
    ASSERT_EQ(v.vram.size(), 1u << 20);
    for (size_t i = 0; i < v.vram.size(); ++i) v.vram[i] = uint8_t((i * 2654435761u) >> 13);
    const uint32_t start = (1u << 20) - 200 * 1280, word = start / 4;   // 280 rows past the end
    setReg(0x3D4, 0x0D, uint8_t(word));
    setReg(0x3D4, 0x0C, uint8_t(word >> 8));
    setReg(0x3D4, 0x1B, uint8_t((readReg(0x3D4, 0x1B) & 0xF2) | (word >> 16 & 1) | (word >> 17 & 1) << 2));
    refresh(true);
    pc::inp(0x3DA);
    pc::outp(0x3C0, 0x13);
    pc::outp(0x3C0, 0x02);   // two bytes: a pixel further
    pc::outp(0x3C0, 0x20);
    refresh(true);
    setDac(3, 0, 0, 0);   // not used at 16 bits
    refresh(false);

    int10(0x0003);
    const char text[] = "Screens";
    uint8_t* b800 = pc::farToHost(pc::FarPtr(0xB800, 0), 2 * sizeof text, true);
    ASSERT_NE(b800, nullptr);
    for (size_t i = 0; text[i]; ++i) {
        b800[2 * i] = uint8_t(text[i]);
        b800[2 * i + 1] = 0x1E;
    }
    refresh(true);
    pc::powerOff();

    ASSERT_EQ(pngCount(dir), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06u.png", unsigned(i + 1));
        EXPECT_EQ(decodeWithFfmpeg(dir / name, shown[i].pixels.size()), shown[i].pixels)
            << name << " (" << shown[i].width << " x " << shown[i].height << ")";
    }
    fs::remove_all(dir);
}

TEST(VideoScreens, RefusedDirectoryStopsWithAMessage) {
    fs::path file = fs::temp_directory_path() / ("video_screens_not_a_dir_" + std::to_string(getpid()));
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    EXPECT_EXIT(pc::boot("clock=fast display=none screens=" + file.string()), testing::ExitedWithCode(2),
                "screens: cannot make directory");
    fs::remove(file);
}

} // namespace
