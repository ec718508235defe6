// Movie file reads: plain buffered reads from a hard disk; from a CD-ROM, reads served out of
// 32 KiB windows of the file, the window after the current one read in advance, so that the
// drive is only read in aligned 32 KiB pieces. Two readers move through the file at once, the
// sound (read ahead of the picture by what the card's buffer and queue hold) and the picture:
// the windows behind the primary one are kept, as many as lie between the two, so that the
// reader that trails is served from memory and the drive reads the file once, in order.
#include <cstring>
#include <initializer_list>

#include "audio/audio.h"
#include "quorvel/quorvel.h"
#include "soundlib/zvsound.h"

namespace {

constexpr uint32_t kWindow = 32768;

// Fills a window with the 32 KiB at offset (the part past the end of the file reads as zeros).
void FillWindow(uint8_t* window, uint32_t offset, std::FILE* stream) {
    std::fseek(stream, long(offset), SEEK_SET);
    size_t got = std::fread(window, 1, kWindow, stream);
    if (got < kWindow) std::memset(window + got, 0, kWindow - got);
}

// Puts a window at the front of those behind the primary one; returns the block of the oldest,
// which drops out.
uint8_t* KeepBehind(uint8_t* window, uint32_t offset) {
    uint16_t last = uint16_t(wCDBuffBehind - 1);
    uint8_t* oldest = pCDBuffBehind[last];
    for (uint16_t i = last; i > 0; --i) {
        pCDBuffBehind[i] = pCDBuffBehind[i - 1];
        dCDBuffBehindOfs[i] = dCDBuffBehindOfs[i - 1];
    }
    pCDBuffBehind[0] = window;
    dCDBuffBehindOfs[0] = offset;
    return oldest;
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
    if (wCDBuffBehind > 0) {
        uint8_t* oldest = KeepBehind(pCDBuff, dCDBuffOfs);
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

// The window that holds the 32 KiB at the aligned offset, of the primary one and those behind
// it, null when none does. (A read that reaches the secondary window moves the windows on.)
const uint8_t* Held(uint32_t offset) {
    if (dCDBuffOfs == offset) return pCDBuff;
    for (uint16_t i = 0; i < wCDBuffBehind; ++i)
        if (dCDBuffBehindOfs[i] == offset) return pCDBuffBehind[i];
    return nullptr;
}

// Copies the n bytes at pos when every window they touch is in memory.
bool CopyHeld(uint8_t* out, uint32_t pos, uint32_t n) {
    for (uint32_t at = pos - pos % kWindow; at < pos + n; at += kWindow)
        if (!Held(at)) return false;
    for (uint32_t done = 0; done < n;) {
        uint32_t at = pos + done, in = kWindow - at % kWindow;
        uint32_t piece = n - done < in ? n - done : in;
        std::memcpy(out + done, Held(at - at % kWindow) + at % kWindow, piece);
        done += piece;
    }
    return true;
}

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

    // Bytes behind the primary window, in the windows kept there (and running on from them).
    if (wCDBuffBehind > 0 && !InWindow(pos, dCDBuffOfs) && CopyHeld(out, pos, n)) return;

    if (InWindow(pos, dCDBuffOfs)) {
        // already the primary window
    } else if (InWindow(pos, dCDBuffAuxOfs)) {
        Advance(stream);
    } else if (wCDBuffBehind > 0 && dCDBuffOfs != 0xFFFFFFFFu && pos < dCDBuffOfs) {
        // Behind everything kept: the trailing reader has fallen further behind than the
        // windows reach. Its windows take the places of the oldest, and the leading reader's
        // stay as they are.
        uint32_t first = pos - pos % kWindow;
        uint16_t slot = wCDBuffBehind;
        for (uint32_t at = first; at < pos + n && slot > 0; at += kWindow) {
            if (Held(at)) continue;
            // The oldest window that holds none of this read's bytes.
            do --slot;
            while (slot > 0 && dCDBuffBehindOfs[slot] != 0xFFFFFFFFu && dCDBuffBehindOfs[slot] >= first &&
                   dCDBuffBehindOfs[slot] < pos + n);
            dCDBuffBehindOfs[slot] = at;
            FillWindow(pCDBuffBehind[slot], at, stream);
        }
        if (!CopyHeld(out, pos, n)) {
            std::fseek(stream, long(pos), SEEK_SET);
            std::fread(out, 1, n, stream);
        }
        return;
    } else if (wCDBuffBehind > 0 && dCDBuffOfs != 0xFFFFFFFFu && pos > dCDBuffOfs &&
               (pos - dCDBuffOfs) / kWindow <= wCDBuffBehind) {
        // A few windows ahead (chunks of sound lie further apart than a window in a movie of
        // large frames): the windows in between are read on in order, as the drive would read
        // through them anyway, so that the trailing reader finds them kept.
        while (!InWindow(pos, dCDBuffOfs)) {
            if (dCDBuffAuxOfs != dCDBuffOfs + kWindow) {
                dCDBuffAuxOfs = dCDBuffOfs + kWindow;
                FillWindow(pCDBuffAux, dCDBuffAuxOfs, stream);
            }
            Advance(stream);
        }
    } else {
        // Far ahead of both windows (or nothing held yet): the primary window moves there; the
        // one it held is kept behind.
        uint8_t* block = wCDBuffBehind > 0 && dCDBuffOfs != 0xFFFFFFFFu ? KeepBehind(pCDBuff, dCDBuffOfs) : pCDBuff;
        pCDBuff = block;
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

uint16_t CDWindowsBehind(const MovieHandle* h) {
    const VideoStream& v = h->videoStream;
    if (h->audioStream.wPresent == 0 || h->wAudioIndexCount == 0 || v.wIndexCount == 0) return 0;
    // The most sound read and not yet played: the card's buffer, the queue's slots and the
    // block waiting for a slot.
    uint64_t reach = uint64_t(MaxBuffCount) * BufferSize + uint64_t(kAudioSlots + 1) * dAudioSlotSize[0];
    // For each frame, where the sound is read while it is on the screen, from none queued to
    // the most: the file bytes from the lower of the two places to the end of the higher.
    uint64_t widest = 0;
    for (uint64_t ahead : {uint64_t(0), reach}) {
        uint32_t c = 0;
        uint64_t total = 0;
        for (uint32_t f = 0; f < v.wIndexCount; ++f) {
            uint64_t byte = AudioByteOfFrame(h, f) + ahead;
            while (c + 1 < h->wAudioIndexCount && total + h->pwAudioSizes[c] <= byte) total += h->pwAudioSizes[c++];
            uint64_t frameAt = v.pdOffsets[f], soundAt = h->pdAudioOffsets[c];
            uint64_t lo = frameAt < soundAt ? frameAt : soundAt;
            uint64_t hi = frameAt < soundAt ? soundAt + h->pwAudioSizes[c] : frameAt + v.pdSizes[f];
            if (hi - lo > widest) widest = hi - lo;
        }
    }
    // The primary window holds the leading reader; the windows behind it reach the trailing
    // one, with one more for the picture catching up a few frames late.
    uint64_t behind = widest / kWindow + 2;
    return uint16_t(behind < kMaxCDBuffBehind ? behind : kMaxCDBuffBehind);
}

void SetCDWindowsBehind(uint16_t behind) {
    if (behind > kMaxCDBuffBehind) behind = kMaxCDBuffBehind;
    if (behind == 0) {
        for (uint16_t i = 0; i < wCDBuffBehind; ++i) MemFree(pCDBuffBehind[i]);
        wCDBuffBehind = 0;
        return;
    }
    for (; wCDBuffBehind < behind; ++wCDBuffBehind) {
        pCDBuffBehind[wCDBuffBehind] = static_cast<uint8_t*>(MemAlloc(kWindow));
        dCDBuffBehindOfs[wCDBuffBehind] = 0xFFFFFFFFu;
    }
}

void PrimeCDWindows(std::FILE* stream, uint32_t offset) {
    // The windows in file order from offset on: the oldest kept one first, the secondary last.
    // A window that already holds its 32 KiB keeps them; only the others are read.
    uint16_t count = uint16_t(wCDBuffBehind + 2);
    uint8_t* blocks[kMaxCDBuffBehind + 2];
    uint32_t held[kMaxCDBuffBehind + 2];
    for (uint16_t i = 0; i < wCDBuffBehind; ++i) {
        blocks[i] = pCDBuffBehind[i];
        held[i] = dCDBuffBehindOfs[i];
    }
    blocks[count - 2] = pCDBuff;
    held[count - 2] = dCDBuffOfs;
    blocks[count - 1] = pCDBuffAux;
    held[count - 1] = dCDBuffAuxOfs;
    uint32_t first = offset - offset % kWindow;
    uint8_t* placed[kMaxCDBuffBehind + 2] = {};
    bool used[kMaxCDBuffBehind + 2] = {};
    for (uint16_t t = 0; t < count; ++t)
        for (uint16_t b = 0; b < count && !placed[t]; ++b)
            if (!used[b] && held[b] == first + t * kWindow) {
                placed[t] = blocks[b];
                used[b] = true;
            }
    for (uint16_t t = 0, b = 0; t < count; ++t) {
        if (placed[t]) continue;
        while (used[b]) ++b;
        used[b] = true;
        placed[t] = blocks[b];
        FillWindow(placed[t], first + t * kWindow, stream);
    }
    for (uint16_t i = 0; i < wCDBuffBehind; ++i) {
        pCDBuffBehind[i] = placed[wCDBuffBehind - 1 - i];
        dCDBuffBehindOfs[i] = first + uint32_t(wCDBuffBehind - 1 - i) * kWindow;
    }
    pCDBuff = placed[count - 2];
    dCDBuffOfs = first + uint32_t(count - 2) * kWindow;
    pCDBuffAux = placed[count - 1];
    dCDBuffAuxOfs = dCDBuffOfs + kWindow;
}
