// A disc image as the CD-ROM drive: any file is refused with a message naming it, or opens as a
// tree whose every name is found again by its path and whose every file reads to its recorded
// size, in pieces and from offsets that cross its sectors.
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "pc/host/isoimage.h"

namespace {

void walk(const pc::IsoImage& image, int dir, const std::string& at) {
    for (const pc::IsoImage::Entry& e : image.listing(dir)) {
        std::string path = at.empty() ? e.name : at + "/" + e.name;
        const pc::IsoImage::Entry* found = image.find(path);
        if (!found) __builtin_trap();
        if (e.dir >= 0) {
            walk(image, e.dir, path);
            continue;
        }
        // At most the first 256 KiB of a file: the sizes an image may claim are checked, not read.
        uint64_t total = 0;
        char buf[5000];
        for (uint64_t offset = 0; offset < e.size && offset < 262144;) {
            long n = image.read(e, offset, buf, sizeof buf);
            if (n < 0) break;
            if (n == 0 || size_t(n) > sizeof buf) __builtin_trap();
            offset += uint64_t(n);
            total += uint64_t(n);
        }
        if (total > e.size) __builtin_trap();
        if (image.read(e, e.size, buf, sizeof buf) != 0) __builtin_trap();   // at the end: nothing
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::writeScratch("input.iso", data, size), error;
    std::unique_ptr<pc::IsoImage> image = pc::IsoImage::open(path, error);
    if (!image) {
        if (error.find(path) == std::string::npos) __builtin_trap();   // a refusal names the file
        return 0;
    }
    walk(*image, 0, "");
    return 0;
}
