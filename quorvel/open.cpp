// Opening a movie for playback: the RIFF walk, the index, the offset base, sound, the video
// format, the buffers, the timer tick, the screen and the palette.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "decomp/dcmp.h"
#include "display/video.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"
#include "quorvel/quorvela.h"

namespace {

constexpr uint32_t kIndexBlock = 16384;   // index read buffer: 1024 entries
constexpr uint32_t kGrow = 1024;          // entries an index array grows by
constexpr uint32_t kHugeFrame = 64512;    // larger frames are drawn straight from the file
constexpr int32_t kMaxPicture = 8192;     // widest and tallest picture accepted

constexpr uint32_t ckRIFF = MakeFourCC("RIFF"), ckAVI = MakeFourCC("AVI "), ckLIST = MakeFourCC("LIST"),
                   ckhdrl = MakeFourCC("hdrl"), ckavih = MakeFourCC("avih"), ckstrl = MakeFourCC("strl"),
                   ckstrh = MakeFourCC("strh"), ckstrf = MakeFourCC("strf"), ckvids = MakeFourCC("vids"),
                   ckauds = MakeFourCC("auds"), ckmovi = MakeFourCC("movi"),
                   ckidx1 = MakeFourCC("idx1"), ckrec = MakeFourCC("rec "), ckR565 = MakeFourCC("R565");

constexpr uint32_t kMaxFormat = 65520;   // the most of a video format block kept (one heap block)

// Where a chunk that starts at 'start' with 'size' bytes of data ends, with the RIFF pad byte
// after an odd size (as the tools that write AVI files put it there). File positions are 64-bit
// throughout the walk: a chunk's end never wraps back onto the chunk or the file's start.
uint64_t ChunkEnd(uint64_t start, uint32_t size) { return start + 8 + uint64_t(size) + (size & 1); }

// A chunk code is four printable characters; anything else (the zeros of a file cut short or
// never written) is no chunk, and the walk stops there rather than stepping through it.
bool IsChunkCode(uint32_t code) {
    for (int i = 0; i < 4; ++i) {
        uint8_t c = uint8_t(code >> (8 * i));
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

struct Walk {
    std::FILE* f;
    uint64_t fileSize;
    uint32_t streams = 0;     // next stream number
    uint64_t moviPos = 0;     // just past the 'movi' list type
    uint32_t formatSize = 0;  // bytes of the video format block
    bool haveVideo = false;
};

bool Seek(Walk& w, uint64_t pos) { return pos <= w.fileSize && fseeko(w.f, off_t(pos), SEEK_SET) == 0; }
uint64_t Tell(Walk& w) { return uint64_t(ftello(w.f)); }

// Reads up to want bytes of a chunk's data into dst (the rest zeroed).
void ReadPart(Walk& w, void* dst, uint32_t want, uint32_t have) {
    std::memset(dst, 0, want);
    std::fread(dst, 1, want < have ? want : have, w.f);
}

// One stream list: its header and its format. The list's remaining items are met by the walk.
bool ReadStreamList(Walk& w, MovieHandle* h, uint64_t listEnd) {
    uint64_t pos = Tell(w);
    uint32_t id = 0, size = 0;
    if (pos + 8 > listEnd) return Seek(w, listEnd);
    ReadChunk(w.f, &id, &size);
    uint32_t type = 0;
    if (id == ckstrh) {
        uint64_t end = ChunkEnd(pos, size);
        if (end > w.fileSize) return false;
        ReadPart(w, &type, 4, size);
        if (type == ckvids || type == ckauds) {
            AVIStreamHeader* strh = type == ckvids ? &h->videoStream.strh : &h->audioStream.strh;
            Seek(w, pos + 8);
            ReadPart(w, strh, sizeof *strh, size);
            uint16_t chunkId = GetStreamChunkID(uint16_t(w.streams));
            if (type == ckvids) h->videoStream.wChunkID = chunkId;
            else h->audioStream.wChunkID = chunkId;
        }
        ++w.streams;
        if (!Seek(w, end)) return false;
    } else {
        return Seek(w, ChunkEnd(pos, size));
    }

    pos = Tell(w);
    if (pos + 8 > listEnd) return true;
    ReadChunk(w.f, &id, &size);
    uint64_t end = ChunkEnd(pos, size);
    if (end > w.fileSize) return false;
    if (id == ckstrf && type == ckvids) {
        MemFree(h->videoStream.pFormat);
        // The bitmap header and its colour table; what a larger chunk holds beyond is skipped.
        uint32_t keep = size < kMaxFormat ? size : kMaxFormat;
        w.formatSize = keep < sizeof(BITMAPINFOHEADER) ? uint32_t(sizeof(BITMAPINFOHEADER)) : keep;
        h->videoStream.pFormat = static_cast<BITMAPINFOHEADER*>(MemAlloc(w.formatSize));
        ReadPart(w, h->videoStream.pFormat, w.formatSize, keep);
        w.haveVideo = true;
    } else if (id == ckstrf && type == ckauds) {
        ReadPart(w, &h->audioStream.wfFormat, sizeof(PCMWAVEFORMAT), size);
    }
    return Seek(w, end);
}

template <class T> T* Grow(T* block, uint32_t entries) { return static_cast<T*>(MemRealloc(block, entries * sizeof(T))); }

// The stream tables being filled, with room for 'capacity' entries each to start with.
struct Tables {
    uint32_t vcap = 0, acap = 0;
};

void StartTables(MovieHandle* h, Tables& t, uint32_t capacity) {
    VideoStream& v = h->videoStream;
    if (capacity < kGrow) capacity = kGrow;
    t.vcap = t.acap = capacity;
    v.pdOffsets = static_cast<uint32_t*>(MemAlloc(t.vcap * 4));
    v.pdSizes = static_cast<uint32_t*>(MemAlloc(t.vcap * 4));
    v.pwFlags = static_cast<uint16_t*>(MemAlloc(t.vcap * 2));
    h->pdAudioOffsets = static_cast<uint32_t*>(MemAlloc(t.acap * 4));
    h->pwAudioSizes = static_cast<uint16_t*>(MemAlloc(t.acap * 2));
    v.wIndexCount = 0;
    h->wAudioIndexCount = 0;
}

// One index entry into its stream's table; 'offset' is where the chunk's header lies (as the
// index gives it), the table keeps where its data begins. Entries of other streams are left out.
void StoreEntry(const Walk& w, MovieHandle* h, Tables& t, uint32_t ckid, uint32_t flags, uint32_t offset,
                uint32_t length) {
    VideoStream& v = h->videoStream;
    uint16_t prefix = uint16_t(ckid);
    if (w.haveVideo && prefix == v.wChunkID && v.wIndexCount < kMaxIndexEntries) {
        if (v.wIndexCount == t.vcap) {
            t.vcap += kGrow;
            v.pdOffsets = Grow(v.pdOffsets, t.vcap);
            v.pdSizes = Grow(v.pdSizes, t.vcap);
            v.pwFlags = Grow(v.pwFlags, t.vcap);
        }
        v.pwFlags[v.wIndexCount] = uint16_t(flags);
        v.pdSizes[v.wIndexCount] = length;
        v.pdOffsets[v.wIndexCount] = offset + 8;
        ++v.wIndexCount;
    } else if (h->audioStream.strh.fccType == ckauds && prefix == h->audioStream.wChunkID &&
               h->wAudioIndexCount < kMaxIndexEntries) {
        if (h->wAudioIndexCount == t.acap) {
            t.acap += kGrow;
            h->pdAudioOffsets = Grow(h->pdAudioOffsets, t.acap);
            h->pwAudioSizes = Grow(h->pwAudioSizes, t.acap);
        }
        h->pwAudioSizes[h->wAudioIndexCount] = uint16_t(length);
        h->pdAudioOffsets[h->wAudioIndexCount] = offset + 8;
        ++h->wAudioIndexCount;
    }
}

// The tables shrunk to exactly their counts.
void EndTables(MovieHandle* h) {
    VideoStream& v = h->videoStream;
    if (v.wIndexCount) {
        v.pdOffsets = Grow(v.pdOffsets, v.wIndexCount);
        v.pdSizes = Grow(v.pdSizes, v.wIndexCount);
        v.pwFlags = Grow(v.pwFlags, v.wIndexCount);
    }
    if (h->wAudioIndexCount) {
        h->pdAudioOffsets = Grow(h->pdAudioOffsets, h->wAudioIndexCount);
        h->pwAudioSizes = Grow(h->pwAudioSizes, h->wAudioIndexCount);
    }
}

// Loads the index into the stream tables.
void ReadIndex(Walk& w, MovieHandle* h, uint32_t size, bool& relative) {
    uint32_t entries = size / 16;
    uint32_t capacity = h->mainHeader.dwTotalFrames;
    if (capacity > entries) capacity = entries;   // a header's frame count is no reason to allocate more
    Tables t;
    StartTables(h, t, capacity);
    auto* buffer = static_cast<AVIINDEXENTRY*>(MemAlloc(kIndexBlock));
    uint32_t left = size;
    while (left >= 16) {
        uint32_t want = left < kIndexBlock ? left : kIndexBlock;
        size_t got = std::fread(buffer, 16, want / 16, w.f);
        for (size_t k = 0; k < got; ++k) {
            const AVIINDEXENTRY& e = buffer[k];
            if (e.ckid == ckrec) relative = true;
            else StoreEntry(w, h, t, e.ckid, e.dwFlags, e.dwChunkOffset, e.dwChunkLength);
        }
        if (got < want / 16) break;
        left -= want;
    }
    MemFree(buffer);
    EndTables(h);
}

// A movie without a whole index (a recording cut off before its end wrote one, a copy cut
// short): the index is rebuilt by walking the chunks from the start of the movie data to the
// last one the file holds whole, past the end the 'movi' list claims (a recording's sizes may
// be older than its last chunks), into 'rec ' lists, up to an idx1 chunk or anything that is
// no chunk. Offsets are file positions. Uncompressed frames are key frames; of compressed ones
// only the first is taken as one, since nothing tells which others are.
void RebuildIndex(Walk& w, MovieHandle* h) {
    Tables t;
    StartTables(h, t, 0);
    uint64_t pos = w.moviPos;
    bool plain = w.formatSize >= sizeof(BITMAPINFOHEADER) && h->videoStream.pFormat->biCompression == 0;
    while (pos + 8 <= w.fileSize && pos + 8 <= UINT32_MAX && Seek(w, pos)) {
        uint32_t id = 0, size = 0;
        ReadChunk(w.f, &id, &size);
        if (!IsChunkCode(id) || id == ckidx1) break;
        if (id == ckLIST) {
            uint32_t type = 0;
            if (pos + 12 > w.fileSize || std::fread(&type, 4, 1, w.f) != 1) break;
            if (type == ckrec || type == ckmovi) {
                pos += 12;
                continue;
            }
        }
        uint64_t end = ChunkEnd(pos, size);
        if (uint64_t(pos) + 8 + size > w.fileSize) break;   // cut short: not a whole chunk
        bool video = uint16_t(id) == h->videoStream.wChunkID;
        uint32_t flags = video && (plain || h->videoStream.wIndexCount == 0) ? AVIIF_KEYFRAME : 0;
        StoreEntry(w, h, t, id, flags, uint32_t(pos), size);
        pos = end;
    }
    EndTables(h);
}

// Adds the offset base and keeps every chunk inside the file (and inside the first 4 GiB, which
// 32-bit offsets reach): a chunk that runs past the end is cut to what the file holds. Then finds
// the largest chunks.
void PlaceIndex(Walk& w, MovieHandle* h, uint64_t base, uint32_t& largestVideo, uint32_t& largestAudio) {
    VideoStream& v = h->videoStream;
    const uint64_t limit = w.fileSize < UINT32_MAX ? w.fileSize : UINT32_MAX;
    largestVideo = largestAudio = 0;
    for (uint32_t i = 0; i < v.wIndexCount; ++i) {
        uint64_t off = v.pdOffsets[i] + base;
        if (off > limit) off = limit;
        if (v.pdSizes[i] > limit - off) v.pdSizes[i] = uint32_t(limit - off);
        v.pdOffsets[i] = uint32_t(off);
        if (v.pdSizes[i] > largestVideo && v.pdSizes[i] <= kHugeFrame) largestVideo = v.pdSizes[i];
    }
    for (uint32_t i = 0; i < h->wAudioIndexCount; ++i) {
        uint64_t off = h->pdAudioOffsets[i] + base;
        if (off > limit) off = limit;
        if (h->pwAudioSizes[i] > limit - off) h->pwAudioSizes[i] = uint16_t(limit - off);
        h->pdAudioOffsets[i] = uint32_t(off);
        if (h->pwAudioSizes[i] > largestAudio) largestAudio = h->pwAudioSizes[i];
    }
}

void FreeHandle(MovieHandle* h) {
    if (h->pFile) std::fclose(h->pFile);
    MemFree(h->videoStream.pFormat);
    MemFree(h->videoStream.pdOffsets);
    MemFree(h->videoStream.pdSizes);
    MemFree(h->videoStream.pwFlags);
    MemFree(h->pdAudioOffsets);
    MemFree(h->pwAudioSizes);
    MemFree(h);
}

// Gives up the open; a movie refused after its sound was started closes the audio front again.
MovieHandle* Refuse(MovieHandle* h, bool soundStarted = false) {
    if (soundStarted) {
        AudioClose();
        MemFree(pAudioBuff);
        pAudioBuff = nullptr;
    }
    FreeHandle(h);
    return nullptr;
}

} // namespace

uint32_t dFrameBufferSize = 0;
uint16_t iAudioStartPending = 0;

MovieHandle* zvOpen(const char* path, uint32_t* frameCount) {
    auto* h = static_cast<MovieHandle*>(MemAlloc(sizeof(MovieHandle)));
    std::memset(h, 0, sizeof *h);
    h->wSpeed = 0;
    h->wAudioStopped = 1;
    *frameCount = 0;

    h->pFile = pc::dosFopen(path, "rb");
    if (!h->pFile) return Refuse(h);
    Walk w{h->pFile, 0};
    fseeko(h->pFile, 0, SEEK_END);
    off_t end = ftello(h->pFile);
    w.fileSize = end < 0 ? 0 : uint64_t(end);
    fseeko(h->pFile, 0, SEEK_SET);

    if (wMovieCount == 0) {   // a fresh start for the engine's per-movie state
        dLastVideoFrame = 0xFFFFFFFFu;
        dAFrameCount = 0;
        iAudioBuffFull = 0;
        iVideoBuffFull = 0;
        dCDBuffOfs = dCDBuffAuxOfs = 0xFFFFFFFFu;
        for (uint16_t i = 0; i < wCDBuffBehind; ++i) dCDBuffBehindOfs[i] = 0xFFFFFFFFu;
    }

    char full[pc::kMaxPath];
    CDROMPlayback = pc::fullPath(full, path, sizeof full) ? uint16_t(IsCDROM(full[0]) != 0) : 0;
    if (CDROMPlayback && !pCDBuff) {
        pCDBuff = static_cast<uint8_t*>(MemAlloc(32768));
        pCDBuffAux = static_cast<uint8_t*>(MemAlloc(32768));
        SetCDWindowsBehind(1);
    }

    uint32_t id = 0, size = 0, type = 0;
    ReadList(h->pFile, &id, &size, &type);
    if (id != ckRIFF || type != ckAVI) {
        std::printf("File [%s] is not an AVI file\n", path);
        return Refuse(h);
    }
    h->mainHeader.dwTotalFrames = 0;

    // The walk: every step moves forward, and a chunk that claims more than the file holds or
    // is no chunk at all ends it, so the walk always terminates. Where it ends without a whole
    // index after the movie data began, the index is rebuilt from the chunks.
    bool relative = false, indexed = false, rebuild = false;
    uint32_t largestVideo = 0, largestAudio = 0;
    while (!indexed && !rebuild) {
        uint64_t pos = Tell(w);
        bool ends = pos + 8 > w.fileSize;   // the file ends before its index
        if (!ends) ReadList(h->pFile, &id, &size, &type);
        if (ends || !IsChunkCode(id)) {
            if (!w.moviPos) return Refuse(h);
            rebuild = true;
            break;
        }
        uint64_t chunkEnd = ChunkEnd(pos, size);
        if (id == ckLIST && type == ckhdrl) {
            uint64_t hpos = pos + 12;
            uint32_t hid = 0, hsize = 0;
            ReadChunk(h->pFile, &hid, &hsize);
            if (hid == ckavih) {
                ReadPart(w, &h->mainHeader, sizeof(MainAVIHeader), hsize);
                if (!Seek(w, ChunkEnd(hpos, hsize))) return Refuse(h);
            } else if (!Seek(w, ChunkEnd(hpos, hsize))) {
                return Refuse(h);
            }
        } else if (id == ckLIST && type == ckstrl) {
            if (chunkEnd > w.fileSize || !ReadStreamList(w, h, chunkEnd)) return Refuse(h);
        } else if (id == ckidx1) {
            if (!Seek(w, pos + 8)) return Refuse(h);
            uint64_t avail = w.fileSize - (pos + 8);
            if (size > avail && w.moviPos) {   // cut short: the chunks tell more than what is left
                rebuild = true;
                break;
            }
            ReadIndex(w, h, size < avail ? size : uint32_t(avail), relative);
            indexed = true;
        } else {
            if (id == ckLIST && type == ckmovi && !w.moviPos) w.moviPos = pos + 12;
            if (!Seek(w, chunkEnd)) {   // a chunk that claims more than the file holds
                if (!w.moviPos) return Refuse(h);
                rebuild = true;
            }
        }
    }
    if (rebuild) {
        RebuildIndex(w, h);
        std::printf("WARNING: Movie [%s] has no whole index.  Rebuilt it from the movie's chunks.\n", path);
    }

    // Offset base: offsets relative to the 'movi' list unless the file is a capture file
    // without 'rec ' lists.
    if (!(h->mainHeader.dwFlags & AVIF_WASCAPTUREFILE)) relative = true;
    PlaceIndex(w, h, relative && w.moviPos && !rebuild ? w.moviPos - 4 : 0, largestVideo, largestAudio);

    // Timing: a header without a frame period takes it from the video stream's rate, or
    // plays at 15 frames a second.
    if (h->mainHeader.dwMicroSecPerFrame == 0) {
        const AVIStreamHeader& s = h->videoStream.strh;
        uint64_t us = s.dwRate ? uint64_t(1000000) * s.dwScale / s.dwRate : 0;
        h->mainHeader.dwMicroSecPerFrame = us > 0 && us < 10000000 ? uint32_t(us) : 66666;
    }
    PCMWAVEFORMAT& wf = h->audioStream.wfFormat;
    if (h->wAudioIndexCount == 0) {
        h->audioStream.wPresent = 0;
        h->wAudioStopped = 1;
        wf.nAvgBytesPerSec = (1000000 / h->mainHeader.dwMicroSecPerFrame) * 1000;
    } else {
        h->audioStream.wPresent = 1;
        if (wf.nAvgBytesPerSec == 0)
            wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nChannels * ((wf.wBitsPerSample + 7) / 8);
        iAudioHWError = uint16_t(InitAudioPlay(uint16_t(SoundBlockRoom(largestAudio))));
        if (iAudioHWError == 0) {
            h->wVolume = uint16_t(GetAudioVolume());
            MemFree(pAudioBuff);
            pAudioBuff = static_cast<uint8_t*>(MemAlloc(SoundBlockRoom(largestAudio)));
        } else {
            h->wAudioStopped = 1;
        }
    }
    // The sound of one frame, to the nearest byte: truncated at each step (11 x 66666 / 1000 =
    // 733 for 735), the picture would run 0.3 % ahead of the sound, 20 s in two hours.
    dAudioBytesPerFrame = uint32_t((uint64_t(wf.nAvgBytesPerSec) * h->mainHeader.dwMicroSecPerFrame + 500000) / 1000000);
    if (dAudioBytesPerFrame == 0) dAudioBytesPerFrame = 1;   // never a division by zero
    dAudioBytesQueued = 0;
    h->dPosition = 0;

    if (QuerySupport(-1) == -1) {
        std::printf("Unknown graphics subsystem.  Program aborted.\n");
        std::exit(1);
    }

    // A movie without video gets an empty 8-bit picture, so that the screen is still set.
    VideoStream& v = h->videoStream;
    if (!v.pFormat) {
        w.formatSize = sizeof(BITMAPINFOHEADER);
        v.pFormat = static_cast<BITMAPINFOHEADER*>(MemAlloc(w.formatSize));
        std::memset(v.pFormat, 0, w.formatSize);
        v.pFormat->biSize = sizeof(BITMAPINFOHEADER);
        v.pFormat->biBitCount = 8;
        v.wIndexCount = 0;
    }
    BITMAPINFOHEADER* bi = v.pFormat;

    v.dRowDirection = -1;
    // A picture no screen could show is no movie (and would ask for absurd buffers).
    bool soundStarted = h->audioStream.wPresent && iAudioHWError == 0;
    if (bi->biWidth < 0 || bi->biWidth > kMaxPicture || bi->biHeight < -kMaxPicture || bi->biHeight > kMaxPicture) {
        std::printf("Can not play AVI files with pictures of %ld x %ld pixels (at most %ld x %ld).\n",
                    long(bi->biWidth), long(bi->biHeight < 0 ? -int64_t(bi->biHeight) : bi->biHeight),
                    long(kMaxPicture), long(kMaxPicture));
        return Refuse(h, soundStarted);
    }
    v.dPictureWidth = uint32_t(bi->biWidth);
    bi->biWidth = (bi->biWidth + 3) & ~3;
    if (bi->biHeight < 0) {
        bi->biHeight = -bi->biHeight;
        v.dRowDirection = 1;
    }
    // A 16-bit count means 5-5-5 pixels where the codec says so; R565 names plain 5-6-5 frames.
    const VideoCodec* compression = FindCompression(bi->biCompression);
    if (compression && compression->sixteenIs555 && bi->biBitCount == 16) bi->biBitCount = 15;
    if (bi->biCompression == ckR565) {
        bi->biCompression = 0;
        bi->biBitCount = 16;
        compression = FindCompression(0);
    }
    if (!compression) {
        std::printf("Can not play AVI files containing compressed bitmaps [%4.4s].\n",
                    reinterpret_cast<const char*>(&bi->biCompression));
        return Refuse(h, soundStarted);
    }

    // What can be shown is what the stream's codec plays (the table in decomp/dcmp.cpp). Every
    // decoder and converter then works on the rows the buffers below are sized for; any other
    // depth (1, 4, 32, or a damaged count) is refused.
    const VideoCodec* codec = StreamCodec(v);
    if (!codec->depths.has(bi->biBitCount)) {
        std::printf("Can not play AVI files containing %u-bit bitmaps.\n", unsigned(bi->biBitCount));
        return Refuse(h, soundStarted);
    }
    // Decoders write rows of the width rounded up to a multiple of 4 pixels; frames shown as the
    // file stores them keep the file's rows.
    v.dFrameWidth = codec->decode ? uint32_t(bi->biWidth) : v.dPictureWidth;

    // Buffers, from the rows the drawing reads. A plain frame is shown straight from the read
    // buffer, which therefore holds a whole frame even when the file's chunks are shorter.
    FrameFormat frame = StreamFrameFormat(v);
    uint32_t plainFrame = frame.stride * uint32_t(bi->biHeight);
    uint32_t readSize = largestVideo;
    if (!codec->decode && plainFrame > readSize) readSize = plainFrame;
    // Compressed frames are all read and decoded, whatever their size.
    for (uint32_t i = 0; codec->decode && i < v.wIndexCount; ++i)
        if (v.pdSizes[i] > readSize) readSize = v.pdSizes[i];
    MemFree(pCBuffer);
    pCBuffer = static_cast<uint8_t*>(MemAlloc(readSize ? readSize : 1));
    std::memset(pCBuffer, 0, readSize ? readSize : 1);
    if (codec->decode) {
        if (codec->topDownDepths.has(bi->biBitCount)) v.dRowDirection = 1;
        dFrameBufferSize = codec->frameBytes(frame);
        if (dFrameBufferSize < plainFrame) dFrameBufferSize = plainFrame;
        pBuffer = static_cast<uint8_t*>(MemAlloc(dFrameBufferSize ? dFrameBufferSize : 1));
    } else {
        dFrameBufferSize = readSize;
        pBuffer = pCBuffer;
    }
    std::memset(pBuffer, 0, dFrameBufferSize ? dFrameBufferSize : 1);

    if (wMovieCount == 0) {
        pOldInt1C = pc::getvect(0x1C);
        pc::setvect(0x1C, pc::isrAddress(ClockISR));
        SetVideoEnvironment(640, 480, bi->biBitCount, &h->videoStream);
    }
    ++wMovieCount;

    // The palette, on 8-bit screens. Colour-table entries the file lacks are black.
    if (mibInfo.BitsPerPixel == 8) {
        std::memset(ctColorTable, 0, sizeof ctColorTable);
        if (bi->biBitCount <= 8) {
            uint32_t colours = 1u << bi->biBitCount;
            uint32_t tableBytes = w.formatSize > bi->biSize ? w.formatSize - bi->biSize : 0;
            uint32_t have = bi->biSize <= w.formatSize ? tableBytes / 4 : 0;
            const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(bi) + bi->biSize);
            for (uint32_t i = 0; i < colours && i < have && i < 256; ++i) {
                ctColorTable[i][0] = uint8_t(table[i].rgbRed / 4);
                ctColorTable[i][1] = uint8_t(table[i].rgbGreen / 4);
                ctColorTable[i][2] = uint8_t(table[i].rgbBlue / 4);
            }
            bool large = mibInfo.XResolution >= 640 && mibInfo.YResolution >= 480;
            LoadColorTable(0, large ? 240 : 256, &ctColorTable[0][0]);
        } else {
            for (int i = 0; i < 128; ++i) {
                ctColorTable[i][0] = uint8_t((i & 0x60) / 2);
                ctColorTable[i][1] = uint8_t((i & 0x1C) * 2);
                ctColorTable[i][2] = uint8_t((i & 0x03) * 16);
            }
            LoadColorTable(0, 128, &ctColorTable[0][0]);
        }
    }

    *frameCount = v.wIndexCount;
    return h;
}
