// DOS services: the memory arena, find-first, attributes, delete, vectors, paths, the CD-ROM check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "pc/machine.h"
#include "pc/pc.h"

namespace fs = std::filesystem;

namespace {

class Dos : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("dos_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        m = &pc::boot("clock=fast cdrom=" + (dir / "cd").string());
        fs::create_directories(dir / "cd");
    }
    void TearDown() override {
        pc::powerOff();
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(dir, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    void touch(const std::string& name, const std::string& content = "x") { std::ofstream(dir / name) << content; }
    std::string at(const std::string& name) { return (dir / name).string(); }
    fs::path dir;
    pc::Machine* m = nullptr;
};

TEST_F(Dos, AllocateFreeAndReuseFirstFit) {
    uint16_t a, b, c, largest = 0;
    ASSERT_EQ(pc::dosAllocMem(0x100, &a), 0);
    ASSERT_EQ(pc::dosAllocMem(0x200, &b), 0);
    ASSERT_EQ(pc::dosAllocMem(0x100, &c), 0);
    EXPECT_EQ(b, a + 0x101);   // each block follows the previous one's header
    EXPECT_EQ(c, b + 0x201);
    // Plain RAM: what the program writes there stays.
    pc::poke32(pc::FarPtr(b, 0x1FF0), 0xDEADBEEF);
    EXPECT_EQ(pc::peek32(pc::FarPtr(b, 0x1FF0)), 0xDEADBEEFu);

    // Fragmentation: free the middle block; a larger request cannot use the hole ...
    ASSERT_EQ(pc::dosFreeMem(b), 0);
    uint16_t d;
    ASSERT_EQ(pc::dosAllocMem(0x300, &d), 0);
    EXPECT_GT(d, c);
    // ... a fitting one reuses it first.
    uint16_t e;
    ASSERT_EQ(pc::dosAllocMem(0x80, &e), 0);
    EXPECT_EQ(e, b);
    // Freed neighbours join again.
    ASSERT_EQ(pc::dosFreeMem(e), 0);
    ASSERT_EQ(pc::dosFreeMem(a), 0);
    uint16_t f;
    ASSERT_EQ(pc::dosAllocMem(0x301, &f), 0);
    EXPECT_EQ(f, a);
    (void)largest;
}

TEST_F(Dos, OutOfMemoryReportsTheLargestBlock) {
    uint16_t seg, largest = 0;
    EXPECT_EQ(pc::dosAllocMem(0xFFFF, &seg, &largest), pc::kErrNoMemory);
    EXPECT_EQ(largest, pc::kArenaEnd - pc::kArenaStart - 1);
    uint16_t a;
    ASSERT_EQ(pc::dosAllocMem(largest - 0x1000, &a), 0);
    EXPECT_EQ(pc::dosAllocMem(0x2000, &seg, &largest), pc::kErrNoMemory);
    EXPECT_EQ(largest, 0x1000 - 1);
    // The registers as a program sees them: carry set, AX = 8, BX = the largest block.
    pc::Regs r;
    r.ax = 0x4800;
    r.bx = 0x2000;
    pc::int86(0x21, r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 8);
    EXPECT_EQ(r.bx, 0x0FFF);
}

TEST_F(Dos, FreeingSomethingThatIsNoBlockFails) {
    uint16_t a;
    ASSERT_EQ(pc::dosAllocMem(0x10, &a), 0);
    EXPECT_EQ(pc::dosFreeMem(uint16_t(a + 1)), pc::kErrBadBlock);
    EXPECT_EQ(pc::dosFreeMem(0x0100), pc::kErrBadBlock);
    ASSERT_EQ(pc::dosFreeMem(a), 0);
    EXPECT_EQ(pc::dosFreeMem(a), pc::kErrBadBlock);   // twice
    // A program that overwrites a block header breaks the chain: DOS says so.
    uint16_t b;
    ASSERT_EQ(pc::dosAllocMem(0x10, &b), 0);
    pc::poke8(pc::FarPtr(uint16_t(b - 1), 0), 0x00);
    uint16_t c;
    EXPECT_EQ(pc::dosAllocMem(0x10, &c), pc::kErrArenaTrashed);
}

struct FindCase {
    const char* pattern;
    uint16_t attr;
    std::set<std::string> expected;
};

TEST_F(Dos, FindFirstPatternsAndAttributeMasks) {
    for (auto n : {"ZPHX1.CFG", "zphx22.cfg", "ZPHX.CFG", "ZPHXA.CFGX", "other.cfg", "ZPHX9.TXT", "NOEXT", "longername.cfg"})
        touch(n);
    touch(".hidden.cfg");
    fs::create_directories(dir / "SUBDIR.CFG");
    touch("READONLY.CFG");
    fs::permissions(dir / "READONLY.CFG", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    const FindCase cases[] = {
        {"ZPHX*.CFG", 1, {"ZPHX1.CFG", "zphx22.cfg", "ZPHX.CFG"}},
        {"zphx?.cfg", 1, {"ZPHX1.CFG", "ZPHX.CFG"}},   // '?' also matches nothing at the end
        {"*.CFG", 1, {"ZPHX1.CFG", "zphx22.cfg", "ZPHX.CFG", "other.cfg", "READONLY.CFG"}},
        {"*.CFG", 0x10, {"ZPHX1.CFG", "zphx22.cfg", "ZPHX.CFG", "other.cfg", "READONLY.CFG", "SUBDIR.CFG"}},
        {"*.*", 0, {"ZPHX1.CFG", "zphx22.cfg", "ZPHX.CFG", "other.cfg", "ZPHX9.TXT", "NOEXT", "READONLY.CFG"}},
        {"*", 0, {"NOEXT"}},
        {"Z*.T*", 0, {"ZPHX9.TXT"}},
        {"NOPE*.CFG", 1, {}},
    };
    for (const FindCase& c : cases) {
        std::set<std::string> got;
        pc::FindData f;
        std::string pattern = at(c.pattern);
        for (uint16_t e = pc::dosFindFirst(pattern.c_str(), c.attr, &f); e == 0; e = pc::dosFindNext(&f)) got.insert(f.name);
        EXPECT_EQ(got, c.expected) << c.pattern << " mask " << c.attr;
    }
    pc::FindData f;
    EXPECT_EQ(pc::dosFindFirst(at("NOPE*.CFG").c_str(), 1, &f), pc::kErrNoMoreFiles);
    EXPECT_EQ(pc::dosFindFirst(at("missing/*.CFG").c_str(), 1, &f), pc::kErrPathNotFound);
    ASSERT_EQ(pc::dosFindFirst(at("READONLY.CFG").c_str(), 1, &f), 0);
    EXPECT_EQ(f.attrib & pc::kAttrReadOnly, pc::kAttrReadOnly);
    EXPECT_EQ(f.size, 1u);
}

// A program that searches over and over (and never finishes its searches, as DOS programs
// need not): the newest searches go on, the long-abandoned ones end, and the machine keeps
// only a bounded number of listings.
TEST_F(Dos, ManySearchesKeepTheNewestGoing) {
    touch("A1.CFG");
    touch("A2.CFG");
    pc::FindData first, last;
    ASSERT_EQ(pc::dosFindFirst(at("A*.CFG").c_str(), 0, &first), 0);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(pc::dosFindFirst(at("A*.CFG").c_str(), 0, &last), 0);
    EXPECT_EQ(std::string(last.name), "A1.CFG");
    ASSERT_EQ(pc::dosFindNext(&last), 0);
    EXPECT_EQ(std::string(last.name), "A2.CFG");
    EXPECT_EQ(pc::dosFindNext(&last), pc::kErrNoMoreFiles);
    EXPECT_EQ(pc::dosFindNext(&first), pc::kErrNoMoreFiles);   // given up long ago
}

TEST_F(Dos, AttributesSetAndReadBackAndDelete) {
    touch("FILE.DAT");
    uint16_t attr = 0xFFFF;
    ASSERT_EQ(pc::dosGetFileAttr(at("FILE.DAT").c_str(), &attr), 0);
    EXPECT_EQ(attr, pc::kAttrArchive);
    ASSERT_EQ(pc::dosSetFileAttr(at("FILE.DAT").c_str(), pc::kAttrReadOnly), 0);
    ASSERT_EQ(pc::dosGetFileAttr(at("file.dat").c_str(), &attr), 0);   // case-insensitive
    EXPECT_EQ(attr & pc::kAttrReadOnly, pc::kAttrReadOnly);
    EXPECT_EQ(pc::dosDelete(at("FILE.DAT").c_str()), pc::kErrAccessDenied);   // read-only stays
    ASSERT_EQ(pc::dosSetFileAttr(at("FILE.DAT").c_str(), 0), 0);
    ASSERT_EQ(pc::dosDelete(at("FILE.DAT").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "FILE.DAT"));
    EXPECT_EQ(pc::dosGetFileAttr(at("FILE.DAT").c_str(), &attr), pc::kErrFileNotFound);
    EXPECT_EQ(pc::dosDelete(at("FILE.DAT").c_str()), pc::kErrFileNotFound);
    EXPECT_EQ(pc::dosSetFileAttr(at("FILE.DAT").c_str(), 0), pc::kErrFileNotFound);
}

TEST_F(Dos, AttributeServiceThroughRegistersReadsThePathFromMemory) {
    touch("REG.DAT");
    uint16_t seg;
    ASSERT_EQ(pc::dosAllocMem(0x20, &seg), 0);
    std::string path = at("reg.dat");
    pc::writeFar(pc::FarPtr(seg, 0), path.c_str(), path.size() + 1);
    pc::Regs r;
    r.ax = 0x4300;
    r.ds = seg;
    r.dx = 0;
    pc::int86(0x21, r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.cx, pc::kAttrArchive);
    std::string missing = at("none.dat");
    pc::writeFar(pc::FarPtr(seg, 0), missing.c_str(), missing.size() + 1);
    r.ax = 0x4300;
    pc::int86(0x21, r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, pc::kErrFileNotFound);
}

TEST_F(Dos, VectorServices) {
    pc::Regs r;
    r.ax = 0x2561;
    r.ds = 0x1234;
    r.dx = 0x5678;
    pc::int86(0x21, r);
    r = {};
    r.ax = 0x3561;
    pc::int86(0x21, r);
    EXPECT_EQ(r.es, 0x1234);
    EXPECT_EQ(r.bx, 0x5678);
    EXPECT_EQ(pc::peek32(pc::FarPtr(0, 0x61 * 4)), 0x12345678u);
}

TEST_F(Dos, PathsSplitJoinAndFullPath) {
    char drive[pc::kMaxDrive], d[pc::kMaxDir], name[pc::kMaxFname], ext[pc::kMaxExt], out[pc::kMaxPath];
    pc::splitPath("C:\\MOVIES\\CLIP.AVI", drive, d, name, ext);
    EXPECT_STREQ(drive, "C:");
    EXPECT_STREQ(d, "\\MOVIES\\");
    EXPECT_STREQ(name, "CLIP");
    EXPECT_STREQ(ext, ".AVI");
    pc::splitPath("/home/me/vcr", drive, d, name, ext);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(d, "/home/me/");
    EXPECT_STREQ(name, "vcr");
    EXPECT_STREQ(ext, "");
    pc::makePath(out, drive, d, name, ".ini");
    EXPECT_STREQ(out, "/home/me/vcr.ini");
    pc::makePath(out, "C:", "/x", "vcr", "bmp");
    EXPECT_STREQ(out, "C:/x/vcr.bmp");

    touch("cd/MOVIE.AVI");
    ASSERT_TRUE(pc::fullPath(out, at("cd/MOVIE.AVI").c_str(), sizeof out));
    EXPECT_STREQ(out, "D:/MOVIE.AVI");
    ASSERT_TRUE(pc::fullPath(out, at("local.avi").c_str(), sizeof out));
    EXPECT_EQ(std::string(out), "C:" + at("local.avi"));
    char tiny[4];
    EXPECT_FALSE(pc::fullPath(tiny, at("local.avi").c_str(), sizeof tiny));

    // A DOS path on either drive opens the host file, names matched case-insensitively.
    std::FILE* f = pc::dosFopen("D:\\movie.avi", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'x');
    std::fclose(f);
    touch("Local.Dat", "y");
    f = pc::dosFopen(("C:" + at("LOCAL.DAT")).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'y');
    std::fclose(f);
}

TEST_F(Dos, CdromDriveCheck) {
    for (uint16_t drive = 0; drive < 6; ++drive) {
        pc::Regs r;
        r.ax = 0x150B;
        r.cx = drive;
        pc::int86(0x2F, r);
        EXPECT_EQ(r.bx, 0xADAD);
        EXPECT_EQ(r.ax != 0, drive == 3) << "drive " << drive;
    }
    pc::boot("clock=fast");   // no CD-ROM directory: the extensions are absent
    pc::Regs r;
    r.ax = 0x150B;
    r.cx = 3;
    pc::int86(0x2F, r);
    EXPECT_EQ(r.bx, 0);
}

} // namespace

// The drive's speed: the drive reads whole sectors of 2048 bytes, 75 N a second; what its
// buffer holds (the last 32 sectors of its run of reads) costs nothing, a short forward gap is
// read through, anything else is a seek first.
class CdromSpeed : public ::testing::Test {
protected:
    void TearDown() override {
        pc::powerOff();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Boots with the drive at speed (and cd holding DATA.BIN and OTHER.BIN, 1 300 000 bytes each,
    // and a copy on C:).
    void boot(const std::string& speed) {
        dir = fs::path(::testing::TempDir()) / ("cdspeed_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "cd");
        std::string bytes(1300000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
        std::ofstream(dir / "cd" / "DATA.BIN", std::ios::binary) << bytes;
        std::ofstream(dir / "cd" / "OTHER.BIN", std::ios::binary) << bytes;
        std::ofstream(dir / "HARD.BIN", std::ios::binary) << bytes;
        content = bytes;
        pc::boot("clock=fast cdrom=" + (dir / "cd").string() + (speed.empty() ? "" : " cdrom.speed=" + speed));
    }
    // The virtual nanoseconds one fread of n bytes at offset took, checking what it read.
    uint64_t timedRead(std::FILE* f, long offset, size_t n) {
        std::fseek(f, offset, SEEK_SET);
        std::string got(n, '\0');
        uint64_t before = pc::machine().sched.now();
        EXPECT_EQ(std::fread(&got[0], 1, n, f), n);
        uint64_t took = pc::machine().sched.now() - before;
        EXPECT_EQ(got, content.substr(size_t(offset), n)) << "at " << offset;
        return took;
    }
    // The virtual nanoseconds an open took.
    std::FILE* timedOpen(const char* path, uint64_t& took) {
        uint64_t before = pc::machine().sched.now();
        std::FILE* f = pc::dosFopen(path, "rb");
        took = pc::machine().sched.now() - before;
        return f;
    }
    fs::path dir;
    std::string content;
};

TEST_F(CdromSpeed, ReadsCostTheSectorsNotInTheBufferAndASeekUnlessTheyLieJustAhead) {
    const struct {
        unsigned speed;
        double seekMs;      // 100 ms + 300 ms / speed
        long readThrough;   // the sectors that pass in a seek's time
    } drives[] = {{1, 400, 30}, {2, 250, 37}, {4, 175, 52}, {8, 137.5, 82}};
    constexpr long S = 2048;
    for (auto& d : drives) {
        boot(std::to_string(d.speed));
        const double sectorMs = 1000.0 / (75 * d.speed);
        uint64_t opened = 0;
        // The look-up reads the directory's sector: a seek, the drive having read nothing yet.
        std::FILE* f = timedOpen("D:\\data.bin", opened);
        ASSERT_NE(f, nullptr);
        // (the open is an interrupt point too: 1 us with the fast clock)
        EXPECT_NEAR(opened / 1e6, d.seekMs + sectorMs, 2e-3) << d.speed << "x: open";
        // A second file of the same directory: its sector is still in the buffer.
        std::FILE* g = timedOpen("D:\\OTHER.BIN", opened);
        ASSERT_NE(g, nullptr);
        EXPECT_LE(opened, 1000u) << d.speed << "x: second open";
        const long gap = d.readThrough;
        const struct {
            long at, n;
            double seeks, sectors;
            const char* what;
        } steps[] = {
            {0, 1, 1, 1, "the file's first byte: away from the directory"},
            {1, 2047, 0, 0, "the rest of the sector: in the buffer"},
            {100, 10, 0, 0, "behind, in the same sector"},
            {S, 3 * S, 0, 3, "the next three sectors"},
            {S + 5, 10, 0, 0, "back in the first of them: in the buffer"},
            {4 * S - 100, 300, 0, 1, "from the buffer into the next sector"},
            {(5 + gap) * S, 10, 0, double(gap + 1), "a gap the drive reads through"},
            {(6 + 2 * gap + 1) * S, 10, 1, 1, "a gap one sector longer: a seek"},
            {S, 1, 1, 1, "behind the buffer: a seek"},
            {400000, 32768, 1, 17, "32 KiB across 17 sectors"},
            {400000 + 32768, 32768, 0, 16, "the next 32 KiB, from the sector still in the buffer on"},
            {196 * S + 5, 10, 0, 0, "the oldest of the last 32 sectors read in this run: in the buffer"},
            {195 * S + 700, 10, 1, 1, "one sector older: out of the 64 KiB buffer"},
        };
        for (auto& s : steps)
            EXPECT_NEAR(timedRead(f, s.at, size_t(s.n)) / 1e6, s.seeks * d.seekMs + s.sectors * sectorMs, 1e-5)
                << d.speed << "x: " << s.what;
        // The other file lies elsewhere on the disc, even where this one's read ended.
        EXPECT_NEAR(timedRead(g, 400000 + 65536, 2048) / 1e6, d.seekMs + 2 * sectorMs, 1e-5) << d.speed << "x: other file";
        // Over many reads the time is counted exactly: 75 N sectors take one second.
        std::fseek(f, 0, SEEK_SET);
        uint64_t total = 0;
        for (long k = 0; k < 75 * long(d.speed); ++k) total += timedRead(f, k * S, size_t(S));
        EXPECT_EQ(total, uint64_t(d.seekMs * 1e6) + 1'000'000'000u) << d.speed << "x: one second of sectors";
        // The size and position services see the file as it is.
        std::fseek(f, 0, SEEK_END);
        EXPECT_EQ(std::ftell(f), long(content.size()));
        EXPECT_EQ(std::fgetc(f), EOF);
        std::fclose(g);
        std::fclose(f);
        pc::powerOff();
    }
}

TEST_F(CdromSpeed, NoTimePassesWithoutASpeedOrOffTheDrive) {
    for (const char* speed : {"", "0", "1"}) {
        boot(speed);
        std::FILE* hard = pc::dosFopen(("C:" + (dir / "HARD.BIN").string()).c_str(), "rb");
        ASSERT_NE(hard, nullptr);
        EXPECT_EQ(timedRead(hard, 1000, 65536), 0u) << "C: at speed '" << speed << "'";
        std::fclose(hard);
        if (std::string(speed) != "1") {
            std::FILE* cd = pc::dosFopen("D:\\DATA.BIN", "rb");
            ASSERT_NE(cd, nullptr);
            EXPECT_EQ(timedRead(cd, 1000, 65536), 0u) << "D: at speed '" << speed << "'";
            std::fclose(cd);
        }
        pc::powerOff();
    }
}

// Two readers of one stream far apart, as the player's sound runs ahead of its picture: every
// read gives the file's bytes whatever the host's read-ahead holds, on the hard disk and on D:
// with and without a speed, across its pieces' ends and up to the file's end.
TEST_F(CdromSpeed, TwoReadersOfOneStreamReadTheFileAsItIs) {
    for (const char* speed : {"", "4"}) {
        boot(speed);
        for (bool onDrive : {false, true}) {
            SCOPED_TRACE(std::string(onDrive ? "D:" : "C:") + " at speed '" + speed + "'");
            std::FILE* f = onDrive ? pc::dosFopen("D:\\DATA.BIN", "rb")
                                   : pc::dosFopen(("C:" + (dir / "HARD.BIN").string()).c_str(), "rb");
            ASSERT_NE(f, nullptr);
            long picture = 0, sound = 150000;
            uint32_t step = 12345;
            while (sound < long(content.size())) {
                for (long* at : {&sound, &picture}) {
                    step = step * 1103515245u + 12345u;
                    size_t n = 1 + (step >> 8) % 9000;
                    std::string got(n, '\0');
                    ASSERT_EQ(std::fseek(f, *at, SEEK_SET), 0);
                    size_t read = std::fread(&got[0], 1, n, f);
                    size_t expected = std::min(n, content.size() - size_t(*at));
                    ASSERT_EQ(read, expected) << "at " << *at;
                    ASSERT_EQ(got.substr(0, read), content.substr(size_t(*at), read)) << "at " << *at;
                    EXPECT_EQ(std::ftell(f), *at + long(read));
                    *at += long(read);
                }
            }
            // A read across the end: the bytes there, then the end of the file.
            std::string tail(100, '\0');
            ASSERT_EQ(std::fseek(f, long(content.size()) - 10, SEEK_SET), 0);
            EXPECT_EQ(std::fread(&tail[0], 1, tail.size(), f), 10u);
            EXPECT_EQ(tail.substr(0, 10), content.substr(content.size() - 10));
            EXPECT_NE(std::feof(f), 0);
            std::fclose(f);
        }
        pc::powerOff();
    }
}

// A long read lets the interrupts through as they come: the BIOS counts every timer tick of
// the 1.4 s a single-speed drive takes to seek and read 153 600 bytes.
TEST_F(CdromSpeed, TheTimerTicksOnDuringALongRead) {
    boot("1");
    std::FILE* f = pc::dosFopen("D:\\DATA.BIN", "rb");
    ASSERT_NE(f, nullptr);
    const pc::FarPtr ticks(0x40, 0x6C);
    uint32_t before = pc::peek32(ticks);
    uint64_t took = timedRead(f, 0, 153600);
    uint32_t counted = pc::peek32(ticks) - before;
    EXPECT_NEAR(double(took), 1.4e9, 1e4);
    EXPECT_NEAR(double(counted), 1.4 * 1193182.0 / 65536, 1.0);
    std::fclose(f);
}

TEST_F(CdromSpeed, TheProfileTakesSpeedsAndRefusesOthers) {
    for (const char* good : {"0", "1", "2", "8", "52"}) {
        std::string error;
        EXPECT_TRUE(pc::Options::parse(std::string("cdrom.speed=") + good, error)) << good << ": " << error;
    }
    for (const char* bad : {"", "-1", "x", "1.5", "100", "02"}) {
        std::string error;
        EXPECT_FALSE(pc::Options::parse(std::string("cdrom.speed=") + bad, error)) << bad;
        EXPECT_NE(error.find("cdrom.speed"), std::string::npos) << bad << ": " << error;
    }
}
