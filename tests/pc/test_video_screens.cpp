// screens=DIR: one PNG per distinct picture, written at the refresh, read back by ffmpeg.
#include <cstdio>
#include <filesystem>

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
    fs::path dir = fs::path(VCR_BINARY_DIR) / "video_screens_test";
    fs::remove_all(dir);
    pc::Machine& m = pc::boot("clock=fast display=none adapter=vga screens=" + dir.string());
    pc::VideoAdapter& v = *m.find<pc::VideoAdapter>();
    ASSERT_TRUE(fs::is_directory(dir));
    m.sched.advanceBy(100'000'000);
    EXPECT_EQ(pngCount(dir), 0u);   // nothing before the program uses the screen

    int10(0x0013);
    m.sched.advanceBy(50'000'000);
    EXPECT_EQ(pngCount(dir), 1u);   // the black screen of the new mode
    for (int x = 0; x < 320; ++x) pc::poke8(pc::FarPtr(0xA000, uint16_t(100 * 320 + x)), uint8_t(x));
    m.sched.advanceBy(50'000'000);
    EXPECT_EQ(pngCount(dir), 2u);
    m.sched.advanceBy(100'000'000);
    EXPECT_EQ(pngCount(dir), 2u);   // still screen: no file
    pc::poke8(pc::FarPtr(0xA000, 100 * 320 + 5), 5);   // written, but the same picture
    m.sched.advanceBy(50'000'000);
    EXPECT_EQ(pngCount(dir), 2u);
    pc::Picture second;
    v.render(second);
    pc::poke8(pc::FarPtr(0xA000, 0), 15);
    m.sched.advanceBy(50'000'000);
    EXPECT_EQ(pngCount(dir), 3u);
    EXPECT_TRUE(fs::exists(dir / "000001.png"));
    EXPECT_TRUE(fs::exists(dir / "000003.png"));

    std::vector<uint32_t> decoded = decodeWithFfmpeg(dir / "000002.png", second.pixels.size());
    ASSERT_EQ(decoded.size(), second.pixels.size()) << "ffmpeg could not read the picture";
    EXPECT_EQ(decoded, second.pixels);
    pc::powerOff();
    fs::remove_all(dir);
}

TEST(VideoScreens, RefusedDirectoryStopsWithAMessage) {
    fs::path file = fs::path(VCR_BINARY_DIR) / "video_screens_not_a_dir";
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    EXPECT_EXIT(pc::boot("clock=fast display=none screens=" + file.string()), testing::ExitedWithCode(2),
                "screens: cannot make directory");
    fs::remove(file);
}

} // namespace
