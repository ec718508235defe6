// screens=DIR: one PNG per distinct picture, written at the refresh, read back by ffmpeg.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

TEST(VideoScreens, RefusedDirectoryStopsWithAMessage) {
    fs::path file = fs::temp_directory_path() / ("video_screens_not_a_dir_" + std::to_string(getpid()));
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    EXPECT_EXIT(pc::boot("clock=fast display=none screens=" + file.string()), testing::ExitedWithCode(2),
                "screens: cannot make directory");
    fs::remove(file);
}

} // namespace
