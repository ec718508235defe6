// screens= PNG writing: our encoder (pc::writePng on one thread, and the screens writer with its
// worker threads) against libpng and libspng at fast settings, and ffmpeg's PNG encoder on the
// same pixels. The pictures are the first of each directory of screens given and 640x480 frames
// of ffmpeg's testsrc2 and mandelbrot, as 0x00RRGGBB. Every file written is decoded by libpng and compared
// with the pixels given; the program fails (exit status 1) when one differs.
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bestof.h"
#include "pc/host/screen.h"

namespace fs = std::filesystem;

namespace {

// W and H repeat the 640x480 written out in both ffmpeg commands below, so a change of size must
// be made in all of them. kFrames is also the exact number of pictures main demands from each
// source.
constexpr int W = 640, H = 480, kFrames = 24;

// Runs ffmpeg through a pipe and cuts its raw output into pictures of 640 x 480 four-byte pixels.
// A failure is not reported here: the list merely comes back short or empty, and main refuses any
// list that does not hold kFrames pictures.
std::vector<pc::Picture> framesOf(const std::string& source) {
    std::string cmd = "ffmpeg -v error -f lavfi -i " + source + "=s=640x480:r=25 -frames:v " +
                      std::to_string(kFrames) + " -f rawvideo -pix_fmt bgr0 -";
    std::FILE* f = popen(cmd.c_str(), "r");
    std::vector<pc::Picture> out;
    if (!f) return out;
    for (int i = 0; i < kFrames; ++i) {
        pc::Picture p;
        p.resize(W, H);
        // A short read means that the stream ended or ffmpeg failed, and the partly filled picture
        // is dropped.
        if (std::fread(p.pixels.data(), 4, p.pixels.size(), f) != p.pixels.size()) break;
        // The fourth byte of bgr0 is padding. On a little-endian host it lands in the top byte,
        // which must be zero for the 0x00RRGGBB form.
        for (uint32_t& v : p.pixels) v &= 0xFFFFFF;
        out.push_back(std::move(p));
    }
    pclose(f);
    return out;
}

// The first pictures of a directory of screens (the player's screens= files), decoded by libpng.
std::vector<pc::Picture> screensIn(const fs::path& dir) {
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    // A directory iterator promises no order, so without the sort the 24 pictures kept could
    // differ from one machine to another.
    std::sort(files.begin(), files.end());
    if (files.size() > size_t(kFrames)) files.resize(size_t(kFrames));
    std::vector<pc::Picture> out;
    for (auto& f : files) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        // The first file that cannot be read ends the loop instead of being skipped, so the list
        // stays short and main stops on it.
        if (!png_image_begin_read_from_file(&image, f.c_str())) break;
        // With this format libpng delivers three 8-bit samples a pixel whatever the file's own
        // colour type, which the packing loop below relies on.
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) || image.width != W || image.height != H) break;
        pc::Picture p;
        p.resize(W, H);
        // Packs R, G, B bytes into one word: 0x12, 0x34, 0x56 become 0x123456.
        for (size_t i = 0; i < p.pixels.size(); ++i)
            p.pixels[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        out.push_back(std::move(p));
    }
    return out;
}

// The reverse of the packing in screensIn: 0x123456 gives the bytes 0x12, 0x34, 0x56. The top byte
// of a pixel is dropped. Both library encoders and the comparison in sameAsGiven take their bytes
// from here.
std::vector<uint8_t> rgbOf(const pc::Picture& p) {
    std::vector<uint8_t> rgb(p.pixels.size() * 3);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        rgb[3 * i] = uint8_t(p.pixels[i] >> 16);
        rgb[3 * i + 1] = uint8_t(p.pixels[i] >> 8);
        rgb[3 * i + 2] = uint8_t(p.pixels[i]);
    }
    return rgb;
}

// Decodes the file to 8-bit RGB and compares every byte with the picture. A file that is missing,
// damaged or of another size counts as different, so the caller needs no separate check for these.
bool sameAsGiven(const std::string& path, const pc::Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    if (int(image.width) != p.width || int(image.height) != p.height) {
        // Leaving before png_image_finish_read, which would otherwise release the decoder's state,
        // makes this explicit free necessary.
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    return rgb == rgbOf(p);
}

// libpng with a zlib level, strategy and row filters.
bool libpngWrite(const std::string& path, const pc::Picture& p, int level, int strategy, int filters) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The vector is filled after setjmp. An automatic variable changed between setjmp and a
    // longjmp has an indeterminate value once control is back there; static storage is outside
    // that rule.
    static thread_local std::vector<uint8_t> rgb;
    // libpng reports an error by jumping back here with a non-zero value, so the calls below carry
    // no checks of their own. This must come before the first of them that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level, strategy and filters have to be in place before the first row is compressed.
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    png_set_filter(png, 0, filters);
    png_write_info(png, info);
    rgb = rgbOf(p);
    for (int y = 0; y < p.height; ++y) png_write_row(png, &rgb[size_t(y) * size_t(p.width) * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
    // write.
    return std::fclose(f) == 0;
}

// libspng with a zlib level, strategy and row filters.
bool spngWrite(const std::string& path, const pc::Picture& p, int level, int strategy, int filters) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx, f);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(p.width);
    ihdr.height = uint32_t(p.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, strategy);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filters);
    std::vector<uint8_t> rgb = rgbOf(p);
    // SPNG_FMT_PNG says that the buffer is laid out as the header describes, here three bytes a
    // pixel, so its length must be width x height x 3. The finalize flag has the end of the PNG
    // written in the same call.
    int r = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    // The close stands first in the condition so that it happens even when encoding failed. The
    // context, which writes to f, is already gone by then.
    return std::fclose(f) == 0 && r == 0;
}

// One peer encoder with its settings: the name goes into the result lines, and write returns false
// when the file could not be written.
struct Candidate {
    const char* name;
    std::function<bool(const std::string&, const pc::Picture&)> write;
};

// Mean size of the files prefix0.png to prefix(n-1).png, as the last round of run left them. It
// must be called before another run with the same prefix overwrites them.
double fileBytes(const fs::path& dir, const char* prefix, size_t n) {
    double total = 0;
    for (size_t i = 0; i < n; ++i) total += double(fs::file_size(dir / (std::string(prefix) + std::to_string(i) + ".png")));
    return total / double(n);
}

// Wall time of a shell command, process start included. A command that fails ends the program,
// since its time would mean nothing.
double seconds(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_png: failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    // The process id keeps the files of two runs at the same time apart.
    fs::path dir = fs::temp_directory_path() / ("bench_png_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::vector<Candidate> candidates = {
        {"libpng level 1 up rle", [](auto& path, auto& p) { return libpngWrite(path, p, 1, Z_RLE, PNG_FILTER_UP); }},
        {"libpng level 1 up", [](auto& path, auto& p) { return libpngWrite(path, p, 1, Z_DEFAULT_STRATEGY, PNG_FILTER_UP); }},
        {"libpng level 1 paeth", [](auto& path, auto& p) { return libpngWrite(path, p, 1, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH); }},
        {"libpng level 1 all filters", [](auto& path, auto& p) { return libpngWrite(path, p, 1, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS); }},
        {"libspng level 1 up rle", [](auto& path, auto& p) { return spngWrite(path, p, 1, Z_RLE, SPNG_FILTER_CHOICE_UP); }},
        {"libspng level 1 up", [](auto& path, auto& p) { return spngWrite(path, p, 1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP); }},
        {"libspng level 1 paeth", [](auto& path, auto& p) { return spngWrite(path, p, 1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_PAETH); }},
        {"libspng level 1 all filters", [](auto& path, auto& p) { return spngWrite(path, p, 1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_ALL); }},
    };
    bool ok = true;
    // Each directory given, then ffmpeg's sources.
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) sources.push_back(argv[i]);
    sources.insert(sources.end(), {"testsrc2", "mandelbrot"});
    for (const std::string& name : sources) {
        // An argument that is not a directory is handed to ffmpeg as the name of a lavfi source.
        bool given = fs::is_directory(name);
        std::string label = given ? "screens " + fs::path(name).filename().string() : name;
        const char* source = label.c_str();
        std::vector<pc::Picture> frames = given ? screensIn(name) : framesOf(name);
        if (frames.size() != size_t(kFrames)) {
            std::fprintf(stderr, "bench_png: ffmpeg gave %zu frames of %s\n", frames.size(), source);
            return 1;
        }
        // ffmpeg's PNG encoder on the same pixels: the cost of a picture is the difference between
        // encoding all frames and encoding one, so that its start-up is left out.
        fs::path raw = dir / "frames.raw";
        {
            // The words are written as they lie in memory; on a little-endian host 0x00RRGGBB is
            // the byte order B, G, R, 0, which the command below declares as bgr0.
            std::FILE* f = std::fopen(raw.c_str(), "wb");
            for (auto& p : frames) std::fwrite(p.pixels.data(), 4, p.pixels.size(), f);
            std::fclose(f);
        }
        auto ffmpeg = [&](int n) {
            return "ffmpeg -v error -y -f rawvideo -pix_fmt bgr0 -s 640x480 -i '" + raw.string() + "' -frames:v " +
                   std::to_string(n) + " -c:v png -f image2 '" + (dir / "ff%d.png").string() + "'";
        };
        std::vector<double> perPicture;
        // With 24 frames, the start-up cancels out and 23 pictures remain: 330 ms for all and 100
        // ms for one give 10 ms a picture.
        for (int r = 0; r < 5; ++r) perPicture.push_back((seconds(ffmpeg(kFrames)) - seconds(ffmpeg(1))) / (kFrames - 1));
        double ffTime = bench::median(perPicture);
        // An untimed run writes all 24 files afresh for the size and pixel checks. The operands of
        // the subtraction above may be evaluated in either order, so either command could have
        // been the last to write.
        seconds(ffmpeg(kFrames));
        double ffBytes = 0;
        // ffmpeg numbers its files from 1, while frames counts from 0.
        for (int i = 1; i <= kFrames; ++i) {
            fs::path f = dir / ("ff" + std::to_string(i) + ".png");
            ffBytes += double(fs::file_size(f));
            if (!sameAsGiven(f.string(), frames[size_t(i - 1)])) {
                std::fprintf(stderr, "bench_png: ffmpeg's %s picture %d decodes differently\n", source, i);
                ok = false;
            }
        }
        ffBytes /= kFrames;

        // Times five rounds over all frames, each overwriting the files of the one before, and
        // returns the median time per picture. A failed write only clears ok, so the remaining
        // figures are still printed.
        auto run = [&](const char* prefix, auto&& write) {
            std::vector<double> samples;
            for (int r = 0; r < 5; ++r) {
                auto t0 = std::chrono::steady_clock::now();
                for (size_t i = 0; i < frames.size(); ++i)
                    if (!write((dir / (std::string(prefix) + std::to_string(i) + ".png")).string(), frames[i])) ok = false;
                samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                                  double(frames.size()));
            }
            // Decoding stays outside the timed rounds; it sees the files of the last round.
            for (size_t i = 0; i < frames.size(); ++i)
                if (!sameAsGiven((dir / (std::string(prefix) + std::to_string(i) + ".png")).string(), frames[i])) {
                    std::fprintf(stderr, "bench_png: %s: %s picture %zu decodes differently\n", prefix, source, i);
                    ok = false;
                }
            return bench::median(samples);
        };
        double oursTime = run("ours", [](const std::string& path, const pc::Picture& p) { return pc::writePng(path, p); });
        double oursBytes = fileBytes(dir, "ours", frames.size());
        // In each result line, "ahead" is ffmpeg's figure divided by the other, so above 1 means
        // quicker or smaller than ffmpeg: 6 ms against 3 ms prints 2.00.
        std::printf("RESULT png %s time per picture: ours one thread %.3f ms, ffmpeg %.3f ms, ahead %.2f\n", source,
                    oursTime * 1e3, ffTime * 1e3, ffTime / oursTime);
        std::printf("RESULT png %s size per picture: ours %.1f KiB, ffmpeg %.1f KiB, ahead %.2f\n", source,
                    oursBytes / 1024, ffBytes / 1024, ffBytes / oursBytes);
        // The screens writer as screens= uses it: the pictures presented one after another, from
        // the first present() to the end of its destructor, when every file is written.
        {
            fs::path shots = dir / "writer";
            std::vector<double> samples;
            for (int r = 0; r < 5; ++r) {
                // Clearing the directory before the clock starts gives each round the same empty
                // beginning and keeps the deletion out of the time.
                fs::remove_all(shots);
                std::string error;
                auto t0 = std::chrono::steady_clock::now();
                {
                    auto writer = pc::openScreenFiles(shots.string(), error);
                    if (!writer) {
                        std::fprintf(stderr, "bench_png: %s\n", error.c_str());
                        return 1;
                    }
                    for (auto& p : frames) writer->present(p, pc::Rows{0, p.height});
                }
                // The writer was destroyed at the end of the block above. Reading the clock inside
                // that block would miss the work its threads still had to finish.
                samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                                  double(frames.size()));
            }
            for (size_t i = 0; i < frames.size(); ++i) {
                char name[32];
                // The writer's files count from 000001.png, hence i + 1.
                std::snprintf(name, sizeof name, "%06u.png", unsigned(i + 1));
                if (!sameAsGiven((shots / name).string(), frames[i])) {
                    std::fprintf(stderr, "bench_png: screens writer: %s picture %zu decodes differently\n", source, i);
                    ok = false;
                }
            }
            double t = bench::median(samples);
            std::printf("RESULT png %s time per picture: ours screens writer %.3f ms, ffmpeg %.3f ms, ahead %.2f\n",
                        source, t * 1e3, ffTime * 1e3, ffTime / t);
        }
        for (auto& c : candidates) {
            // The candidates share one prefix, so the sizes are taken straight after each run,
            // before the next candidate replaces the files.
            double t = run("cand", c.write);
            double b = fileBytes(dir, "cand", frames.size());
            std::printf("RESULT png %s time per picture: %s %.3f ms, ffmpeg %.3f ms, ahead %.2f\n", source, c.name,
                        t * 1e3, ffTime * 1e3, ffTime / t);
            std::printf("RESULT png %s size per picture: %s %.1f KiB, ffmpeg %.1f KiB, ahead %.2f\n", source, c.name,
                        b / 1024, ffBytes / 1024, ffBytes / b);
        }
        // Shows a source's results before the long work on the next one, even when the output goes
        // to a pipe or file.
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    if (!ok) std::fprintf(stderr, "bench_png: a file was not written as given\n");
    // A wrong or unwritten picture does not stop the measurements; it shows in the exit status
    // here.
    return ok ? 0 : 1;
}
