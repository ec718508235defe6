#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pc/host/screen.h"

namespace pc {

// The PNG is written here rather than through libpng's writer, so that a picture's rows can be
// compressed by several threads at once. The rows are cut into bands; each band is filtered
// (every row against the one above, which suits screens of flat areas and repeated rows) and
// deflated on its own at zlib's fastest level with full string matching (run-length matching
// alone leaves a patterned background four times larger, and is no faster), ending on a byte
// boundary without reference to the band before, so that the bands' streams join into one zlib
// stream whose checksum is combined from theirs. The bytes do not depend on how many threads share the work.
namespace {

constexpr int kBandRows = 32;

void put32be(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// One band of rows, deflated: its bytes, and the length and checksum of its filtered rows.
struct Band {
    std::vector<uint8_t> packed;
    size_t filteredBytes = 0;
    uint32_t adler = 1;
    bool ok = false;
};

// What one thread needs to code bands, kept from picture to picture.
class BandCoder {
public:
    BandCoder() { ready_ = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~BandCoder() {
        if (ready_) deflateEnd(&z_);
    }
    BandCoder(const BandCoder&) = delete;
    BandCoder& operator=(const BandCoder&) = delete;

    void code(const Picture& p, int band, bool last, Band& out) {
        int first = band * kBandRows, end = std::min(p.height, first + kBandRows);
        size_t rowBytes = size_t(p.width) * 3 + 1;
        filtered_.resize(rowBytes * size_t(end - first));
        for (int y = first; y < end; ++y) {
            uint8_t* row = &filtered_[rowBytes * size_t(y - first)];
            row[0] = 2;   // "up"
            const uint32_t* src = &p.pixels[size_t(y) * size_t(p.width)];
            const uint32_t* above = y ? src - p.width : src;
            for (int x = 0; x < p.width; ++x) {
                uint32_t v = src[x], a = y ? above[x] : 0;
                row[1 + 3 * x] = uint8_t((v >> 16) - (a >> 16));
                row[2 + 3 * x] = uint8_t((v >> 8) - (a >> 8));
                row[3 + 3 * x] = uint8_t(v - a);
            }
        }
        out.filteredBytes = filtered_.size();
        out.adler = uint32_t(adler32(1, filtered_.data(), uInt(filtered_.size())));
        out.ok = false;
        if (!ready_ || deflateReset(&z_) != Z_OK) return;
        size_t room = deflateBound(&z_, uLong(filtered_.size())) + 16;
        if (out.packed.size() < room) out.packed.resize(room);
        z_.next_in = filtered_.data();
        z_.avail_in = uInt(filtered_.size());
        z_.next_out = out.packed.data();
        z_.avail_out = uInt(out.packed.size());
        int r = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
        out.ok = last ? r == Z_STREAM_END : r == Z_OK && z_.avail_in == 0 && z_.avail_out > 0;
        out.packed.resize(out.packed.size() - z_.avail_out);
    }

private:
    z_stream z_{};
    bool ready_ = false;
    std::vector<uint8_t> filtered_;
};

int bandCount(const Picture& p) { return (p.height + kBandRows - 1) / kBandRows; }

bool writeBands(const std::string& path, const Picture& p, const std::vector<Band>& bands, size_t count) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32be(header, uint32_t(p.width));
    put32be(header, uint32_t(p.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});   // 8-bit RGB, deflate, adaptive filters, no interlace
    auto chunk = [&](const char* type, auto&& body) {
        size_t lengthAt = file.size();
        put32be(file, 0);
        size_t at = file.size();
        file.insert(file.end(), type, type + 4);
        body();
        uint32_t length = uint32_t(file.size() - at - 4);
        for (int i = 0; i < 4; ++i) file[lengthAt + size_t(i)] = uint8_t(length >> (24 - 8 * i));
        put32be(file, uint32_t(crc32(0, &file[at], uInt(file.size() - at))));
    };
    chunk("IHDR", [&] { file.insert(file.end(), header.begin(), header.end()); });
    bool ok = true;
    chunk("IDAT", [&] {
        file.insert(file.end(), {0x78, 0x01});
        uint32_t adler = 1;
        for (size_t i = 0; i < count; ++i) {
            const Band& b = bands[i];
            ok = ok && b.ok;
            adler = uint32_t(adler32_combine(adler, b.adler, z_off_t(b.filteredBytes)));
            file.insert(file.end(), b.packed.begin(), b.packed.end());
        }
        put32be(file, adler);
    });
    chunk("IEND", [] {});
    if (!ok) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && written;
}

// Writes pictures, its bands coded by the calling thread and a few helpers. write() returns
// when the file is complete.
class PngWriter {
public:
    explicit PngWriter(unsigned helpers) {
        for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
    }
    ~PngWriter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        start_.notify_all();
        for (std::thread& t : helpers_) t.join();
    }

    bool write(const std::string& path, const Picture& p) {
        if (p.width <= 0 || p.height <= 0) return false;
        size_t count = size_t(bandCount(p));
        if (bands_.size() < count) bands_.resize(count);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            picture_ = &p;
            count_ = count;
            next_ = 0;
            done_ = 0;
            ++generation_;
        }
        start_.notify_all();
        codeBands(own_);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [&] { return done_ == count_; });
            picture_ = nullptr;
        }
        return writeBands(path, p, bands_, count);
    }

private:
    // Takes bands of the current picture until none is left.
    void codeBands(BandCoder& coder) {
        for (;;) {
            size_t band;
            const Picture* p;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!picture_ || next_ >= count_) return;
                band = next_++;
                p = picture_;
            }
            coder.code(*p, int(band), band + 1 == count_, bands_[band]);
            bool all;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                all = ++done_ == count_;
            }
            if (all) finished_.notify_all();
        }
    }
    void help() {
        BandCoder coder;
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return closing_ || generation_ != seen; });
                if (closing_) return;
                seen = generation_;
            }
            codeBands(coder);
        }
    }

    BandCoder own_;
    std::vector<Band> bands_;
    std::mutex mutex_;
    std::condition_variable start_, finished_;
    const Picture* picture_ = nullptr;
    size_t count_ = 0, next_ = 0, done_ = 0;
    uint64_t generation_ = 0;
    bool closing_ = false;
    std::vector<std::thread> helpers_;
};

} // namespace

bool writePng(const std::string& path, const Picture& picture) {
    PngWriter writer(0);
    return writer.write(path, picture);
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
        if (!writer_.write(path, picture) && !warned_) {
            std::fprintf(stderr, "pc: screens: cannot write '%s'\n", path.c_str());
            warned_ = true;
        }
        if (times_) {
            std::fprintf(times_, "%s %llu\n", name, static_cast<unsigned long long>(clock_()));
            std::fflush(times_);
        }
    }

private:
    static unsigned helperThreads() {
        unsigned cores = std::thread::hardware_concurrency();
        return cores > 1 ? std::min(cores - 1, 3u) : 0;
    }
    PngWriter writer_{helperThreads()};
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
