// A disc image as the CD-ROM drive: images made by xorriso from a folder, whose files D: must
// show, list, open, read and time exactly as the same folder given as cdrom=DIR does; damaged
// images refused at boot with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "pc/host/isoimage.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that do not repeat within a file, different for each seed.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Sets a both-byte-order 32-bit field of a directory record (little-endian, then big-endian).
void put733(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
        b[at + 7 - size_t(i)] = uint8_t(v >> (8 * i));
    }
}

// The primary tree's root directory extent (from the volume descriptor in sector 16).
uint32_t rootLsn(const Bytes& img) { return get32(img, 16 * 2048 + 156 + 2); }

// The offset of the record called isoName (as the primary tree spells it) in the directory at
// lsn, or npos.
size_t recordOf(const Bytes& img, uint32_t lsn, const std::string& isoName) {
    for (size_t at = size_t(lsn) * 2048, end = at + 2048; at < end && img[at];) {
        size_t len = img[at], nameLen = img[at + 32];
        if (std::string(reinterpret_cast<const char*>(&img[at + 33]), nameLen) == isoName) return at;
        at += len;
    }
    return std::string::npos;
}

struct Kind {
    const char* name;
    const char* rockRidge;
    const char* joliet;
};
const Kind kKinds[] = {{"rock-ridge-and-joliet", "on", "on"}, {"rock-ridge", "on", "off"}, {"joliet", "off", "on"}};

class CdImage : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("cdimage_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "cd" / "sub");
        fs::create_directories(dir / "cd" / "Movies Of Ours");
        files = {{"MOVIE.AVI", pattern(70000, 1)},
                 {"clip.avi", pattern(3000, 2)},
                 {"A Long Movie Name.avi", pattern(5000, 3)},
                 {"BIG.BIN", pattern(300000, 4)},
                 {"EMPTY.DAT", ""},
                 {".hidden", "h"},
                 {"sub/INNER.BIN", pattern(2048, 5)},
                 {"sub/notes.txt", pattern(10, 6)},
                 {"Movies Of Ours/Night Sky.avi", pattern(4100, 7)}};
        for (auto& [name, content] : files) std::ofstream(dir / "cd" / name, std::ios::binary) << content;
    }
    void TearDown() override {
        pc::powerOff();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // An image of the cd folder made by xorriso.
    std::string image(const Kind& k) {
        std::string out = (dir / (std::string(k.name) + ".iso")).string();
        std::string cmd = "xorriso -no_rc -report_about SORRY -outdev '" + out + "' -rockridge " + k.rockRidge +
                          " -joliet " + k.joliet + " -map '" + (dir / "cd").string() + "' / -commit >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    void boot(const std::string& cdrom, const std::string& more = "") {
        pc::powerOff();
        pc::boot("clock=fast cdrom=" + cdrom + (more.empty() ? "" : " " + more));
    }
    // What find first/next give for a pattern: "NAME SIZE ATTR" lines, or the error code.
    std::string listing(const std::string& pattern, uint16_t attr, bool dropReadOnly) {
        pc::FindData f{};
        std::ostringstream out;
        uint16_t e = pc::dosFindFirst(pattern.c_str(), attr, &f);
        for (; e == 0; e = pc::dosFindNext(&f))
            // A directory's size is the host file system's own on the folder: left out.
            out << f.name << ' ' << (f.attrib & pc::kAttrDirectory ? 0 : f.size) << ' '
                << int(dropReadOnly ? f.attrib & ~pc::kAttrReadOnly : f.attrib) << '\n';
        out << "end " << e;
        return out.str();
    }
    fs::path dir;
    std::map<std::string, std::string> files;
};

struct Search {
    const char* pattern;
    uint16_t attr;
};
const Search kSearches[] = {
    {"D:\\*.*", 0},           {"D:\\*.*", pc::kAttrDirectory}, {"D:\\*.*", pc::kAttrHidden | pc::kAttrDirectory},
    {"D:*.AVI", 0},           {"D:/*.avi", 0},                 {"D:\\?????.AVI", 0},
    {"D:\\M*.*", 0},          {"D:\\*.B?N", 0},                {"D:\\SUB\\*.*", 0},
    {"d:/sub/*.txt", 0},      {"D:\\movies of ours\\*.*", 0},   {"D:\\*.XYZ", 0},
    {"D:\\NOSUCH\\*.*", 0},   {"D:\\CLIP.AVI\\*.*", 0},         {"D:\\BIG.BIN", 0},
};

// Every search lists on the image what it lists on the folder: the same names (as the folder
// spells them, long names that do not fit 8.3 left out), sizes, attributes and errors; and the
// image's entries are read-only.
TEST_F(CdImage, FindFirstAndNextListAsOnTheFolder) {
    std::map<std::string, std::string> onFolder;
    boot((dir / "cd").string());
    for (const Search& s : kSearches) onFolder[std::string(s.pattern) + "/" + std::to_string(s.attr)] = listing(s.pattern, s.attr, false);
    EXPECT_EQ(onFolder["D:\\*.*/0"], "BIG.BIN 300000 32\nEMPTY.DAT 0 32\nMOVIE.AVI 70000 32\nclip.avi 3000 32\nend 18");
    for (const Kind& k : kKinds) {
        boot(image(k));
        for (const Search& s : kSearches) {
            std::string key = std::string(s.pattern) + "/" + std::to_string(s.attr);
            EXPECT_EQ(listing(s.pattern, s.attr, true), onFolder[key]) << k.name << ": " << key;
        }
        pc::FindData f{};
        ASSERT_EQ(pc::dosFindFirst("D:\\MOVIE.AVI", 0, &f), 0) << k.name;
        EXPECT_EQ(f.attrib, pc::kAttrReadOnly | pc::kAttrArchive) << k.name;
        EXPECT_NE(f.wr_date, 0) << k.name;
    }
}

// Without Rock Ridge or Joliet names D: shows the image's own names, in capitals and without
// their versions.
TEST_F(CdImage, PlainIsoNamesAreShownWithoutTheirVersions) {
    boot(image({"plain", "off", "off"}));
    EXPECT_EQ(listing("D:\\*.*", pc::kAttrDirectory, true),
              "BIG.BIN 300000 32\nCLIP.AVI 3000 32\nEMPTY.DAT 0 32\nMOVIE.AVI 70000 32\nSUB 0 16\nend 18");
    std::FILE* f = pc::dosFopen("D:\\sub\\notes.txt", "rb");
    ASSERT_NE(f, nullptr);
    std::string got(10, '\0');
    EXPECT_EQ(std::fread(&got[0], 1, 10, f), 10u);
    EXPECT_EQ(got, files["sub/notes.txt"]);
    std::fclose(f);
}

// Every file opens by the same name on the image as on the folder (long and lower-case names
// too, in any case) and reads, seeks and ends as the folder's file does.
TEST_F(CdImage, FilesOpenReadAndSeekAsOnTheFolder) {
    const struct {
        const char* dosName;
        const char* file;   // in the folder
    } names[] = {{"D:\\MOVIE.AVI", "MOVIE.AVI"},
                 {"D:\\CLIP.AVI", "clip.avi"},
                 {"D:/clip.avi", "clip.avi"},
                 {"D:\\a long movie name.avi", "A Long Movie Name.avi"},
                 {"D:\\BIG.BIN", "BIG.BIN"},
                 {"D:\\EMPTY.DAT", "EMPTY.DAT"},
                 {"D:\\SUB\\INNER.BIN", "sub/INNER.BIN"},
                 {"D:\\sub\\..\\Sub\\notes.TXT", "sub/notes.txt"},
                 {"D:\\MOVIES OF OURS\\night sky.AVI", "Movies Of Ours/Night Sky.avi"},
                 {"D:\\.hidden", ".hidden"}};
    std::vector<std::pair<std::string, std::string>> drives{{"folder", (dir / "cd").string()}};
    for (const Kind& k : kKinds) drives.push_back({k.name, image(k)});
    for (auto& [kind, cdrom] : drives) {
        const char* kindName = kind.c_str();
        boot(cdrom);
        for (auto& n : names) {
            const char* name = n.dosName;
            std::FILE* f = pc::dosFopen(name, "rb");
            ASSERT_NE(f, nullptr) << kindName << ": " << name;
            const std::string& want = files[n.file];
            std::string got;
            for (int c; (c = std::fgetc(f)) != EOF;) got += char(c);
            EXPECT_EQ(got.size(), want.size()) << kindName << ": " << name;
            EXPECT_TRUE(got == want) << kindName << ": " << name;
            std::fclose(f);
        }
        // Seeks: across sector boundaries, to the end and past it.
        std::FILE* f = pc::dosFopen("D:\\BIG.BIN", "rb");
        ASSERT_NE(f, nullptr);
        const std::string& big = files["BIG.BIN"];
        for (long at : {2040L, 0L, 65530L, 299990L, 131072L, 1L}) {
            ASSERT_EQ(std::fseek(f, at, SEEK_SET), 0);
            std::string got(5000, '\0');
            size_t n = std::fread(&got[0], 1, got.size(), f);
            got.resize(n);
            EXPECT_EQ(n, std::min<size_t>(5000, big.size() - size_t(at))) << kindName << " at " << at;
            EXPECT_TRUE(got == big.substr(size_t(at), n)) << kindName << " at " << at;
        }
        ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
        EXPECT_EQ(std::ftell(f), long(big.size()));
        ASSERT_EQ(std::fseek(f, 1000, SEEK_END), 0);
        char c;
        EXPECT_EQ(std::fread(&c, 1, 1, f), 0u);
        EXPECT_TRUE(std::feof(f));
        ASSERT_EQ(std::fseek(f, -3, SEEK_END), 0);
        EXPECT_EQ(std::fgetc(f), uint8_t(big[big.size() - 3]));
        std::fclose(f);
    }
}

// The image is read-only: nothing opens for writing, nothing is deleted or changed; names it
// does not hold are not found; directories do not open as files.
TEST_F(CdImage, TheImageIsReadOnly) {
    boot(image(kKinds[0]));
    for (const char* mode : {"wb", "r+b", "ab"}) {
        errno = 0;
        EXPECT_EQ(pc::dosFopen("D:\\MOVIE.AVI", mode), nullptr) << mode;
        EXPECT_EQ(errno, EROFS) << mode;
    }
    EXPECT_EQ(pc::dosFopen("D:\\NEW.AVI", "wb"), nullptr);
    EXPECT_EQ(pc::dosFopen("D:\\NOSUCH.AVI", "rb"), nullptr);
    EXPECT_EQ(pc::dosFopen("D:\\SUB", "rb"), nullptr);
    EXPECT_EQ(pc::dosFopen("D:\\SUB\\INNER.BIN\\X", "rb"), nullptr);
    uint16_t attr = 0;
    ASSERT_EQ(pc::dosGetFileAttr("D:\\clip.AVI", &attr), 0);
    EXPECT_EQ(attr, pc::kAttrReadOnly | pc::kAttrArchive);
    ASSERT_EQ(pc::dosGetFileAttr("D:\\Sub", &attr), 0);
    EXPECT_EQ(attr, pc::kAttrReadOnly | pc::kAttrDirectory);
    ASSERT_EQ(pc::dosGetFileAttr("D:\\", &attr), 0);
    EXPECT_TRUE(attr & pc::kAttrDirectory);
    EXPECT_EQ(pc::dosGetFileAttr("D:\\NOSUCH", &attr), pc::kErrFileNotFound);
    EXPECT_EQ(pc::dosDelete("D:\\MOVIE.AVI"), pc::kErrAccessDenied);
    EXPECT_EQ(pc::dosDelete("D:\\NOSUCH"), pc::kErrFileNotFound);
    EXPECT_EQ(pc::dosSetFileAttr("D:\\MOVIE.AVI", 0), pc::kErrAccessDenied);
    // The CD-ROM extensions report drive D:.
    pc::Regs r;
    r.ax = 0x150B;
    r.cx = 3;
    pc::int86(0x2F, r);
    EXPECT_EQ(r.bx, 0xADAD);
    EXPECT_NE(r.ax, 0);
    // Paths off the drive are the host's, as before.
    std::ofstream(dir / "local.txt") << "c";
    std::FILE* f = pc::dosFopen(("C:" + (dir / "local.txt").string()).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'c');
    std::fclose(f);
}

// At a drive speed the image's reads take the virtual time the folder's do: each read its
// transfer, and the head's move when it does not follow the last one.
TEST_F(CdImage, ReadsTakeTheDrivesTimeAsFromTheFolder) {
    auto times = [&](const std::string& cdrom) {
        boot(cdrom, "cdrom.speed=2");
        std::vector<uint64_t> took;
        std::FILE* f = pc::dosFopen("D:\\BIG.BIN", "rb");
        std::FILE* g = pc::dosFopen("D:\\MOVIE.AVI", "rb");
        EXPECT_TRUE(f && g);
        if (!f || !g) return took;
        std::string buf(40000, '\0');
        const struct {
            std::FILE* file;
            long at;
            size_t n;
        } reads[] = {{f, 0, 100}, {f, 100, 40000}, {f, 40100, 1}, {f, 200000, 32768}, {g, 0, 4096}, {f, 232768, 10}, {g, 4096, 2}};
        for (auto& r : reads) {
            std::fseek(r.file, r.at, SEEK_SET);
            uint64_t before = pc::machine().sched.now();
            EXPECT_EQ(std::fread(&buf[0], 1, r.n, r.file), r.n);
            took.push_back(pc::machine().sched.now() - before);
        }
        std::fclose(f);
        std::fclose(g);
        return took;
    };
    std::vector<uint64_t> folder = times((dir / "cd").string());
    ASSERT_EQ(folder.size(), 7u);
    // 40 000 bytes after the first 100: sectors 1 to 19, the first already in the drive's buffer.
    EXPECT_NEAR(double(folder[1]), 19 * 1e9 / (2 * 75), 1);
    EXPECT_GT(folder[3], pc::cdromSeekNs(2));
    for (const Kind& k : kKinds) EXPECT_EQ(times(image(k)), folder) << k.name;
}

// A damaged image stops the boot with a message naming the image and what is wrong with it.
TEST_F(CdImage, DamagedImagesAreRefusedWithAMessage) {
    const std::string good = image(kKinds[1]);   // Rock Ridge alone: one tree to damage
    const Bytes img = readAll(good);
    const uint32_t root = rootLsn(img);
    const size_t clip = recordOf(img, root, "CLIP.AVI;1"), sub = recordOf(img, root, "SUB");
    ASSERT_NE(clip, std::string::npos);
    ASSERT_NE(sub, std::string::npos);
    // The Rock Ridge name entry of clip.avi's record.
    size_t nm = clip + 33 + img[clip + 32] + (img[clip + 32] % 2 == 0);
    while (nm + 4 <= clip + img[clip] && !(img[nm] == 'N' && img[nm + 1] == 'M')) nm += img[nm + 2] ? img[nm + 2] : 1;
    ASSERT_LT(nm + 4, clip + img[clip]) << "no NM entry";
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* message;
    } cases[] = {
        {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }, "lies past the end of the image"},
        {"cut before the root directory", [&](Bytes& b) { b.resize(size_t(root) * 2048); }, "the root directory lies past the end"},
        {"cut inside the volume descriptors", [](Bytes& b) { b.resize(16 * 2048 + 100); }, "the root directory can not be read"},
        {"cut before the volume descriptors", [](Bytes& b) { b.resize(16 * 2048); }, "not an ISO 9660 image"},
        {"empty", [](Bytes& b) { b.clear(); }, "not an ISO 9660 image"},
        {"a file's extent far past the end", [&](Bytes& b) { put733(b, clip + 2, 0x00FFFFFF); }, "\"clip.avi\" lies past the end"},
        {"a file's size far past the end", [&](Bytes& b) { put733(b, clip + 10, 0xFFFFFF00); }, "\"clip.avi\" lies past the end"},
        {"a directory's size far past the end", [&](Bytes& b) { put733(b, sub + 10, 0x7FFFF800); }, "\"sub\" lies past the end"},
        {"a directory that is the root again", [&](Bytes& b) { put733(b, sub + 2, root); }, "\"sub\" repeats a directory"},
        {"a name running past its record", [&](Bytes& b) { b[clip + 32] = 200; }, "the root directory has a broken directory record"},
        {"a record shorter than its fields", [&](Bytes& b) { b[clip] = 20; }, "the root directory has a broken directory record"},
        {"a name entry running past its record", [&](Bytes& b) { b[nm + 2] = 250; }, "the root directory has a broken system use entry"},
        {"a name entry shorter than its fields", [&](Bytes& b) { b[nm + 2] = 3; }, "the root directory has a broken system use entry"},
        {"the root's extent past the end", [&](Bytes& b) { put733(b, 16 * 2048 + 156 + 2, 0x00FFFFFF); }, "the root directory lies past"},
    };
    for (auto& c : cases) {
        Bytes bad = img;
        c.damage(bad);
        fs::path path = dir / "bad.iso";
        writeAll(path, bad);
        pc::powerOff();
        std::string error;
        auto options = pc::Options::parse("clock=fast cdrom=" + path.string(), error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(pc::boot(std::move(*options), error), nullptr) << c.what;
        EXPECT_NE(error.find("cdrom: " + path.string() + ": "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Bits flipped anywhere in the directories and volume descriptors: each image is refused with
// a message or opens, and then every name it shows lists and reads to its end (under the
// sanitizers, any wild read ends the test).
TEST_F(CdImage, FlippedBitsInTheDirectoriesNeverCrash) {
    const Bytes img = readAll(image(kKinds[0]));
    const uint32_t root = rootLsn(img);
    std::mt19937 rng(7);
    int refused = 0, opened = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes bad = img;
        for (int k = 0; k < 1 + round % 8; ++k) {
            // Half in the volume descriptors, half in the directories that follow them.
            size_t lo = round % 2 ? 16 * 2048 : size_t(root) * 2048, span = round % 2 ? 3 * 2048 : 4 * 2048;
            size_t at = lo + rng() % span;
            if (at < bad.size()) bad[at] ^= uint8_t(1u << (rng() % 8));
        }
        fs::path path = dir / "flipped.iso";
        writeAll(path, bad);
        std::string error;
        std::unique_ptr<pc::IsoImage> im = pc::IsoImage::open(path.string(), error);
        if (!im) {
            ++refused;
            EXPECT_EQ(error.rfind("cdrom: " + path.string() + ": ", 0), 0u) << error;
            continue;
        }
        ++opened;
        std::vector<int> dirs{0};
        while (!dirs.empty()) {
            int d = dirs.back();
            dirs.pop_back();
            for (const pc::IsoImage::Entry& e : im->listing(d)) {
                if (e.dir >= 0) {
                    dirs.push_back(e.dir);
                    continue;
                }
                std::vector<char> buf(std::min<uint32_t>(e.size, 1u << 20) + 1);
                EXPECT_LE(im->read(e, 0, buf.data(), buf.size()), long(e.size));
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

} // namespace
