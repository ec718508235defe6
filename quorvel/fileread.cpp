// Movie file reads: plain buffered reads from a hard disk; from a CD-ROM, reads served out of
// two 32 KiB windows of the file, the window after the current one read in advance, so that the
// drive is only read in aligned 32 KiB pieces. The window before the current one is kept too
// (when its block was given): the picture is read a little behind the sound, and its reads
// that still fall there when the sound has moved on are served from it, not read again.
#include <cstring>

#include "quorvel/quorvel.h"

namespace {

constexpr uint32_t kWindow = 32768;

// Fills a window with the 32 KiB at offset (the part past the end of the file reads as zeros).
void FillWindow(uint8_t* window, uint32_t offset, std::FILE* stream) {
    std::fseek(stream, long(offset), SEEK_SET);
    size_t got = std::fread(window, 1, kWindow, stream);
    if (got < kWindow) std::memset(window + got, 0, kWindow - got);
}

void SwapWindows() {
    uint8_t* b = pCDBuff;
    pCDBuff = pCDBuffAux;
    pCDBuffAux = b;
    uint32_t o = dCDBuffOfs;
    dCDBuffOfs = dCDBuffAuxOfs;
    dCDBuffAuxOfs = o;
}

// The secondary window becomes the primary one, and the 32 KiB after it are read in advance
// into the block that held the oldest bytes.
void Advance(std::FILE* stream) {
    if (pCDBuffPrev) {
        uint8_t* oldest = pCDBuffPrev;
        pCDBuffPrev = pCDBuff;
        dCDBuffPrevOfs = dCDBuffOfs;
        pCDBuff = pCDBuffAux;
        dCDBuffOfs = dCDBuffAuxOfs;
        pCDBuffAux = oldest;
    } else {
        SwapWindows();
    }
    dCDBuffAuxOfs = dCDBuffOfs + kWindow;
    FillWindow(pCDBuffAux, dCDBuffAuxOfs, stream);
}

bool InWindow(uint32_t pos, uint32_t windowOfs) { return windowOfs != 0xFFFFFFFFu && pos >= windowOfs && pos - windowOfs < kWindow; }

} // namespace

void MovieFileRead(void* buffer, uint16_t size, uint16_t count, std::FILE* stream) {
    uint32_t n = uint32_t(size) * count;
    if (!CDROMPlayback || !pCDBuff || !pCDBuffAux) {
        std::fread(buffer, 1, n, stream);
        return;
    }
    uint32_t pos = uint32_t(std::ftell(stream));
    auto* out = static_cast<uint8_t*>(buffer);

    // A read that runs past the window after the one holding its start cannot be served from
    // the two windows: it comes straight from the file and leaves the windows as they are.
    if (pos % kWindow + n > 2 * kWindow) {
        std::fread(out, 1, n, stream);
        return;
    }

    // Bytes behind the primary window, in the previous one (and running on into the primary).
    if (pCDBuffPrev && InWindow(pos, dCDBuffPrevOfs) && !InWindow(pos, dCDBuffOfs)) {
        uint32_t inPrev = dCDBuffPrevOfs + kWindow - pos;
        if (n <= inPrev) {
            std::memcpy(out, pCDBuffPrev + (pos - dCDBuffPrevOfs), n);
            return;
        }
        if (dCDBuffOfs == dCDBuffPrevOfs + kWindow && n - inPrev <= kWindow) {
            std::memcpy(out, pCDBuffPrev + (pos - dCDBuffPrevOfs), inPrev);
            std::memcpy(out + inPrev, pCDBuff, n - inPrev);
            return;
        }
    }

    if (InWindow(pos, dCDBuffOfs)) {
        // already the primary window
    } else if (InWindow(pos, dCDBuffAuxOfs)) {
        Advance(stream);
    } else {
        dCDBuffOfs = pos - pos % kWindow;
        FillWindow(pCDBuff, dCDBuffOfs, stream);
    }

    uint32_t inPrimary = dCDBuffOfs + kWindow - pos;
    if (n <= inPrimary) {
        std::memcpy(out, pCDBuff + (pos - dCDBuffOfs), n);
        return;
    }
    std::memcpy(out, pCDBuff + (pos - dCDBuffOfs), inPrimary);
    uint32_t end = pos + n;
    if (!(dCDBuffAuxOfs != 0xFFFFFFFFu && end >= dCDBuffAuxOfs && end < dCDBuffAuxOfs + kWindow)) {
        dCDBuffAuxOfs = dCDBuffOfs + kWindow;
        FillWindow(pCDBuffAux, dCDBuffAuxOfs, stream);
    }
    std::memcpy(out + inPrimary, pCDBuffAux, n - inPrimary);
    Advance(stream);
}
