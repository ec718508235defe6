#include "pc/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <vector>

#include "pc/host/isoimage.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc {
namespace {

// ---- memory arena ------------------------------------------------------------------------

struct Mcb {
    uint8_t kind;   // 'M' more follow, 'Z' last
    uint16_t owner;
    uint16_t size;  // paragraphs after the block's header
};

Mcb readMcb(Machine& m, uint16_t seg) {
    uint32_t a = uint32_t(seg) * 16;
    return {m.mem.raw()[a], uint16_t(m.mem.raw()[a + 1] | m.mem.raw()[a + 2] << 8),
            uint16_t(m.mem.raw()[a + 3] | m.mem.raw()[a + 4] << 8)};
}

void writeMcb(Machine& m, uint16_t seg, Mcb b) {
    uint8_t* p = m.mem.raw() + uint32_t(seg) * 16;
    p[0] = b.kind;
    p[1] = uint8_t(b.owner);
    p[2] = uint8_t(b.owner >> 8);
    p[3] = uint8_t(b.size);
    p[4] = uint8_t(b.size >> 8);
    std::fill(p + 5, p + 16, uint8_t(0));
}

bool validKind(uint8_t k) { return k == 'M' || k == 'Z'; }

// Joins each free block with the free blocks that follow it. False if the chain is broken.
bool coalesce(Machine& m) {
    uint16_t seg = kArenaStart;
    for (;;) {
        Mcb b = readMcb(m, seg);
        if (!validKind(b.kind)) return false;
        while (b.owner == 0 && b.kind == 'M') {
            uint16_t nseg = uint16_t(seg + 1 + b.size);
            Mcb n = readMcb(m, nseg);
            if (!validKind(n.kind)) return false;
            if (n.owner != 0) break;
            b.size = uint16_t(b.size + 1 + n.size);
            b.kind = n.kind;
            writeMcb(m, seg, b);
        }
        if (b.kind == 'Z') return true;
        seg = uint16_t(seg + 1 + b.size);
        if (seg >= kArenaEnd) return false;
    }
}

void initArena(Machine& m) { writeMcb(m, kArenaStart, {'Z', 0, uint16_t(kArenaEnd - kArenaStart - 1)}); }

// ---- paths ---------------------------------------------------------------------------------

std::string slashes(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

bool ieq(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Resolves each component of an absolute host path, preferring an exact match and otherwise a
// case-insensitive one; components that exist in neither form are kept as given.
std::string resolveCase(const std::string& path) {
    fs::path in(path), out;
    for (const auto& part : in) {
        fs::path next = out / part;
        std::error_code ec;
        if (part == "/" || fs::exists(next, ec) || out.empty()) {
            out = next;
            continue;
        }
        std::string want = part.string();
        bool found = false;
        for (const auto& e : fs::directory_iterator(out, ec)) {
            if (ieq(e.path().filename().string(), want)) {
                out = e.path();
                found = true;
                break;
            }
        }
        if (!found) out = next;
    }
    return out.string();
}

uint16_t hostAttributes(const std::string& host, bool& exists) {
    struct stat st;
    exists = ::stat(host.c_str(), &st) == 0;
    if (!exists) return 0;
    uint16_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
    else a |= kAttrArchive;
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    if (fs::path(host).filename().string().rfind('.', 0) == 0) a |= kAttrHidden;
    return a;
}

// ---- find-first state ----------------------------------------------------------------------

struct Found {
    std::string name;
    uint8_t attrib;
    uint16_t time, date;
    uint32_t size;
};

// The listings of the searches in progress, by number. DOS keeps a search's state in the
// caller's find record and never learns when a search is given up, so only the newest
// kKeptSearches are kept: a program that searches in a loop does not grow the machine.
struct Searches : Device {
    static constexpr size_t kKeptSearches = 64;
    std::deque<std::vector<Found>> lists;
    uint32_t first = 1;   // the number of lists.front()
    uint32_t add(std::vector<Found> list) {
        lists.push_back(std::move(list));
        if (lists.size() > kKeptSearches) {
            lists.pop_front();
            ++first;
        }
        return first + uint32_t(lists.size()) - 1;
    }
    std::vector<Found>* get(uint32_t id) { return id >= first && id - first < lists.size() ? &lists[id - first] : nullptr; }
};

void fillFind(FindData& f, uint32_t id, uint32_t pos, const Found& e) {
    std::fill(std::begin(f.reserved), std::end(f.reserved), uint8_t(0));
    for (int i = 0; i < 4; ++i) {
        f.reserved[i] = uint8_t(id >> (8 * i));
        f.reserved[4 + i] = uint8_t(pos >> (8 * i));
    }
    f.attrib = e.attrib;
    f.wr_time = e.time;
    f.wr_date = e.date;
    f.size = e.size;
    std::fill(std::begin(f.name), std::end(f.name), '\0');
    std::copy_n(e.name.begin(), std::min<size_t>(e.name.size(), 12), f.name);
}

std::string readString(Machine& m, uint16_t seg, uint16_t off) {
    std::string s;
    for (uint32_t i = 0; i < 260; ++i) {
        uint8_t c = m.mem.read8(FarPtr(seg, uint16_t(off + i)).linear());
        if (!c) break;
        s += char(c);
    }
    return s;
}

// ---- the disc image -----------------------------------------------------------------------

// The image in the CD-ROM drive when the cdrom key names a file.
struct CdromImage : Device {
    std::unique_ptr<IsoImage> image;
};

IsoImage* cdromImage(Machine& m) {
    CdromImage* c = m.find<CdromImage>();
    return c ? c->image.get() : nullptr;
}

// Whether a DOS path is on the image: on D: while the drive holds one. entry is then what it
// names there (the root for "D:" itself), or null when it names nothing on the image.
bool onImage(Machine& m, const std::string& dosPath, const IsoImage::Entry*& entry) {
    IsoImage* image = cdromImage(m);
    std::string p = slashes(dosPath);
    if (!image || p.size() < 2 || p[1] != ':' || std::toupper(static_cast<unsigned char>(p[0])) != 'D') return false;
    std::string rest = fs::path(p.substr(2)).lexically_normal().relative_path().string();
    entry = rest.rfind("..", 0) == 0 ? nullptr : image->find(rest);
    return true;
}

uint16_t imageAttributes(const IsoImage::Entry& e) {
    uint16_t a = kAttrReadOnly | (e.dir >= 0 ? kAttrDirectory : kAttrArchive);
    if (e.name.rfind('.', 0) == 0) a |= kAttrHidden;
    return a;
}

// ---- the CD-ROM drive's speed ---------------------------------------------------------------

// The drive: its speed, the sectors its buffer holds (the last it read in one run; the head
// stands after them), and where the files of the cdrom directory lie on the disc.
struct CdromDrive : Device {
    unsigned speed = 0;
    uint64_t bufferFirst = 0, bufferEnd = 0;   // sectors; empty until the first read
    bool headKnown = false;
    uint64_t carry = 0;   // what the reads so far left over of a nanosecond, in 1 / (75 N)
    std::map<std::string, uint64_t> places;   // host path -> its first byte on the disc
};

// A file opened for reading: a file on D: read at the drive's speed (drive), through a stream
// with no buffer of its own so that the reads reach here as the program makes them, or a file of
// the hard disk. The host's file is read in larger pieces into two windows, which only
// save the host's calls and cost no virtual time: a movie is read by two readers at once (the
// sound ahead of the picture), and a window each keeps both served from memory. The file is the
// host's (fd) or one of the image's (entry).
struct ReadFile {
    static constexpr size_t kCache = 65536;
    ReadFile(int fd, uint64_t place, const IsoImage* image = nullptr, const IsoImage::Entry* entry = nullptr)
        : fd(fd), place(place), image(image), entry(entry) {}
    int fd;
    uint64_t place;   // the file's first byte on the disc
    const IsoImage* image;
    const IsoImage::Entry* entry;
    bool drive = true;
    char buffer[2048];   // the stream's, for a file of the hard disk (refilled after each seek)
    ssize_t readAt(char* buf, size_t size, off64_t at) const {
        return image ? image->read(*entry, uint64_t(at), buf, size) : ::pread(fd, buf, size, at);
    }
    struct Window {
        off64_t at = 0;
        size_t held = 0;
        std::vector<char> bytes = std::vector<char>(kCache);
        bool holds(off64_t pos) const { return pos >= at && pos < at + off64_t(held); }
    };
    off64_t pos = 0;
    Window windows[2];
    unsigned last = 0;   // the window read last; the other is refilled first
};

// Where a file or directory of the cdrom directory lies on the disc: each gets a place of its
// own when first met, 4 GiB past the one before (more than a file on a disc holds), so that
// moving from one to another is always a seek.
uint64_t cdromPlace(CdromDrive& d, const std::string& host) {
    auto it = d.places.find(host);
    if (it != d.places.end()) return it->second;
    uint64_t place = (uint64_t(d.places.size()) + 1) << 32;
    d.places.emplace(host, place);
    return place;
}

ssize_t readFileRead(void* cookie, char* buf, size_t size) {
    auto* f = static_cast<ReadFile*>(cookie);
    unsigned i = f->windows[f->last].holds(f->pos) ? f->last : f->last ^ 1;
    ReadFile::Window& w = f->windows[i];
    if (!w.holds(f->pos)) {
        ssize_t got = f->readAt(w.bytes.data(), w.bytes.size(), f->pos);
        if (got < 0) return -1;
        w.at = f->pos;
        w.held = size_t(got);
    }
    f->last = i;
    size_t n = std::min(size, size_t(w.at + off64_t(w.held) - f->pos));
    std::memcpy(buf, w.bytes.data() + (f->pos - w.at), n);
    if (f->drive && hasMachine()) cdromDriveRead(machine(), f->place + uint64_t(f->pos), n);
    f->pos += off64_t(n);
    return ssize_t(n);
}

int readFileSeek(void* cookie, off64_t* offset, int whence) {
    auto* f = static_cast<ReadFile*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = f->pos;
    } else if (whence == SEEK_END) {
        struct stat st;
        if (f->image) st.st_size = off64_t(f->entry->size);
        else if (::fstat(f->fd, &st) != 0) return -1;
        base = st.st_size;
    }
    if (base + *offset < 0) return -1;
    f->pos = base + *offset;
    *offset = f->pos;
    return 0;
}

int readFileClose(void* cookie) {
    auto* f = static_cast<ReadFile*>(cookie);
    int r = f->image ? 0 : ::close(f->fd);
    delete f;
    return r;
}

void fail(Regs& r, uint16_t code) {
    r.ax = code;
    r.carry = true;
}

} // namespace

bool dosNameMatches(const std::string& pattern, const std::string& name) {
    auto split = [](const std::string& s, std::string& base, std::string& ext) {
        size_t dot = s.rfind('.');
        base = dot == std::string::npos ? s : s.substr(0, dot);
        ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    };
    // Expands one field of a pattern to its fixed width: '*' becomes '?' to the end.
    auto field = [](const std::string& s, size_t width) {
        std::string out;
        for (char c : s) {
            if (out.size() == width) break;
            if (c == '*') {
                out.append(width - out.size(), '?');
                break;
            }
            out += char(std::toupper(static_cast<unsigned char>(c)));
        }
        out.append(width - out.size(), ' ');
        return out;
    };
    std::string pb, pe, nb, ne;
    split(pattern, pb, pe);
    split(name, nb, ne);
    if (nb.empty() || nb.size() > 8 || ne.size() > 3 || nb.find('.') != std::string::npos) return false;
    std::string p = field(pb, 8) + field(pe, 3), n = field(nb, 8) + field(ne, 3);
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

std::string hostPath(Machine& m, const std::string& dosPath) {
    std::string p = slashes(dosPath);
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        char drive = char(std::toupper(static_cast<unsigned char>(p[0])));
        std::string rest = p.substr(2);
        if (drive == 'C') {
            if (rest.empty() || rest[0] != '/') rest = fs::current_path().string() + "/" + rest;
            return resolveCase(fs::path(rest).lexically_normal().string());
        }
        if (drive == 'D' && !m.cdromDir.empty())
            return resolveCase((fs::path(fs::absolute(m.cdromDir)) / fs::path(rest).relative_path()).lexically_normal().string());
        return "";
    }
    return resolveCase(fs::absolute(p).lexically_normal().string());
}

std::string fullDosPath(Machine& m, const std::string& path) {
    std::string p = slashes(path);
    if (p.size() >= 2 && p[1] == ':') {
        std::string out = p;
        out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
        return out;
    }
    fs::path abs = fs::absolute(p).lexically_normal();
    if (!m.cdromDir.empty()) {
        fs::path root = fs::absolute(m.cdromDir).lexically_normal();
        auto rel = abs.lexically_relative(root);
        if (!rel.empty() && rel.native().rfind("..", 0) != 0) return "D:/" + (rel == "." ? std::string() : rel.string());
    }
    return "C:" + abs.string();
}

uint16_t dosAllocate(Machine& m, uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    largest = 0;
    if (!coalesce(m)) return kErrArenaTrashed;
    for (uint16_t seg = kArenaStart;;) {
        Mcb b = readMcb(m, seg);
        if (b.owner == 0) {
            if (b.size >= paragraphs) {
                if (b.size > paragraphs) {
                    writeMcb(m, uint16_t(seg + 1 + paragraphs), {b.kind, 0, uint16_t(b.size - paragraphs - 1)});
                    b.kind = 'M';
                }
                writeMcb(m, seg, {b.kind, kProgramPsp, paragraphs});
                segment = uint16_t(seg + 1);
                return 0;
            }
            largest = std::max(largest, b.size);
        }
        if (b.kind == 'Z') return kErrNoMemory;
        seg = uint16_t(seg + 1 + b.size);
    }
}

uint16_t dosFree(Machine& m, uint16_t segment) {
    if (segment <= kArenaStart || segment >= kArenaEnd) return kErrBadBlock;
    // The block must be one of the chain's, not just something that looks like a header.
    for (uint16_t seg = kArenaStart;;) {
        Mcb b = readMcb(m, seg);
        if (!validKind(b.kind)) return kErrArenaTrashed;
        if (seg + 1 == segment) {
            if (b.owner == 0) return kErrBadBlock;
            b.owner = 0;
            writeMcb(m, seg, b);
            return 0;
        }
        if (b.kind == 'Z' || seg + 1 > segment) return kErrBadBlock;
        seg = uint16_t(seg + 1 + b.size);
    }
}

uint16_t dosResize(Machine& m, uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    largest = 0;
    if (!coalesce(m)) return kErrArenaTrashed;
    uint16_t seg = uint16_t(segment - 1);
    Mcb b = readMcb(m, seg);
    if (!validKind(b.kind) || b.owner == 0) return kErrBadBlock;
    uint16_t room = b.size;
    uint8_t lastKind = b.kind;
    if (b.kind == 'M') {
        Mcb n = readMcb(m, uint16_t(seg + 1 + b.size));
        if (n.owner == 0) {
            room = uint16_t(b.size + 1 + n.size);
            lastKind = n.kind;
        }
    }
    if (paragraphs > room) {
        largest = room;
        return kErrNoMemory;
    }
    if (room > paragraphs) {
        writeMcb(m, uint16_t(seg + 1 + paragraphs), {lastKind, 0, uint16_t(room - paragraphs - 1)});
        writeMcb(m, seg, {'M', b.owner, paragraphs});
    } else {
        writeMcb(m, seg, {lastKind, b.owner, paragraphs});
    }
    return 0;
}

uint16_t dosGetAttributes(Machine& m, const std::string& path, uint16_t& attr) {
    if (const IsoImage::Entry* e; onImage(m, path, e)) {
        attr = e ? imageAttributes(*e) : 0;
        return e ? 0 : kErrFileNotFound;
    }
    std::string host = hostPath(m, path);
    bool exists = false;
    attr = host.empty() ? 0 : hostAttributes(host, exists);
    return exists ? 0 : kErrFileNotFound;
}

uint16_t dosSetAttributes(Machine& m, const std::string& path, uint16_t attr) {
    if (const IsoImage::Entry* e; onImage(m, path, e)) return e ? kErrAccessDenied : kErrFileNotFound;
    std::string host = hostPath(m, path);
    struct stat st;
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return kErrFileNotFound;
    mode_t mode = st.st_mode & 07777;
    mode = (attr & kAttrReadOnly) ? mode_t(mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : mode_t(mode | S_IWUSR);
    return ::chmod(host.c_str(), mode) == 0 ? 0 : kErrAccessDenied;
}

uint16_t dosDeleteFile(Machine& m, const std::string& path) {
    if (const IsoImage::Entry* e; onImage(m, path, e)) return e ? kErrAccessDenied : kErrFileNotFound;
    std::string host = hostPath(m, path);
    bool exists = false;
    uint16_t attr = host.empty() ? 0 : hostAttributes(host, exists);
    if (!exists) return kErrFileNotFound;
    if (attr & (kAttrReadOnly | kAttrDirectory)) return kErrAccessDenied;
    return ::unlink(host.c_str()) == 0 ? 0 : kErrAccessDenied;
}

uint16_t dosFindFirst(Machine& m, const std::string& patternPath, uint16_t attr, FindData& find) {
    std::string p = slashes(patternPath);
    size_t cut = p.find_last_of("/:");
    std::string dir = cut == std::string::npos ? "" : p.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? p : p.substr(cut + 1);
    // Hidden, system and directory entries only when the mask asks for them.
    auto wanted = [&](uint16_t a) { return !((a & (kAttrHidden | kAttrSystem | kAttrDirectory)) & ~attr); };
    auto dosTime = [](int hour, int minute, int second) { return uint16_t(hour << 11 | minute << 5 | second / 2); };
    auto dosDate = [](int year, int month, int day) {
        return uint16_t(std::clamp(year - 1980, 0, 127) << 9 | month << 5 | day);
    };

    std::vector<Found> list;
    if (const IsoImage::Entry* at; onImage(m, dir.empty() ? "." : dir, at)) {
        if (!at || at->dir < 0) return kErrPathNotFound;
        for (const IsoImage::Entry& e : cdromImage(m)->listing(at->dir)) {
            uint16_t a = imageAttributes(e);
            if (!dosNameMatches(pattern, e.name) || !wanted(a)) continue;
            list.push_back({e.name, uint8_t(a), dosTime(e.hour, e.minute, e.second), dosDate(e.year, e.month, e.day),
                            e.size});
        }
    } else {
        std::string hostDir = hostPath(m, dir.empty() ? "." : dir);
        std::error_code ec;
        if (hostDir.empty() || !fs::is_directory(hostDir, ec)) return kErrPathNotFound;
        for (const auto& e : fs::directory_iterator(hostDir, ec)) {
            std::string name = e.path().filename().string();
            if (!dosNameMatches(pattern, name)) continue;
            bool exists = false;
            uint16_t a = hostAttributes(e.path().string(), exists);
            if (!exists || !wanted(a)) continue;
            struct stat st;
            ::stat(e.path().c_str(), &st);
            std::tm tm{};
            localtime_r(&st.st_mtime, &tm);
            list.push_back({name, uint8_t(a), dosTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                            dosDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                            uint32_t(std::min<uintmax_t>(st.st_size, UINT32_MAX))});
        }
    }
    if (list.empty()) return kErrNoMoreFiles;
    std::sort(list.begin(), list.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    Searches* s = m.find<Searches>();
    if (!s) s = &m.add<Searches>();
    uint32_t id = s->add(std::move(list));
    fillFind(find, id, 0, s->lists.back()[0]);
    return 0;
}

uint16_t dosFindNext(Machine& m, FindData& find) {
    uint32_t id = 0, pos = 0;
    for (int i = 0; i < 4; ++i) {
        id |= uint32_t(find.reserved[i]) << (8 * i);
        pos |= uint32_t(find.reserved[4 + i]) << (8 * i);
    }
    Searches* s = m.find<Searches>();
    std::vector<Found>* found = s ? s->get(id) : nullptr;
    if (!found) return kErrNoMoreFiles;
    auto& list = *found;
    if (pos + 1 >= list.size()) return kErrNoMoreFiles;
    fillFind(find, id, pos + 1, list[pos + 1]);
    return 0;
}

uint64_t cdromSeekNs(unsigned speed) { return speed ? 100'000'000 + 300'000'000 / speed : 0; }

uint64_t cdromReadThroughSectors(unsigned speed) { return speed ? (cdromSeekNs(speed) * 75 * speed) / 1'000'000'000 : 0; }

uint64_t cdromDriveRead(Machine& m, uint64_t at, uint64_t bytes) {
    CdromDrive* d = m.find<CdromDrive>();
    if (!d || !d->speed || bytes == 0) return 0;
    uint64_t first = at / kCdromSector, end = (at + bytes + kCdromSector - 1) / kCdromSector;
    uint64_t sectors = 0;
    bool seek = false;
    if (d->headKnown && first >= d->bufferFirst && end <= d->bufferEnd) return 0;   // all in the buffer
    if (d->headKnown && first >= d->bufferFirst && first <= d->bufferEnd + cdromReadThroughSectors(d->speed)) {
        sectors = end - d->bufferEnd;   // on from the head, through the gap if there is one
    } else {
        seek = true;
        sectors = end - first;
        d->bufferFirst = first;
    }
    d->bufferEnd = end;
    d->bufferFirst = std::max(d->bufferFirst, end > kCdromBufferSectors ? end - kCdromBufferSectors : 0);
    d->headKnown = true;
    // A sector passes the head in 1 / (75 N) s: the nanoseconds counted exactly over all reads.
    uint64_t perSecond = 75 * uint64_t(d->speed);
    uint64_t scaled = sectors * 1'000'000'000 + d->carry;
    d->carry = scaled % perSecond;
    uint64_t ns = (seek ? cdromSeekNs(d->speed) : 0) + scaled / perSecond;
    m.wait(ns);
    return ns;
}

std::FILE* dosOpenFile(Machine& m, const std::string& path, const char* mode) {
    CdromDrive* d = m.find<CdromDrive>();
    bool reading = mode[0] == 'r' && !std::strchr(mode, '+');
    ReadFile* f = nullptr;
    if (const IsoImage::Entry* e; onImage(m, path, e)) {
        // The image is read-only; its files are read like the folder's, through the drive, and
        // lie on the disc as the folder's do (a place of its own for each file and directory),
        // so that a movie plays from the image exactly as from the same files in a folder.
        if (!e || e->dir >= 0 || !reading) {
            errno = !e ? ENOENT : e->dir >= 0 ? EISDIR : EROFS;
            return nullptr;
        }
        // Places are keyed by the extent's first sector, whatever case the name was given in.
        IsoImage* image = cdromImage(m);
        auto key = [](const IsoImage::Entry* x) { return "image:" + std::to_string(x ? x->lsn : 0); };
        std::string dir = fs::path(slashes(path).substr(2)).lexically_normal().relative_path().parent_path().string();
        uint64_t place = 0;
        if (d) {
            cdromDriveRead(m, cdromPlace(*d, key(image->find(dir))), kCdromSector);
            place = cdromPlace(*d, key(e));
        }
        f = new ReadFile(-1, place, image, e);
    } else {
        std::string host = hostPath(m, path);
        if (host.empty()) return nullptr;
        if (!reading) return std::fopen(host.c_str(), mode);
        bool onDrive = d && d->speed && fullDosPath(m, path).rfind("D:", 0) == 0;
        int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        if (onDrive) {
            // The look-up reads the directory's first sector: a seek unless the drive just read it.
            cdromDriveRead(m, cdromPlace(*d, fs::path(host).parent_path().string()), kCdromSector);
            f = new ReadFile(fd, cdromPlace(*d, host));
        } else {
            f = new ReadFile(fd, 0);
            f->drive = false;
        }
    }
    std::FILE* stream = fopencookie(f, "rb", {readFileRead, nullptr, readFileSeek, readFileClose});
    if (!stream) {
        readFileClose(f);
        return nullptr;
    }
    // A drive's reads are timed as the program makes them; a hard disk's file keeps the stream's
    // own buffer, so that small reads do not each come here.
    if (f->drive)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    else
        std::setvbuf(stream, f->buffer, _IOFBF, sizeof f->buffer);
    return stream;
}

std::vector<OptionKey> dosOptionKeys() {
    return {{"cdrom", "", nonEmpty, "a directory or a disc image (ISO 9660)"},
            {"cdrom.speed", "0",
             [](const std::string& v) { return matchesPattern(v, "0|[1-9][0-9]?"); },
             "the drive's speed: 1 to 99 (times 150 KiB/s), or 0 for reads that take no time"}};
}

bool cdromPresent(Machine& m) { return !m.cdromDir.empty() || cdromImage(m); }

// The INT 21h functions but the key poll, which the service answers itself (it is the idle
// loop's every turn, kept apart so that the poll pays nothing for the rest). pendingScan holds
// the second byte of an extended key.
[[gnu::noinline]] static void dosFunction(Machine& m, int& pendingScan, Regs& r) {
    Key k;
    switch (r.ah()) {
    case 0x06:   // direct console I/O: DL = FFh reads without waiting (ZF set if none)
        if (r.dl() != 0xFF) {
            std::putchar(r.dl());
            break;
        }
        if (pendingScan >= 0) {
            r.setAL(uint8_t(pendingScan));
            pendingScan = -1;
            r.zero = false;
        } else if (m.keyboard.pop(k)) {
            r.setAL(k.ascii);
            if (k.ascii == 0 || k.ascii == 0xE0) pendingScan = k.scan;
            r.zero = false;
        } else {
            r.setAL(0);
            r.zero = true;
            m.sched.idlePoll();
        }
        break;
    case 0x07:   // unbuffered input without echo: 0 or E0h, then the scan code
    case 0x08:
        if (pendingScan >= 0) {
            r.setAL(uint8_t(pendingScan));
            pendingScan = -1;
            break;
        }
        while (!m.keyboard.pop(k)) {
            m.iflag = true;
            m.point();
            m.sched.idlePoll();
            m.iflag = false;
        }
        r.setAL(k.ascii);
        if (k.ascii == 0 || k.ascii == 0xE0) pendingScan = k.scan;
        break;
    case 0x25: m.setVector(r.al(), FarPtr(r.ds, r.dx)); break;
    case 0x30: r.ax = 0x1606; r.bx = 0; r.cx = 0; break;   // DOS 6.22
    case 0x35: {
        FarPtr v = m.vector(r.al());
        r.es = v.seg;
        r.bx = v.off;
        break;
    }
    case 0x41:
        if (uint16_t e = dosDeleteFile(m, readString(m, r.ds, r.dx))) fail(r, e);
        break;
    case 0x43: {
        std::string path = readString(m, r.ds, r.dx);
        uint16_t attr = 0, e;
        if (r.al() == 0x00) {
            e = dosGetAttributes(m, path, attr);
            if (!e) r.cx = attr;
        } else if (r.al() == 0x01) {
            e = dosSetAttributes(m, path, r.cx);
        } else {
            e = kErrInvalidFunction;
        }
        if (e) fail(r, e);
        break;
    }
    case 0x48: {
        uint16_t seg = 0, largest = 0;
        if (uint16_t e = dosAllocate(m, r.bx, seg, largest)) {
            fail(r, e);
            r.bx = largest;
        } else {
            r.ax = seg;
        }
        break;
    }
    case 0x49:
        if (uint16_t e = dosFree(m, r.es)) fail(r, e);
        break;
    case 0x4A: {
        uint16_t largest = 0;
        if (uint16_t e = dosResize(m, r.es, r.bx, largest)) {
            fail(r, e);
            r.bx = largest;
        }
        break;
    }
    case 0x4C: std::fflush(stdout); std::exit(r.al());
    default: fail(r, kErrInvalidFunction); break;
    }
}

bool installDos(Machine& m, std::string& error) {
    std::string cdrom = m.options.get("cdrom");
    std::error_code ec;
    if (!cdrom.empty() && fs::is_regular_file(cdrom, ec)) {
        std::unique_ptr<IsoImage> image = IsoImage::open(cdrom, error);
        if (!image) return false;
        m.add<CdromImage>().image = std::move(image);
    } else {
        m.cdromDir = cdrom;
    }
    m.add<CdromDrive>().speed = unsigned(std::atoi(m.options.get("cdrom.speed").c_str()));
    initArena(m);
    Machine* pm = &m;
    auto pendingScan = std::make_shared<int>(-1);   // second byte of an extended key
    m.installBiosService(0x21, [pm, pendingScan](Regs& r) {
        r.carry = false;
        if (r.ah() == 0x0B) {   // input status: AL = FFh when a key is waiting (the key poll)
            Key k;
            if (*pendingScan >= 0 || pm->keyboard.peek(k)) {
                r.setAL(0xFF);
            } else {
                r.setAL(0x00);
                pm->sched.idlePoll();
            }
            return;
        }
        dosFunction(*pm, *pendingScan, r);
    });
    return true;
}

} // namespace pc
