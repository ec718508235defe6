// vcap's files: BMP pictures and uncompressed AVI movies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vcap/vcap.h"

namespace vcap {
namespace {

// Appends the low 16 bits of v, low byte first, and drops the rest; put32 builds on this, so
// 0x12345678 goes out as 78 56 34 12.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Copies exactly four characters and no terminator, so c must point to at least four readable
// bytes.
void putFourcc(std::vector<uint8_t>& b, const char* c) { b.insert(b.end(), c, c + 4); }

// The header is rebuilt rather than copied as given: the image size comes from the absolute
// height, since a negative one marks a top-down picture, and the colour count follows the palette
// passed in. Only 8-bit formats carry a palette after the 40 bytes, so 256 entries make a block of
// 1064.
std::vector<uint8_t> formatBlock(const BITMAPINFOHEADER& format, const std::vector<RGBQUAD>& palette) {
    BITMAPINFOHEADER h = format;
    h.biSize = 40;
    h.biCompression = BI_RGB;
    h.biSizeImage = rowBytes(h.biWidth, h.biBitCount) * DWORD(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    h.biClrUsed = h.biBitCount == 8 ? DWORD(palette.size()) : 0;
    h.biClrImportant = 0;
    std::vector<uint8_t> b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    if (h.biBitCount == 8)
        for (const RGBQUAD& q : palette) b.insert(b.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    return b;
}

} // namespace

bool writeBmp(const std::string& path, const BITMAPINFOHEADER& format, const std::vector<RGBQUAD>& palette,
              const uint8_t* bits, std::string& error) {
    std::vector<uint8_t> info = formatBlock(format, palette);
    DWORD image = rowBytes(format.biWidth, format.biBitCount) * DWORD(format.biHeight);
    std::vector<uint8_t> head;
    putFourcc(head, "BM\0\0");
    // putFourcc always appends four bytes, but the BMP signature is two; the zeros go again here.
    head.resize(2);
    put32(head, uint32_t(14 + info.size() + image));
    put32(head, 0);
    // Offset of the pixels from the file's start: 14 + 40 = 54 without a palette, 1078 with 256
    // entries.
    put32(head, uint32_t(14 + info.size()));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot create '" + path + "'";
        return false;
    }
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
              std::fwrite(info.data(), 1, info.size(), f) == info.size() && std::fwrite(bits, 1, image, f) == image;
    // fclose comes first in the expression so that the file is closed even after a failed write;
    // its own result counts because buffered data may only reach the disk here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) error = "cannot write '" + path + "'";
    return ok;
}

// Only releases the descriptor. The index and the patched sizes come from close(), which must run
// first for a finished movie.
AviWriter::~AviWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// A movie that holds nothing goes; a device or pipe named as the movie stays.
void AviWriter::discard() {
    if (regular_) ::unlink(path_.c_str());
}

// write may take only part of the data, so this loops over the remainder. The cause of a failure
// is kept in errno_ because later calls can change errno; a write that takes nothing counts as a
// full disk.
bool AviWriter::writeAll(const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errno_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool AviWriter::open(const std::string& path, const BITMAPINFOHEADER& format, const std::vector<RGBQUAD>& palette,
                     DWORD microSecPerFrame, DWORD rate, DWORD scale, uint64_t maxBytes, std::string& error) {
    path_ = path;
    maxBytes_ = maxBytes;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd_ < 0) {
        error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    std::vector<uint8_t> strf = formatBlock(format, palette);
    DWORD image = rowBytes(format.biWidth, format.biBitCount) * DWORD(format.biHeight);
    std::vector<uint8_t> b;
    putFourcc(b, "RIFF");
    put32(b, 0);   // patched at close
    putFourcc(b, "AVI ");
    putFourcc(b, "LIST");
    // Everything in the list after this field: with a 40-byte format block 192, of which the inner
    // strl list holds 116.
    put32(b, uint32_t(4 + 8 + 56 + 8 + 4 + 8 + 56 + 8 + strf.size()));
    putFourcc(b, "hdrl");
    putFourcc(b, "avih");
    put32(b, 56);
    // b is written from the file's start, so its size here is also a file position; close()
    // patches the frame count 16 bytes further on.
    avihAt_ = b.size();
    put32(b, microSecPerFrame);
    // Bytes per second, multiplied in 64 bits as the product exceeds 32: 38400 bytes every 33367
    // microseconds give 1150837.
    put32(b, uint32_t(uint64_t(image) * 1'000'000 / (microSecPerFrame ? microSecPerFrame : 1)));
    put32(b, 0);
    put32(b, 0x10);   // AVIF_HASINDEX
    put32(b, 0);      // total frames, patched
    put32(b, 0);
    put32(b, 1);
    put32(b, image);
    put32(b, uint32_t(format.biWidth));
    put32(b, uint32_t(format.biHeight));
    for (int i = 0; i < 4; ++i) put32(b, 0);
    putFourcc(b, "LIST");
    put32(b, uint32_t(4 + 8 + 56 + 8 + strf.size()));
    putFourcc(b, "strl");
    putFourcc(b, "strh");
    put32(b, 56);
    strhAt_ = b.size();
    putFourcc(b, "vids");
    putFourcc(b, "DIB ");
    put32(b, 0);
    put32(b, 0);                  // priority, language
    put32(b, 0);                  // initial frames
    put32(b, scale);
    put32(b, rate);
    put32(b, 0);                  // start
    put32(b, 0);                  // length, patched
    put32(b, image);
    put32(b, 0xFFFFFFFF);         // quality
    put32(b, 0);                  // sample size
    put16(b, 0);
    put16(b, 0);
    put16(b, uint32_t(format.biWidth));
    put16(b, uint32_t(format.biHeight));
    putFourcc(b, "strf");
    put32(b, uint32_t(strf.size()));
    b.insert(b.end(), strf.begin(), strf.end());
    putFourcc(b, "LIST");
    moviSizeAt_ = b.size();
    put32(b, 0);   // patched
    // Taken before the "movi" mark is written, as index offsets and the list size both count from
    // that mark.
    moviStart_ = b.size();
    putFourcc(b, "movi");
    // The headers and an empty index must fit, else there is no movie at all.
    if (b.size() + 8 > maxBytes_ || !writeAll(b.data(), b.size())) {
        error = "cannot write '" + path + "': " + (b.size() + 8 > maxBytes_ ? "the size limit is too small" : std::strerror(errno_)) +
                "; nothing was recorded";
        ::close(fd_);
        fd_ = -1;
        discard();
        return false;
    }
    end_ = b.size();
    return true;
}

bool AviWriter::addFrame(const uint8_t* data, DWORD size) {
    if (fd_ < 0 || failed_ || full_) return false;
    // Chunk header, data and a pad byte for odd sizes: 5 bytes of data take 14 in the file.
    uint64_t chunk = 8 + uint64_t(size) + (size & 1);
    // Room for the chunk and for the index with its entry: past it the movie stops here.
    if (end_ + chunk + 8 + 16 * (index_.size() + 1) > maxBytes_) {
        // Stays set, so a smaller frame arriving later cannot slip in after a refused one.
        full_ = true;
        return false;
    }
    std::vector<uint8_t> head;
    putFourcc(head, "00db");
    put32(head, size);
    if (size & 1) {
        std::vector<uint8_t> padded(data, data + size);
        // The pad byte keeps chunks on even positions; neither the chunk header nor the index
        // counts it.
        padded.push_back(0);
        if (!writeAll(head.data(), 8) || !writeAll(padded.data(), padded.size())) failed_ = true;
    } else if (!writeAll(head.data(), 8) || (size && !writeAll(data, size))) {
        failed_ = true;
    }
    // end_ has not moved yet, so a half-written chunk lies beyond it and close() cuts it off.
    if (failed_) return false;
    // Points at the chunk's header, not its data; the first frame's offset is 4, just past "movi".
    index_.push_back({DWORD(end_ - moviStart_), size});
    end_ += chunk;
    if (size > maxChunk_) maxChunk_ = size;
    return true;
}

bool AviWriter::close(std::string& error) {
    if (fd_ < 0) return false;
    // After a failed write the file ends with the last whole chunk; frames are given up from the
    // end until the index fits in what the disk or the size limit leaves.
    bool ok = true;
    for (;;) {
        // ftruncate leaves the file position alone, so the seek is needed to put the index right
        // behind the last whole chunk.
        ok = ::ftruncate(fd_, off_t(end_)) == 0 && ::lseek(fd_, off_t(end_), SEEK_SET) == off_t(end_);
        std::vector<uint8_t> idx;
        putFourcc(idx, "idx1");
        put32(idx, uint32_t(index_.size() * 16));
        for (const Entry& e : index_) {
            putFourcc(idx, "00db");
            put32(idx, e.size ? 0x10 : 0);   // AVIIF_KEYFRAME
            put32(idx, e.offset);
            put32(idx, e.size);
        }
        if (ok && writeAll(idx.data(), idx.size())) break;
        ok = false;
        failed_ = true;   // the index did not fit: the movie ends sooner
        if (index_.empty()) break;
        // Back to where the last frame's chunk began. Giving up a 38400-byte frame frees 38408
        // bytes there and 16 in the index.
        end_ = moviStart_ + index_.back().offset;
        index_.pop_back();
        ++dropped_;
    }
    // The index adds an 8-byte header and 16 bytes per frame kept.
    uint64_t fileEnd = end_ + 8 + 16 * index_.size();
    // Overwrites four bytes in place without moving the file position; after one failure the
    // remaining patches are skipped.
    auto patch = [&](size_t at, uint32_t v) {
        uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        ok = ok && ::pwrite(fd_, le, 4, off_t(at)) == 4;
    };
    patch(4, uint32_t(fileEnd - 8));
    patch(avihAt_ + 16, uint32_t(index_.size()));
    patch(strhAt_ + 32, uint32_t(index_.size()));
    // Two frames of 38400 bytes give 4 + 2 * 38408 = 76820.
    patch(moviSizeAt_, uint32_t(end_ - moviStart_));
    if (::close(fd_) != 0 && ok) {
        ok = false;
        errno_ = errno;
    }
    // Cleared whether or not the close succeeded, so the destructor does not close the descriptor
    // again.
    fd_ = -1;
    if (!ok) {
        error = "cannot write '" + path_ + "': " + std::strerror(errno_ ? errno_ : EIO) + "; nothing was recorded";
        discard();
        return false;
    }
    return true;
}

} // namespace vcap
