#include "pc/host/isoimage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <cstring>
#include <deque>
#include <set>

namespace pc {

struct IsoImage::Handle {
    iso9660_t* iso = nullptr;
    std::vector<uint8_t> blocks;   // whole sectors, as the library reads them
    ~Handle() {
        if (iso) iso9660_close(iso);
    }
};

namespace {

constexpr uint64_t kBlock = ISO_BLOCKSIZE;

// The library reports through a log handler whose default ends the process on an error; here
// its last warning or error is kept to explain a refusal.
std::string libraryMessage;
void keepMessage(cdio_log_level_t level, const char message[]) {
    if (level >= CDIO_LOG_WARN && message) libraryMessage = message;
}

// An ISO 9660 or Joliet name as a listing shows it: without its version (";1") and without the
// dot of an empty extension.
std::string plainName(std::string name) {
    size_t semi = name.rfind(';');
    if (semi != std::string::npos &&
        std::all_of(name.begin() + long(semi) + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        name.erase(semi);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool ieq(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// What is wrong with the records of the directory extent at lsn (size bytes), or "". The
// library reads them as laid out (ECMA-119: records within their sectors, a zero length ending
// a sector's records; in each, the System Use area after the name is a series of SUSP entries,
// which it reads as Rock Ridge) but does not check that a record's fields and entries stay
// inside it: each record is checked here first.
std::string recordFault(iso9660_t* iso, uint32_t lsn, uint32_t size, std::vector<uint8_t>& buf) {
    size_t blocks = (size_t(size) + kBlock - 1) / kBlock;
    buf.assign(blocks * kBlock, 0);
    if (blocks && iso9660_iso_seek_read(iso, buf.data(), lsn_t(lsn), long(blocks)) != long(blocks * kBlock))
        return "can not be read";
    for (size_t o = 0; o < buf.size();) {
        const uint8_t* r = &buf[o];
        size_t len = r[0], room = kBlock - o % kBlock;
        if (len == 0) {
            o += room;
            continue;
        }
        if (len < 34 || len > room) return "has a broken directory record";
        size_t nameLen = r[32];
        if (nameLen == 0 || 33 + nameLen > len) return "has a broken directory record";
        // The entries, one byte of padding allowed at the end.
        for (size_t p = 33 + nameLen + (nameLen % 2 == 0); p < len && len - p > 1;) {
            size_t left = len - p;
            if (left < 4) return "has a broken system use entry";
            const uint8_t* q = r + p;
            size_t e = q[2];
            if (e < 4 || e > left) return "has a broken system use entry";
            const uint8_t flags = e >= 5 ? q[4] : 0;
            size_t need = 4;
            switch (q[0] << 8 | q[1]) {
            case 'S' << 8 | 'P': need = 7; break;
            case 'C' << 8 | 'E': need = 28; break;
            case 'E' << 8 | 'R': need = e >= 5 ? 8 + size_t(flags) : 8; break;   // the identifier's length
            case 'N' << 8 | 'M': need = 5; break;
            case 'P' << 8 | 'X': need = 36; break;
            case 'P' << 8 | 'N': need = 20; break;
            case 'T' << 8 | 'F':
                need = 5 + size_t(__builtin_popcount(flags & 0x7F)) * ((flags & 0x80) ? 17 : 7);
                break;
            case 'S' << 8 | 'L':
                need = 5;
                // Components of flags, length and text, filling the entry (one byte may pad).
                for (size_t c = 5; e >= 5 && e - c > 1; c += 2 + q[c + 1])
                    if (c + 2 + q[c + 1] > e) return "has a broken symbolic link entry";
                break;
            default: break;
            }
            if (e < need) return "has a broken system use entry";
            p += e;
        }
        o += len;
    }
    return "";
}

struct StatList {
    CdioISO9660FileList_t* list;
    ~StatList() {
        if (list) iso9660_filelist_free(list);
    }
};

struct StatOne {
    iso9660_stat_t* stat;
    ~StatOne() {
        if (stat) iso9660_stat_free(stat);
    }
};

} // namespace

IsoImage::~IsoImage() = default;

std::unique_ptr<IsoImage> IsoImage::open(const std::string& path, std::string& error) {
    static const bool handled = (cdio_log_set_handler(keepMessage), true);
    (void)handled;
    auto refuse = [&](const std::string& why) {
        error = "cdrom: " + path + ": " + why;
        return nullptr;
    };
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a file");
    const uint64_t sectors = uint64_t(st.st_size) / kBlock;

    std::unique_ptr<IsoImage> image(new IsoImage);
    image->iso_ = std::make_unique<Handle>();
    Handle& h = *image->iso_;
    libraryMessage.clear();

    // Rock Ridge names are the fullest: the primary tree is read with them first, and the Joliet
    // tree only when the root shows none.
    bool rockRidge = false;
    h.iso = iso9660_open_ext(path.c_str(), ISO_EXTENSION_ROCK_RIDGE);
    if (!h.iso) return refuse("not an ISO 9660 image");
    {
        StatOne root{iso9660_ifs_stat(h.iso, "/")};
        if (root.stat && root.stat->type == iso9660_stat_s::_STAT_DIR &&
            uint64_t(root.stat->lsn) + (uint64_t(root.stat->size) + kBlock - 1) / kBlock <= sectors &&
            recordFault(h.iso, root.stat->lsn, root.stat->size, h.blocks).empty()) {
            StatList top{iso9660_ifs_readdir(h.iso, "/")};
            if (top.list)
                for (CdioListNode_t* n = _cdio_list_begin(top.list); n; n = _cdio_list_node_next(n))
                    if (static_cast<iso9660_stat_t*>(_cdio_list_node_data(n))->rr.b3_rock == yep) rockRidge = true;
        }
    }
    if (rockRidge) {
        image->names_ = "Rock Ridge";
    } else {
        iso9660_close(h.iso);
        h.iso = iso9660_open_ext(path.c_str(), ISO_EXTENSION_ALL);
        if (!h.iso) return refuse("not an ISO 9660 image");
        if (iso9660_ifs_get_joliet_level(h.iso)) image->names_ = "Joliet";
    }

    auto extentFits = [&](const iso9660_stat_t& s) {
        return uint64_t(s.lsn) + (uint64_t(s.size) + kBlock - 1) / kBlock <= sectors;
    };
    auto damaged = [&](const std::string& where, const std::string& what) {
        std::string why = "damaged image: " + (where.empty() ? std::string("the root directory") : "\"" + where + "\"") +
                          " " + what;
        if (!libraryMessage.empty()) why += " (" + libraryMessage + ")";
        return refuse(why);
    };

    {
        StatOne root{iso9660_ifs_stat(h.iso, "/")};
        if (!root.stat || root.stat->type != iso9660_stat_s::_STAT_DIR) return damaged("", "can not be read");
        if (!extentFits(*root.stat)) return damaged("", "lies past the end of the image");
        image->root_.dir = 0;
        image->root_.lsn = root.stat->lsn;
        image->root_.size = root.stat->size;
    }

    // Every directory once, from the root down; a directory whose extent was listed already
    // would make the tree endless.
    std::set<uint32_t> listed{image->root_.lsn};
    struct Pending {
        int dir;
        uint32_t lsn, size;   // its extent
        std::string lookup;   // the path as the library finds it ("/" and its own names)
        std::string shown;    // the path as the listings show it, for messages
    };
    std::deque<Pending> pending{{0, image->root_.lsn, image->root_.size, "/", ""}};
    image->dirs_.emplace_back();
    while (!pending.empty()) {
        Pending p = pending.front();
        pending.pop_front();
        if (std::string fault = recordFault(h.iso, p.lsn, p.size, h.blocks); !fault.empty())
            return damaged(p.shown, fault);
        StatList list{iso9660_ifs_readdir(h.iso, p.lookup.c_str())};
        if (!list.list) return damaged(p.shown, "can not be read");
        std::vector<Entry> entries;
        for (CdioListNode_t* n = _cdio_list_begin(list.list); n; n = _cdio_list_node_next(n)) {
            const iso9660_stat_t& s = *static_cast<iso9660_stat_t*>(_cdio_list_node_data(n));
            std::string raw = s.filename;
            if (raw == "." || raw == "..") continue;
            Entry e;
            e.name = s.rr.b3_rock == yep ? raw : plainName(raw);
            std::string shown = p.shown.empty() ? e.name : p.shown + "/" + e.name;
            if (e.name.empty() || e.name.find('/') != std::string::npos) return damaged(shown, "has a bad name");
            if (!extentFits(s)) return damaged(shown, "lies past the end of the image");
            e.lsn = s.lsn;
            e.size = s.size;
            e.year = s.tm.tm_year + 1900;
            e.month = s.tm.tm_mon + 1;
            e.day = s.tm.tm_mday;
            e.hour = s.tm.tm_hour;
            e.minute = s.tm.tm_min;
            e.second = s.tm.tm_sec;
            if (s.type == iso9660_stat_s::_STAT_DIR) {
                if (!listed.insert(e.lsn).second) return damaged(shown, "repeats a directory above or beside it");
                e.dir = int(image->dirs_.size());
                image->dirs_.emplace_back();
                pending.push_back({e.dir, e.lsn, e.size, (p.lookup == "/" ? "/" : p.lookup + "/") + raw, shown});
            }
            entries.push_back(std::move(e));
        }
        image->dirs_[size_t(p.dir)] = std::move(entries);
    }
    return image;
}

const IsoImage::Entry* IsoImage::find(const std::string& path) const {
    const Entry* at = &root_;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t cut = path.find('/', pos);
        if (cut == std::string::npos) cut = path.size();
        std::string part = path.substr(pos, cut - pos);
        pos = cut + 1;
        if (part.empty() || part == ".") continue;
        if (at->dir < 0) return nullptr;
        const std::vector<Entry>& list = dirs_[size_t(at->dir)];
        auto exact = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.name == part; });
        if (exact == list.end())
            exact = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return ieq(e.name, part); });
        if (exact == list.end()) return nullptr;
        at = &*exact;
    }
    return at;
}

long IsoImage::read(const Entry& file, uint64_t offset, void* buf, size_t size) const {
    if (offset >= file.size || size == 0) return 0;
    size = size_t(std::min<uint64_t>(size, file.size - offset));
    uint64_t first = offset / kBlock, count = (offset + size - 1) / kBlock - first + 1;
    std::vector<uint8_t>& blocks = iso_->blocks;
    if (blocks.size() < count * kBlock) blocks.resize(count * kBlock);
    long got = iso9660_iso_seek_read(iso_->iso, blocks.data(), lsn_t(file.lsn + first), long(count));
    uint64_t skip = offset - first * kBlock;
    if (got <= 0 || uint64_t(got) <= skip) return -1;
    size_t n = size_t(std::min<uint64_t>(size, uint64_t(got) - skip));
    std::memcpy(buf, blocks.data() + skip, n);
    return long(n);
}

} // namespace pc
