#include <png.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pc/host/screen.h"

namespace pc {

bool writePng(const std::string& path, const Picture& picture) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    std::vector<uint8_t> row(size_t(picture.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1);   // a picture per refresh: speed over size
    png_set_IHDR(png, info, uint32_t(picture.width), uint32_t(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
        const uint32_t* src = &picture.pixels[size_t(y) * size_t(picture.width)];
        for (int x = 0; x < picture.width; ++x) {
            row[3 * x] = uint8_t(src[x] >> 16);
            row[3 * x + 1] = uint8_t(src[x] >> 8);
            row[3 * x + 2] = uint8_t(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

namespace {

class ScreenFiles : public Presenter {
public:
    ScreenFiles(std::string dir, std::function<uint64_t()> clock) : dir_(std::move(dir)), clock_(std::move(clock)) {
        if (clock_) times_ = std::fopen((std::filesystem::path(dir_) / "times.txt").string().c_str(), "w");
    }
    ~ScreenFiles() override {
        if (times_) std::fclose(times_);
    }

    void present(const Picture& picture, Rows) override {
        char name[16];
        std::snprintf(name, sizeof name, "%06u.png", ++count_);
        std::string path = (std::filesystem::path(dir_) / name).string();
        if (!writePng(path, picture) && !warned_) {
            std::fprintf(stderr, "pc: screens: cannot write '%s'\n", path.c_str());
            warned_ = true;
        }
        if (times_) {
            std::fprintf(times_, "%s %llu\n", name, static_cast<unsigned long long>(clock_()));
            std::fflush(times_);
        }
    }

private:
    std::string dir_;
    std::function<uint64_t()> clock_;
    std::FILE* times_ = nullptr;
    unsigned count_ = 0;
    bool warned_ = false;
};

} // namespace

std::unique_ptr<Presenter> openScreenFiles(const std::string& dir, std::string& error, std::function<uint64_t()> clock) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        error = "screens: cannot make directory '" + dir + "'";
        return nullptr;
    }
    return std::make_unique<ScreenFiles>(dir, std::move(clock));
}

} // namespace pc
