// A disc image (ISO 9660, with its Rock Ridge or Joliet names where it has them), read through
// libiso9660: its whole directory tree is read and checked when it is opened, so that a damaged
// image is refused at once with a message, and every later look-up is made in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class IsoImage {
public:
    // One name of a directory. Directories have the number of their listing (dir), files -1.
    struct Entry {
        std::string name;
        int dir = -1;
        uint32_t lsn = 0;    // the first sector of the extent
        uint32_t size = 0;   // bytes
        int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;   // recorded, local
    };

    // Opens and checks the image at path; null with a message naming the file when it is not a
    // readable ISO 9660 image or its directories are damaged.
    static std::unique_ptr<IsoImage> open(const std::string& path, std::string& error);
    ~IsoImage();
    IsoImage(const IsoImage&) = delete;
    IsoImage& operator=(const IsoImage&) = delete;

    // Which names the directories show: "Rock Ridge", "Joliet" or "ISO 9660".
    const char* names() const { return names_; }
    // The listing of directory number dir (0: the root), in the image's order, without "." and "..".
    const std::vector<Entry>& listing(int dir) const { return dirs_[size_t(dir)]; }
    // The entry a '/'-separated path below the root names (each component matched exactly where
    // that matches, otherwise case-insensitively), or null. The empty path is the root.
    const Entry* find(const std::string& path) const;
    // Reads up to size bytes of the file from offset into buf: the count (0 at or past its end),
    // or -1 when the image cannot be read.
    long read(const Entry& file, uint64_t offset, void* buf, size_t size) const;

private:
    IsoImage() = default;
    struct Handle;
    std::unique_ptr<Handle> iso_;
    std::vector<std::vector<Entry>> dirs_;
    Entry root_;
    const char* names_ = "ISO 9660";
};

} // namespace pc
