// The AVI writer: a header skeleton at creation, chunks appended as they come, and at the end
// the idx1 index and the headers again with the real sizes.
//
// While the recording grows, the headers are rewritten every two seconds of movie with the sizes
// of what is there, so that a recording cut off at any moment (the program killed, the power
// gone) is a movie whose RIFF and 'movi' sizes are true up to the last rewrite; the player
// rebuilds the missing index from the chunks.
//
// A write that fails (a full disk, a file that may grow no further) ends the writing: the chunk
// it was writing is left out of the index, nothing more is appended, and zvEndAddSamples
// finishes the file as far as it got and reports the failure. The index goes where the failed
// chunk began when it fits in what the file already holds; otherwise the last chunks are given
// up, as few as leave it room. What the failed writes left behind is covered by a JUNK chunk, and
// the headers (which never grow the file) get the sizes of what is there. Whatever was kept
// stays a movie every reader plays, index and all.
#include <cstdio>
#include <cstring>

#include "pc/pc.h"
#include "quorvel/quorvel.h"

namespace {

constexpr uint32_t ckRIFF = MakeFourCC("RIFF"), ckAVI = MakeFourCC("AVI "), ckLIST = MakeFourCC("LIST"),
                   ckhdrl = MakeFourCC("hdrl"), ckavih = MakeFourCC("avih"), ckstrl = MakeFourCC("strl"),
                   ckstrh = MakeFourCC("strh"), ckstrf = MakeFourCC("strf"), ckvids = MakeFourCC("vids"),
                   ckauds = MakeFourCC("auds"), ckmovi = MakeFourCC("movi"), ckidx1 = MakeFourCC("idx1"),
                   ck00db = MakeFourCC("00db"), ck01wb = MakeFourCC("01wb"), ckJUNK = MakeFourCC("JUNK");

constexpr uint32_t kMoviList = 312;       // the 'movi' list header
constexpr uint32_t kDataStart = 324;      // the first data chunk
constexpr uint32_t kDefaultEntries = 4096;
constexpr uint32_t kGrow = 1024;
constexpr uint32_t kDefaultFrameRate = 15;
constexpr uint64_t kRewriteEvery = 2000000;   // microseconds of movie between header rewrites

uint32_t dVideoCapacity = 0, dAudioCapacity = 0;   // entries the index arrays hold
uint32_t dMovieEnd = 0;       // file position after the last chunk written whole
uint64_t dNextRewrite = 0;    // movie time (microseconds) of the next header rewrite

// The layout from offset 0 to the first data chunk, with the given RIFF and 'movi' sizes.
struct Layout {
    uint8_t bytes[kDataStart];
    uint32_t at = 0;
    void dword(uint32_t v) {
        std::memcpy(bytes + at, &v, 4);
        at += 4;
    }
    void block(const void* p, uint32_t n) {
        std::memcpy(bytes + at, p, n);
        at += n;
    }
};

bool WriteLayout(std::FILE* f, const MainAVIHeader& main, const AVIStreamHeader& video, const BITMAPINFOHEADER& format,
                 const AVIStreamHeader& audio, const PCMWAVEFORMAT& wave, uint32_t riffSize, uint32_t moviSize) {
    Layout l;
    l.dword(ckRIFF), l.dword(riffSize), l.dword(ckAVI);
    l.dword(ckLIST), l.dword(292), l.dword(ckhdrl);
    l.dword(ckavih), l.dword(56), l.block(&main, 56);
    l.dword(ckLIST), l.dword(116), l.dword(ckstrl);
    l.dword(ckstrh), l.dword(56), l.block(&video, 56);
    l.dword(ckstrf), l.dword(40), l.block(&format, 40);
    l.dword(ckLIST), l.dword(92), l.dword(ckstrl);
    l.dword(ckstrh), l.dword(56), l.block(&audio, 56);
    l.dword(ckstrf), l.dword(16), l.block(&wave, 16);
    l.dword(ckLIST), l.dword(moviSize), l.dword(ckmovi);
    return std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(l.bytes, 1, sizeof l.bytes, f) == sizeof l.bytes;
}

bool WriteLayout(MovieHandle* h, uint32_t riffSize, uint32_t moviSize) {
    return WriteLayout(h->pFile, h->mainHeader, h->videoStream.strh, *h->videoStream.pFormat, h->audioStream.strh,
                       h->audioStream.wfFormat, riffSize, moviSize);
}

// Microseconds of movie written: of the pictures, or of the sound when it runs longer.
uint64_t MovieTime(const MovieHandle* h) {
    uint64_t picture = uint64_t(dBitmapCount) * h->mainHeader.dwMicroSecPerFrame;
    uint32_t rate = h->audioStream.wfFormat.nAvgBytesPerSec;
    uint64_t sound = h->pdAudioOffsets && rate ? uint64_t(h->audioStream.strh.dwLength) * 1000000 / rate : 0;
    return picture > sound ? picture : sound;
}

// The headers as they stand while recording: the sizes and counts of what is there, no index
// yet. Then back to the end of the movie for the next chunk.
void RewriteHeaders(MovieHandle* h) {
    MainAVIHeader m = h->mainHeader;
    AVIStreamHeader video = h->videoStream.strh;
    m.dwFlags &= ~AVIF_HASINDEX;
    if (m.dwTotalFrames == 0) m.dwTotalFrames = m.dwLength = video.dwLength = dBitmapCount;
    BITMAPINFOHEADER format = *h->videoStream.pFormat;
    format.biBitCount = 16;
    WriteLayout(h->pFile, m, video, format, h->audioStream.strh, h->audioStream.wfFormat, dMovieEnd - 8,
                dMovieEnd - (kMoviList + 8));
    std::fseek(h->pFile, long(dMovieEnd), SEEK_SET);
}

template <class T> T* GrowArray(T* array, uint32_t entries) {
    return static_cast<T*>(MemRealloc(array, entries * uint32_t(sizeof(T))));
}

// One chunk, header and data, at dMovieEnd. False when it was not written whole (wWriteError
// kWriteShort), or when it would carry the file past dMovieSizeLimit with room left for the
// index (kWriteLimit).
bool AppendChunk(MovieHandle* h, uint32_t id, uint32_t size, const void* data, uint32_t entriesAfter) {
    uint64_t end = uint64_t(dMovieEnd) + 8 + size;
    if (end + 8 + uint64_t(entriesAfter) * 16 > dMovieSizeLimit) {
        wWriteError = kWriteLimit;
        return false;
    }
    uint32_t header[2] = {id, size};
    if (std::fwrite(header, 1, 8, h->pFile) != 8 || (size && std::fwrite(data, 1, size, h->pFile) != size)) {
        wWriteError = kWriteShort;
        return false;
    }
    dMovieEnd = uint32_t(end);
    return true;
}

// The handle and the format and index arrays it owns.
void FreeMovie(MovieHandle* h) {
    VideoStream& v = h->videoStream;
    MemFree(v.pFormat);
    MemFree(v.pdOffsets);
    MemFree(v.pdSizes);
    MemFree(v.pwFlags);
    MemFree(h->pdAudioOffsets);
    MemFree(h->pwAudioSizes);
    MemFree(h);
}

} // namespace

uint16_t wWriteError = 0;
uint32_t dMovieSizeLimit = 0xFFFFFFFFu;

MovieHandle* zvCreateMovieFile(const char* path, uint32_t sampleRate, uint32_t channels, uint16_t bitsPerSample,
                               uint32_t indexHint, uint32_t frameRate, const AVIRect* rect) {
    auto* h = static_cast<MovieHandle*>(MemAlloc(sizeof(MovieHandle)));
    std::memset(h, 0, sizeof *h);
    dBitmapCount = 0;
    wWriteError = 0;
    dMovieEnd = kDataStart;
    dNextRewrite = 0;   // the first chunk, then every two seconds
    // Every header divides by the rate: 0 stands for the default.
    if (frameRate == 0) frameRate = kDefaultFrameRate;
    uint32_t entries = indexHint ? indexHint : kDefaultEntries;
    MainAVIHeader& m = h->mainHeader;
    VideoStream& v = h->videoStream;
    AudioStream& a = h->audioStream;

    m.dwStreams = 1;
    m.dwMicroSecPerFrame = 1000000 / frameRate;
    m.dwFlags = AVIF_HASINDEX | AVIF_WASCAPTUREFILE;
    m.dwTotalFrames = indexHint;
    v.pdOffsets = static_cast<uint32_t*>(MemAlloc(entries * 4));
    v.pdSizes = static_cast<uint32_t*>(MemAlloc(entries * 4));
    v.pwFlags = static_cast<uint16_t*>(MemAlloc(entries * 2));
    dVideoCapacity = entries;

    // Both stream lists are always written. Without sound the second one describes an empty
    // 8-bit mono stream rather than zeros, which readers would take for a broken stream.
    bool sound = sampleRate > 0 && channels > 0;
    if (sound) {
        m.dwStreams += 1;
        a.wPresent = 1;
    } else {
        sampleRate = 11025;
        channels = 1;
        bitsPerSample = 8;
    }
    PCMWAVEFORMAT& wf = a.wfFormat;
    wf.wFormatTag = 1;
    wf.nChannels = uint16_t(channels);
    wf.nSamplesPerSec = sampleRate;
    wf.nAvgBytesPerSec = sampleRate * channels * bitsPerSample / 8;
    wf.nBlockAlign = uint16_t(channels * bitsPerSample / 8);
    wf.wBitsPerSample = bitsPerSample;
    a.strh.fccType = ckauds;
    a.strh.dwScale = channels * (bitsPerSample / 8u);
    a.strh.dwRate = (sampleRate * bitsPerSample / 8) * channels;
    a.strh.dwQuality = 0xFFFFFFFFu;
    a.strh.dwSampleSize = channels * (bitsPerSample / 8u);
    if (sound) {
        h->pdAudioOffsets = static_cast<uint32_t*>(MemAlloc(entries * 4));
        h->pwAudioSizes = static_cast<uint16_t*>(MemAlloc(entries * 2));
        dAudioCapacity = entries;
    } else {
        dAudioCapacity = 0;
    }
    a.wChunkID = GetStreamChunkID(1);

    int32_t width = rect->right - rect->left + 1, height = rect->bottom - rect->top + 1;
    m.dwWidth = uint32_t(width);
    m.dwHeight = uint32_t(height);
    m.dwSuggestedBufferSize = m.dwWidth * m.dwHeight * 2;
    m.dwScale = 1000000 / frameRate;
    m.dwRate = 1000000;

    v.wChunkID = GetStreamChunkID(0);
    v.strh.fccType = ckvids;
    v.strh.dwScale = 1000000 / frameRate;
    v.strh.dwRate = 1000000;
    v.strh.dwQuality = 0xFFFFFFFFu;

    auto* bi = static_cast<BITMAPINFOHEADER*>(MemAlloc(sizeof(BITMAPINFOHEADER)));
    std::memset(bi, 0, sizeof *bi);
    bi->biSize = 40;
    bi->biWidth = width;
    bi->biHeight = height;
    bi->biPlanes = 1;
    bi->biBitCount = 16;
    bi->biSizeImage = uint32_t(width) * uint32_t(height) * 2;
    v.pFormat = bi;
    v.dPictureWidth = uint32_t(width);
    v.dRowDirection = -1;
    h->pFile = nullptr;
    if (path == nullptr) return h;

    // Through DOS, as the recorder's check that the name is new went, and as a new file only:
    // a file that exists (made since the check, or reached by another spelling) is never
    // truncated.
    h->pFile = pc::dosFopen(path, "w+bx");
    // Unbuffered: every chunk goes to the file as it comes, so a failed write is seen at once
    // and the file's length is always what was written.
    if (h->pFile) std::setvbuf(h->pFile, nullptr, _IONBF, 0);
    if (h->pFile && WriteLayout(h, 0, 0)) return h;
    if (h->pFile) {   // it cannot hold even the headers: what was made of it goes
        std::fclose(h->pFile);
        pc::dosDelete(path);
    }
    h->pFile = nullptr;
    FreeMovie(h);
    return nullptr;
}

void zvSetVideoRate(MovieHandle* h, uint32_t rate, uint32_t scale) {
    if (rate == 0 || scale == 0) return;
    MainAVIHeader& m = h->mainHeader;
    m.dwMicroSecPerFrame = uint32_t((uint64_t(scale) * 1000000 + rate / 2) / rate);
    m.dwScale = h->videoStream.strh.dwScale = scale;
    m.dwRate = h->videoStream.strh.dwRate = rate;
}

int16_t zvBeginAddSamples(MovieHandle*) { return 0; }

int16_t zvAddSamples(MovieHandle* h, uint32_t audioBytes, const uint8_t* audioData, uint32_t videoBytes,
                     const uint8_t* videoData) {
    if (h->pFile == nullptr) return 0;
    if (wWriteError) return -1;
    VideoStream& v = h->videoStream;
    uint32_t entries = v.wIndexCount + h->wAudioIndexCount;
    // Audio only into a movie that has an audio stream.
    if (audioBytes > 0 && audioData && h->pdAudioOffsets) {
        if (h->wAudioIndexCount == dAudioCapacity) {
            dAudioCapacity += kGrow;
            h->pdAudioOffsets = GrowArray(h->pdAudioOffsets, dAudioCapacity);
            h->pwAudioSizes = GrowArray(h->pwAudioSizes, dAudioCapacity);
        }
        uint32_t at = dMovieEnd;
        if (audioBytes > 0xFFFF || h->wAudioIndexCount >= kMaxIndexEntries) {
            wWriteError = kWriteLimit;
            return -1;
        }
        if (!AppendChunk(h, ck01wb, audioBytes, audioData, entries + 1)) return -1;
        h->audioStream.strh.dwLength += audioBytes;
        h->pdAudioOffsets[h->wAudioIndexCount] = at;
        h->pwAudioSizes[h->wAudioIndexCount] = uint16_t(audioBytes);
        ++h->wAudioIndexCount;
        ++entries;
    }
    if (videoData) {
        if (v.wIndexCount == dVideoCapacity) {
            dVideoCapacity += kGrow;
            v.pdOffsets = GrowArray(v.pdOffsets, dVideoCapacity);
            v.pdSizes = GrowArray(v.pdSizes, dVideoCapacity);
            v.pwFlags = GrowArray(v.pwFlags, dVideoCapacity);
        }
        uint32_t at = dMovieEnd;
        if (v.wIndexCount >= kMaxIndexEntries) {
            wWriteError = kWriteLimit;
            return -1;
        }
        if (!AppendChunk(h, ck00db, videoBytes, videoData, entries + 1)) return -1;
        v.pwFlags[v.wIndexCount] = uint16_t(AVIIF_KEYFRAME);
        v.pdSizes[v.wIndexCount] = videoBytes;
        v.pdOffsets[v.wIndexCount] = at;
        ++v.wIndexCount;
        ++dBitmapCount;
    }
    if (MovieTime(h) >= dNextRewrite) {
        dNextRewrite = MovieTime(h) + kRewriteEvery;
        RewriteHeaders(h);
    }
    return 0;
}

int16_t zvEndAddSamples(MovieHandle* h) {
    MainAVIHeader& m = h->mainHeader;
    VideoStream& v = h->videoStream;
    int16_t result = wWriteError == kWriteShort ? -1 : 0;
    uint32_t riffSize = 0, moviSize = 0;
    if (h->pFile) {
        // The index, both streams merged in file order, built whole.
        uint32_t nv = v.wIndexCount, na = h->wAudioIndexCount, total = nv + na;
        auto* index = static_cast<uint8_t*>(MemAlloc(8 + total * 16));
        uint8_t* out = index + 8;
        for (uint32_t iv = 0, ia = 0; iv < nv || ia < na; out += 16) {
            AVIINDEXENTRY e;
            bool audio = iv == nv || (ia < na && h->pdAudioOffsets[ia] < v.pdOffsets[iv]);
            if (audio) {
                e = {ck01wb, 0, h->pdAudioOffsets[ia], h->pwAudioSizes[ia]};
                ++ia;
            } else {
                e = {ck00db, v.pwFlags[iv], v.pdOffsets[iv], v.pdSizes[iv]};
                ++iv;
            }
            std::memcpy(out, &e, 16);
        }
        auto entryAt = [&](uint32_t k) {
            AVIINDEXENTRY e;
            std::memcpy(&e, index + 8 + k * 16, 16);
            return e;
        };
        // The index of the first 'kept' chunks, at the end of the last of them.
        auto writeIndex = [&](uint32_t kept, uint32_t at) {
            uint32_t head[2] = {ckidx1, kept * 16};
            std::memcpy(index, head, 8);
            size_t bytes = 8 + size_t(kept) * 16;
            return std::fseek(h->pFile, long(at), SEEK_SET) == 0 && std::fwrite(index, 1, bytes, h->pFile) == bytes;
        };
        uint32_t kept = total, dataEnd = dMovieEnd;
        bool indexed = writeIndex(kept, dataEnd);
        std::clearerr(h->pFile);
        long have = std::fseek(h->pFile, 0, SEEK_END) == 0 ? std::ftell(h->pFile) : -1;
        if (!indexed) {
            result = -1;
            // The file can grow no further: the index goes over the last chunks, as few of them
            // as leave it room in what the file holds, and what it leaves over (if anything) is
            // long enough to be a JUNK chunk.
            while (kept > 0) {
                --kept;
                dataEnd = entryAt(kept).dwChunkOffset;
                long after = long(dataEnd) + 8 + long(kept) * 16;
                if (after <= have && (have - after == 0 || have - after >= 8)) break;
            }
            indexed = long(dataEnd) + 8 + long(kept) * 16 <= have && writeIndex(kept, dataEnd);
            std::clearerr(h->pFile);
            if (indexed) {   // the headers count what was kept
                dBitmapCount = 0;
                h->audioStream.strh.dwLength = 0;
                for (uint32_t k = 0; k < kept; ++k) {
                    AVIINDEXENTRY e = entryAt(k);
                    if (e.ckid == ck00db) ++dBitmapCount;
                    else h->audioStream.strh.dwLength += e.dwChunkLength;
                }
            } else {
                dataEnd = dMovieEnd;
                kept = 0;
                m.dwFlags &= ~AVIF_HASINDEX;
            }
        }
        MemFree(index);
        uint32_t fileEnd = indexed ? dataEnd + 8 + kept * 16 : dataEnd;
        // Whatever a failed write left past the movie (part of a chunk, part of the index)
        // becomes a chunk that readers skip.
        if (have >= long(fileEnd) + 8) {
            uint32_t junk[2] = {ckJUNK, uint32_t(have - long(fileEnd) - 8)};
            if (std::fseek(h->pFile, long(fileEnd), SEEK_SET) == 0 && std::fwrite(junk, 1, 8, h->pFile) == 8)
                fileEnd = uint32_t(have);
        }
        std::clearerr(h->pFile);
        riffSize = fileEnd - 8;
        moviSize = dataEnd - (kMoviList + 8);
    }
    if (m.dwTotalFrames == 0) {
        m.dwTotalFrames = dBitmapCount;
        m.dwLength = dBitmapCount;
        v.strh.dwLength = dBitmapCount;
    }
    v.pFormat->biBitCount = 16;
    // Whole frames a second, to the nearest: a rate of 14.985 moves 15 frames in most seconds.
    m.dwMaxBytesPerSec = (m.dwScale ? (m.dwRate + m.dwScale / 2) / m.dwScale : 0) * (v.pFormat->biSizeImage + 8);
    if (h->pFile) {
        if (!WriteLayout(h, riffSize, moviSize)) result = -1;
        if (std::fclose(h->pFile) != 0) result = -1;
        h->pFile = nullptr;
    }
    FreeMovie(h);
    return result;
}
