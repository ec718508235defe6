/*
 * Builds video sources from their names and renders the pattern and PNG ones as 640 x 480 RGB
 * pictures. makeVideoSource() picks the builder by prefix; the "av:" and "v4l2:" forms go on to
 * makeAvVideoSource(). Decoded PNG files pass through scaleRgbInto() once and are kept, and the
 * pattern's still part is likewise drawn once per input, so a normal render() is mostly a copy.
 * The caches are filled inside render() without a lock, so one source must not be rendered from
 * two threads at once.
 */
#include "pc/host/videosource.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace pc {

uint16_t patternPixel(int x, int y, uint64_t frame, int input) {
    if (x < 128) {
        // Columns 0-7 show bit 15 and columns 120-127 bit 0.
        int bit = 15 - x / 8;
        return ((frame >> bit) & 1) ? 0x7FFF : 0x0000;
    }
    uint16_t v;
    // Adding 512 before subtracting the shift keeps the unsigned value from wrapping below zero.
    // In frame 1, column 128 gives 508 and is outside the bar, while column 132 gives 512 mod 512
    // = 0 and is its left edge.
    if (uint64_t(x - 128 + 512 - (4 * frame) % 512) % 512 < 16) {
        v = 0x7FFF;
    } else {
        uint16_t r = uint16_t(y & 31), g = uint16_t(((y >> 5) ^ (x >> 5)) & 31), b = uint16_t(x & 31);
        v = uint16_t(r << 10 | g << 5 | b);
    }
    return input ? uint16_t(v ^ 0x7FFF) : v;
}

namespace {

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 255, 16
// becomes 132, and a shift right by 3 gives the value back.
uint8_t expand5(unsigned c) { return uint8_t(c << 3 | c >> 2); }

class PatternSource : public VideoSource {
public:
    // The same pixels as patternPixel. The stripes do not move: they are drawn once for each
    // input, the bar's columns included, and copied in; then the counter cells and the bar's 16
    // columns are drawn for the frame.
    void render(uint64_t frame, int input, VideoFrame& out) override {
        // This reference stays good across drawStripes(), which resizes the same vector object in
        // place.
        const std::vector<uint8_t>& stripes = stripes_[input & 1];
        if (stripes.empty()) drawStripes(input & 1);
        std::memcpy(out.rgb.data(), stripes.data(), out.rgb.size());

        uint8_t counter[128 * 3];
        // One row of counter cells is enough, as every row of the picture starts with the same 128
        // columns.
        for (int x = 0; x < 128; ++x) std::memset(counter + 3 * x, ((frame >> (15 - x / 8)) & 1) ? expand5(31) : 0, 3);
        const uint8_t bar = input ? 0 : expand5(31);
        // Runs from 0 to 508 in steps of 4. At 508 the bar starts at column 636, so four columns
        // fit there and the other twelve go to 128-139.
        const int barShift = int((4 * frame) % 512);
        // The bar's columns from its left edge, split where it wraps from column 639 to 128.
        const int first = 128 + barShift, run = std::min(16, VideoFrame::kWidth - first);
        for (int y = 0; y < VideoFrame::kHeight; ++y) {
            uint8_t* row = out.at(0, y);
            std::memcpy(row, counter, sizeof counter);
            std::memset(row + 3 * first, bar, size_t(3 * run));
            if (run < 16) std::memset(row + 3 * 128, bar, size_t(3 * (16 - run)));
        }
    }

private:
    void drawStripes(int input) {
        // XOR with 7FFFh turns each 5-bit part c into 31 - c.
        const uint16_t flip = input ? 0x7FFF : 0;
        std::vector<uint8_t>& rgb = stripes_[input];
        rgb.resize(size_t(VideoFrame::kWidth) * VideoFrame::kHeight * 3);
        uint8_t* p = rgb.data();
        for (int y = 0; y < VideoFrame::kHeight; ++y) {
            const uint16_t r = uint16_t(y & 31);
            for (int x = 0; x < VideoFrame::kWidth; ++x, p += 3) {
                uint16_t g = uint16_t(((y >> 5) ^ (x >> 5)) & 31), b = uint16_t(x & 31);
                uint16_t v = uint16_t((r << 10 | g << 5 | b) ^ flip);
                p[0] = expand5(v >> 10 & 31);
                p[1] = expand5(v >> 5 & 31);
                p[2] = expand5(v & 31);
            }
        }
    }

    std::vector<uint8_t> stripes_[2];   // per input; empty until first asked for
};

// Largest picture a PNG file may have; bounds the memory one file can claim.
constexpr uint32_t kMaxPngSide = 8192;

// The outputs are written only on success; on failure error is set and rgb, w and h keep their
// values.
bool decodePng(const std::string& path, std::vector<uint8_t>& rgb, int& w, int& h, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = "cannot read PNG '" + path + "': " + image.message;
        return false;
    }
    // Checked from the header, before the pixel buffer is allocated. The read has begun by now, so
    // leaving early must free libpng's state.
    if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide || image.height > kMaxPngSide) {
        png_image_free(&image);
        error = "PNG '" + path + "' is larger than 8192 x 8192 or empty";
        return false;
    }
    // The simplified reader takes 16-bit samples for linear light and would re-encode them;
    // they are ordinary gamma-encoded values, so read them as they stand and round to 8 bits.
    bool wide = image.format & PNG_FORMAT_FLAG_LINEAR;
    // Set before PNG_IMAGE_SIZE, which works out the buffer size from this format: two bytes a
    // sample when wide, otherwise one.
    image.format = wide ? PNG_FORMAT_LINEAR_RGB : PNG_FORMAT_RGB;
    std::vector<uint8_t> data(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, data.data(), 0, nullptr)) {
        error = "cannot decode PNG '" + path + "': " + image.message;
        png_image_free(&image);
        return false;
    }
    w = int(image.width);
    h = int(image.height);
    if (wide) {
        rgb.resize(size_t(w) * h * 3);
        const auto* s = reinterpret_cast<const uint16_t*>(data.data());
        // Adding 128 rounds to nearest, and the limit catches the top: 65535 would come out as
        // 256.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(std::min(255, (s[i] + 128) >> 8));
    } else {
        rgb = std::move(data);
    }
    return true;
}

// Each file is decoded and scaled once, when its frame first comes: a file that will not decode
// is said once and shows black from then on.
class PngSource : public VideoSource {
public:
    // The sizes come from files_, not from the moved-from parameter, so files_ must stay declared
    // before the other two members.
    explicit PngSource(std::vector<std::string> files)
        : files_(std::move(files)), pictures_(files_.size()), tried_(files_.size(), false) {}

    bool loadFirst(std::string& error) { return load(0, error); }

    void render(uint64_t frame, int, VideoFrame& out) override {
        // The list must not be empty, which makePngSource() checks. With three files, frame 7
        // shows index 1.
        size_t index = size_t(frame % files_.size());
        if (!tried_[index]) {
            std::string error;
            if (!load(index, error)) std::fprintf(stderr, "pc: capture.source: %s\n", error.c_str());
        }
        out.rgb = pictures_[index].empty() ? black_.rgb : pictures_[index];
    }

private:
    bool load(size_t index, std::string& error) {
        // Marked before decoding, so a file that fails is not tried again on each loop.
        tried_[index] = true;
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        if (!decodePng(files_[index], rgb, w, h, error)) return false;
        VideoFrame scaled;
        scaleRgbInto(rgb.data(), w, h, scaled);
        pictures_[index] = std::move(scaled.rgb);
        return true;
    }

    std::vector<std::string> files_;
    std::vector<std::vector<uint8_t>> pictures_;   // scaled; empty until decoded, or when it would not
    std::vector<bool> tried_;
    VideoFrame black_;
};

bool endsWithPng(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".png";
}

} // namespace

void scaleRgbInto(const uint8_t* rgb, int w, int h, VideoFrame& out) {
    if (w == VideoFrame::kWidth && h == VideoFrame::kHeight) {
        std::memcpy(out.rgb.data(), rgb, out.rgb.size());
        return;
    }
    for (int y = 0; y < VideoFrame::kHeight; ++y) {
        // Multiplying before dividing keeps the index in range: for h = 240, row 479 takes source
        // row 239. The 64-bit product cannot overflow.
        int sy = int(int64_t(y) * h / VideoFrame::kHeight);
        for (int x = 0; x < VideoFrame::kWidth; ++x) {
            int sx = int(int64_t(x) * w / VideoFrame::kWidth);
            std::memcpy(out.at(x, y), rgb + (size_t(sy) * w + sx) * 3, 3);
        }
    }
}

std::unique_ptr<VideoSource> makePngSource(const std::string& dir, std::string& error) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && endsWithPng(it->path().filename().string())) files.push_back(it->path().string());
    }
    if (ec) {
        error = "cannot read directory '" + dir + "'";
        return nullptr;
    }
    if (files.empty()) {
        error = "no PNG files in '" + dir + "'";
        return nullptr;
    }
    // Directory order is unspecified, so sorting fixes the frame order. It compares characters,
    // not numbers: "10.png" comes before "2.png".
    std::sort(files.begin(), files.end());
    auto source = std::make_unique<PngSource>(std::move(files));
    // An undecodable first file refuses the whole source at once; later files are tried only when
    // their frame comes.
    if (!source->loadFirst(error)) return nullptr;
    return source;
}

std::unique_ptr<VideoSource> makeVideoSource(const std::string& source, std::string& error) {
    if (source == "pattern") return std::make_unique<PatternSource>();
    if (source.rfind("png:", 0) == 0) return makePngSource(source.substr(4), error);
    if (source.rfind("av:", 0) == 0) return makeAvVideoSource(source.substr(3), error);
    // The prefix stays in the source text, so "v4l2:/dev/video0" is opened as
    // "v4l2:/dev/video0?video_size=640x480", while messages name just the device.
    if (source.rfind("v4l2:", 0) == 0) return makeAvVideoSource(source + "?video_size=640x480", error, source.substr(5));
    error = "unknown source '" + source + "'";
    return nullptr;
}

} // namespace pc
