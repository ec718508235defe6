// vcap's files: BMP pictures and uncompressed AVI movies.
#include <cstdio>
#include <cstring>

#include "vcap/vcap.h"

namespace vcap {
namespace {

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putFourcc(std::vector<uint8_t>& b, const char* c) { b.insert(b.end(), c, c + 4); }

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
    head.resize(2);
    put32(head, uint32_t(14 + info.size() + image));
    put32(head, 0);
    put32(head, uint32_t(14 + info.size()));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot create '" + path + "'";
        return false;
    }
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
              std::fwrite(info.data(), 1, info.size(), f) == info.size() && std::fwrite(bits, 1, image, f) == image;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) error = "cannot write '" + path + "'";
    return ok;
}

AviWriter::~AviWriter() {
    if (f_) std::fclose(f_);
}

bool AviWriter::open(const std::string& path, const BITMAPINFOHEADER& format, const std::vector<RGBQUAD>& palette,
                     DWORD microSecPerFrame, DWORD rate, DWORD scale, std::string& error) {
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) {
        error = "cannot create '" + path + "'";
        return false;
    }
    std::vector<uint8_t> strf = formatBlock(format, palette);
    DWORD image = rowBytes(format.biWidth, format.biBitCount) * DWORD(format.biHeight);
    std::vector<uint8_t> b;
    putFourcc(b, "RIFF");
    put32(b, 0);   // patched at close
    putFourcc(b, "AVI ");
    putFourcc(b, "LIST");
    put32(b, uint32_t(4 + 8 + 56 + 8 + 4 + 8 + 56 + 8 + strf.size()));
    putFourcc(b, "hdrl");
    putFourcc(b, "avih");
    put32(b, 56);
    avihAt_ = long(b.size());
    put32(b, microSecPerFrame);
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
    strhAt_ = long(b.size());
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
    moviSizeAt_ = long(b.size());
    put32(b, 0);   // patched
    moviStart_ = long(b.size());
    putFourcc(b, "movi");
    if (std::fwrite(b.data(), 1, b.size(), f_) != b.size()) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

bool AviWriter::addFrame(const uint8_t* data, DWORD size) {
    if (!f_ || failed_) return false;
    long at = std::ftell(f_);
    std::vector<uint8_t> head;
    putFourcc(head, "00db");
    put32(head, size);
    bool ok = std::fwrite(head.data(), 1, 8, f_) == 8 && (size == 0 || std::fwrite(data, 1, size, f_) == size);
    if (ok && (size & 1)) ok = std::fputc(0, f_) != EOF;
    if (!ok) {
        failed_ = true;
        return false;
    }
    index_.push_back({DWORD(at - moviStart_), size});
    if (size > maxChunk_) maxChunk_ = size;
    return true;
}

bool AviWriter::close(std::string& error) {
    if (!f_) return false;
    bool ok = !failed_;
    long moviEnd = std::ftell(f_);
    std::vector<uint8_t> idx;
    putFourcc(idx, "idx1");
    put32(idx, uint32_t(index_.size() * 16));
    for (const Entry& e : index_) {
        putFourcc(idx, "00db");
        put32(idx, e.size ? 0x10 : 0);   // AVIIF_KEYFRAME
        put32(idx, e.offset);
        put32(idx, e.size);
    }
    ok = ok && std::fwrite(idx.data(), 1, idx.size(), f_) == idx.size();
    long end = std::ftell(f_);
    auto patch = [&](long at, uint32_t v) {
        uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        ok = ok && std::fseek(f_, at, SEEK_SET) == 0 && std::fwrite(le, 1, 4, f_) == 4;
    };
    patch(4, uint32_t(end - 8));
    patch(avihAt_ + 16, uint32_t(index_.size()));
    patch(strhAt_ + 32, uint32_t(index_.size()));
    patch(moviSizeAt_, uint32_t(moviEnd - moviStart_));
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    if (!ok) error = "cannot write the movie file";
    return ok;
}

} // namespace vcap
