// vcap and the capture driver when things go wrong: requests the card cannot meet, damaged
// driver files, disks that fill up and files that may not grow. The real vcap with Kinovex.drv
// on the emulated PC; what is left read back by ffprobe and by our own player.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/e2e.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = VCR_BINARY_DIR;
const std::string kDriver = kBuild + "/driver/Kinovex.drv";

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

// What an AVI file holds by its own index: chunks in 'idx1', and how many of them are empty.
struct Index {
    bool found = false;
    uint32_t chunks = 0, empty = 0;
    uint32_t riffSize = 0;
};
Index readIndex(const std::string& path) {
    Index ix;
    std::vector<uint8_t> b = e2e::readBytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return ix;
    ix.riffSize = u32(b, 4);
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = u32(b, at + 4);
        if (std::memcmp(&b[at], "idx1", 4) == 0) {
            ix.found = true;
            for (size_t e = at + 8; e + 16 <= at + 8 + size && e + 16 <= b.size(); e += 16) {
                ++ix.chunks;
                ix.empty += u32(b, e + 12) == 0;
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return ix;
}

std::string probe(const std::string& file, const std::string& entry) {
    std::string out = e2e::sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" + entry +
                              " -of csv=p=0 '" + file + "'")
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

// Whether our player opens the movie: it plays it until Esc without a complaint.
bool playerOpens(const std::string& dir, const std::string& movie, std::string& out) {
    e2e::writeFile(dir + "/esc.keys", "0.3 Esc\n");
    e2e::Result r = e2e::sh("cd '" + dir + "' && PC_PROFILE= PC_OPTIONS='clock=fast display=none audio=none keys=" + dir +
                            "/esc.keys' timeout 60 " + kBuild + "/vcr/vcr '" + movie + "'");
    out = r.out;
    return r.status == 0 && r.out.find("Unable to open movie") == std::string::npos &&
           r.out.find("ERROR") == std::string::npos;
}

// The numbers of vcap's stream report line.
struct Report {
    bool found = false;
    unsigned delivered = 0, skipped = 0;
    double rate = 0;
};
Report reportOf(const std::string& out, const std::string& name) {
    Report r;
    size_t at = out.find(name + ": ");
    if (at == std::string::npos) return r;
    int w = 0, h = 0;
    unsigned bits = 0;
    r.found = std::sscanf(out.c_str() + at + name.size() + 2,
                          "%u frames delivered, %u skipped, %d x %d at %u bits, %lf frames a second", &r.delivered,
                          &r.skipped, &w, &h, &bits, &r.rate) == 6;
    return r;
}

class VcapFailure : public ::testing::Test {
protected:
    void SetUp() override {
        dir = e2e::freshDir(std::string("fail-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir + "/windows");
    }
    std::string dir;
};

// ---- requests the card or the file cannot meet ----

// A copy of the driver with one bit flipped at a place its headers name.
std::string flipped(const std::string& dir, const std::string& name, const std::function<size_t(const std::vector<uint8_t>&)>& where,
                    int bit) {
    std::vector<uint8_t> b = e2e::readBytes(kDriver);
    size_t at = where(b);
    if (at < b.size()) b[at] ^= uint8_t(1 << bit);
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

Elf64_Ehdr header(const std::vector<uint8_t>& b) {
    Elf64_Ehdr h{};
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}
Elf64_Phdr programHeader(const std::vector<uint8_t>& b, uint32_t type, int nth = 0) {
    Elf64_Ehdr h = header(b);
    for (int i = 0; i < h.e_phnum; ++i) {
        Elf64_Phdr p;
        std::memcpy(&p, &b[h.e_phoff + size_t(i) * sizeof p], sizeof p);
        if (p.p_type == type && nth-- == 0) return p;
    }
    return {};
}
// The file offset of a dynamic entry's value.
size_t dynamicValue(const std::vector<uint8_t>& b, int64_t tag) {
    Elf64_Phdr d = programHeader(b, PT_DYNAMIC);
    for (size_t at = d.p_offset; at + sizeof(Elf64_Dyn) <= d.p_offset + d.p_filesz; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn e;
        std::memcpy(&e, &b[at], sizeof e);
        if (e.d_tag == tag) return at + 8;
    }
    return b.size();
}
// The file offset of an address of the image.
size_t fileOffset(const std::vector<uint8_t>& b, uint64_t addr) {
    for (int i = 0;; ++i) {
        Elf64_Phdr p = programHeader(b, PT_LOAD, i);
        if (p.p_type != PT_LOAD) return b.size();
        if (addr >= p.p_vaddr && addr < p.p_vaddr + p.p_filesz) return size_t(p.p_offset + addr - p.p_vaddr);
    }
}

TEST_F(VcapFailure, RefusedRequestsAreNeverASuccessAndNeverACrash) {
    // A driver cut short, and copies with a bit flipped where the loader looks first.
    std::vector<uint8_t> whole = e2e::readBytes(kDriver);
    ASSERT_GT(whole.size(), 40000u);
    {
        std::ofstream(dir + "/cut.drv", std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), 20000);
    }
    auto u64 = [](const std::vector<uint8_t>& b, size_t at) {
        uint64_t v = 0;
        std::memcpy(&v, &b[at], 8);
        return v;
    };
    std::string phoff = flipped(dir, "phoff.drv", [](auto&) { return offsetof(Elf64_Ehdr, e_phoff) + 2; }, 3);
    std::string segment = flipped(
        dir, "segment.drv",
        [](auto& b) {
            Elf64_Ehdr h = header(b);
            return size_t(h.e_phoff + sizeof(Elf64_Phdr) + offsetof(Elf64_Phdr, p_offset) + 2);   // the second header
        },
        6);
    std::string strtab = flipped(dir, "strtab.drv", [](auto& b) { return dynamicValue(b, DT_STRTAB) + 2; }, 4);
    std::string finiSize = flipped(dir, "finisize.drv", [](auto& b) { return dynamicValue(b, DT_FINI_ARRAYSZ) + 1; }, 0);
    std::string relocation = flipped(
        dir, "reloc.drv", [&](auto& b) { return fileOffset(b, u64(b, dynamicValue(b, DT_RELA))) + 8; }, 2);   // r_info's type
    std::string hash = flipped(
        dir, "hash.drv", [&](auto& b) { return fileOffset(b, u64(b, dynamicValue(b, DT_GNU_HASH))) + 8; }, 1);   // bloom size

    struct Case {
        const char* what;
        std::string args, options, ini;
        int status;
        const char* message;
    } cases[] = {
        {"a rate above the card's", "stream s.avi 1 --rate 1000", "", "", 2, "the card gives at most 29.97 frames a second"},
        {"a stream shorter than a frame", "stream s.avi 0.001", "", "", 1, "no picture arrived in 0.001 s"},
        {"a wrong Interrupt", "stream s.avi 1", "", "[Kinovex.drv]\nInterrupt=11\n", 1, ""},
        {"a truncated driver", "stream s.avi 1 --driver cut.drv", "", "", 1, "cannot load"},
        {"program headers moved", "info --driver " + phoff, "", "", 1, "cannot load"},
        {"a segment moved", "info --driver " + segment, "", "", 1, "cannot load"},
        {"its string table moved", "info --driver " + strtab, "", "", 1, "cannot load"},
        {"its finalisers too many", "info --driver " + finiSize, "", "", 1, "cannot load"},
        {"a relocation of another kind", "info --driver " + relocation, "", "", 1, "cannot load"},
        {"its symbol hash damaged", "info --driver " + hash, "", "", 1, "cannot load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir + "/s.avi");
        e2e::writeFile(dir + "/windows/system.ini", c.ini);
        e2e::Result r = e2e::vcap(dir, c.options, c.args + " 2>&1");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("vcap: "), std::string::npos) << "a message says why: " << r.out;
        EXPECT_FALSE(fs::exists(dir + "/s.avi")) << "no movie of nothing is left";
    }
    // The card's nominal 30 is its own 29.97, said so.
    e2e::Result r = e2e::vcap(dir, "", "stream s.avi 1 --rate 30 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("rate 30 lowered to the card's 29.97 frames a second"), std::string::npos) << r.out;
    EXPECT_EQ(probe(dir + "/s.avi", "r_frame_rate"), "30000/1001");
}

// ---- the stream's report against the movie ----

TEST_F(VcapFailure, TheStreamReportIsWhatTheMovieHolds) {
    struct Case {
        const char* what;
        std::string args;
        bool slow;   // fewer pictures than asked: said on standard error
    } cases[] = {
        {"the asked rate", "stream s.avi 2 --rate 15 --bits 16", false},
        {"an application that holds its buffers", "stream s.avi 3 --rate 15 --buffers 2 --hold 300", true},
        {"a size the card gives more slowly", "stream s.avi 2 --rate 15 --size 320x240 --bits 16", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::Result r = e2e::vcap(dir, "", c.args + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        Report rep = reportOf(r.out, "s.avi");
        ASSERT_TRUE(rep.found) << r.out;
        Index ix = readIndex(dir + "/s.avi");
        ASSERT_TRUE(ix.found);
        EXPECT_EQ(rep.delivered, ix.chunks - ix.empty);
        EXPECT_EQ(rep.skipped, ix.empty);
        EXPECT_EQ(probe(dir + "/s.avi", "nb_read_frames"), std::to_string(rep.delivered)) << "ffprobe's pictures";
        EXPECT_EQ(probe(dir + "/s.avi", "nb_frames"), std::to_string(ix.chunks)) << "the movie's frames";
        EXPECT_NEAR(rep.rate, 15.0 * rep.delivered / ix.chunks, 0.001) << "pictures over the movie's length";
        EXPECT_EQ(r.out.find("pictures a second of the") != std::string::npos, c.slow) << r.out;
        if (c.slow) EXPECT_GT(rep.skipped, 0u);
        else EXPECT_LE(rep.skipped, 1u);
    }
}

// ---- writes that fail ----

// Where a size limit cuts the movie: in its headers, amid its frames, amid its index. vcap says
// so with status 1; what is left is a movie (or nothing, when not even its headers fitted).
TEST_F(VcapFailure, AWriteThatFailsEndsTheMovieWithWhatFitted) {
    // The movie in full first: 15 frames of 38 400 bytes behind the headers.
    e2e::Result whole = e2e::vcap(dir, "", "stream whole.avi 1 --rate 15 --bits 16 2>&1");
    ASSERT_EQ(whole.status, 0) << whole.out;
    std::vector<uint8_t> b = e2e::readBytes(dir + "/whole.avi");
    size_t movi = 0;
    for (size_t i = 0; i + 4 <= b.size() && !movi; ++i)
        if (std::memcmp(&b[i], "movi", 4) == 0) movi = i + 4;
    ASSERT_GT(movi, 0u);
    Index full = readIndex(dir + "/whole.avi");
    ASSERT_EQ(full.chunks, 15u);
    const size_t chunk = 8 + 38400;

    struct Case {
        const char* what;
        size_t limit;
        int frames;   // left in the movie; -1: no file
        bool indexGaveWay;
    } cases[] = {
        {"in the headers", 100, -1, false},
        {"amid the frames", movi + 5 * chunk / 2, 2, false},
        {"amid the index", movi + 15 * chunk + 100, 14, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir + "/s.avi");
        // The limit as a shell sets it; vcap itself keeps the signal from ending it.
        e2e::Result r = e2e::sh("cd '" + dir + "' && PC_PROFILE= PC_OPTIONS='clock=fast display=none audio=none windir=" + dir +
                    "/windows' prlimit --fsize=" + std::to_string(c.limit) + " " + kBuild +
                    "/vcap/vcap stream s.avi 1 --rate 15 --bits 16 2>&1");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("vcap: cannot write 's.avi': File too large"), std::string::npos) << r.out;
        if (c.frames < 0) {
            EXPECT_NE(r.out.find("nothing was recorded"), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(dir + "/s.avi"));
            continue;
        }
        EXPECT_NE(r.out.find("the movie ends after " + std::to_string(c.frames) + " frames"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("given up to make room for its index") != std::string::npos, c.indexGaveWay) << r.out;
        ASSERT_TRUE(fs::exists(dir + "/s.avi"));
        uintmax_t size = fs::file_size(dir + "/s.avi");
        EXPECT_LE(size, c.limit);
        Index ix = readIndex(dir + "/s.avi");
        EXPECT_TRUE(ix.found);
        EXPECT_EQ(ix.riffSize, size - 8);
        EXPECT_EQ(probe(dir + "/s.avi", "nb_read_frames"), std::to_string(c.frames));
        std::string out;
        EXPECT_TRUE(playerOpens(dir, "s.avi", out)) << out;
    }
    // A full disk: nothing fits, and the device named as the movie stays what it is.
    e2e::Result r = e2e::vcap(dir, "", "stream /dev/full 1 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot write '/dev/full': No space left on device"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// The AVI size limit (4 GiB) stands for any limit: --max-size takes the same road.
TEST_F(VcapFailure, TheMovieStopsCleanlyAtItsSizeLimit) {
    const uint64_t limit = 300000;
    e2e::Result r = e2e::vcap(dir, "", "stream s.avi 5 --rate 15 --bits 16 --max-size " + std::to_string(limit) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("the movie reached the size limit of 300000 bytes and ends after 7 frames"), std::string::npos)
        << r.out;
    uintmax_t size = fs::file_size(dir + "/s.avi");
    EXPECT_LE(size, limit);
    EXPECT_GT(size, limit - 8 - 38400 - 16) << "no room wasted";
    Index ix = readIndex(dir + "/s.avi");
    EXPECT_EQ(ix.riffSize, size - 8);
    EXPECT_EQ(ix.chunks, 7u);
    Report rep = reportOf(r.out, "s.avi");
    EXPECT_EQ(rep.delivered, 7u);
    std::string out;
    EXPECT_TRUE(playerOpens(dir, "s.avi", out)) << out;
    // A limit below the headers is refused before the machine starts.
    r = e2e::vcap(dir, "", "stream s.avi 5 --max-size 10 2>&1");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("bad size limit '10'"), std::string::npos) << r.out;
}

// SYSTEM.INI is written whole under a new name and renamed over the old one: when it cannot be
// written, it stays as it was, byte for byte, and the dialog's OK is not reported a success.
TEST_F(VcapFailure, SystemIniThatCannotBeWrittenStaysAsItWas) {
    std::string ini = "[drivers]\r\nmsvideo=Kinovex.drv\r\n\r\n[386Enh]\r\nEMMExclude=C800-C8FF\r\n";
    for (int i = 0; i < 60; ++i) ini += "; a long SYSTEM.INI, as every installation made one\r\n";
    ini += "\r\n[Kinovex.drv]\r\nHue=20\r\n";
    fs::copy_file(kDriver, dir + "/windows/Kinovex.drv");
    struct Case {
        const char* which;
        const char* script;
    } cases[] = {
        {"format", "pick 202 \"640 x 480\"\npress OK\n"},
        {"source", "drag 310 40\npress OK\n"},
        {"setup", "pick 101 \"260 to 263\"\npress OK\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        e2e::writeFile(dir + "/windows/system.ini", ini);
        e2e::writeFile(dir + "/script.txt", c.script);
        e2e::Result r = e2e::sh("cd '" + dir + "' && PC_PROFILE= PC_OPTIONS='clock=fast display=none audio=none windir=" +
                                dir + "/windows' prlimit --fsize=" + std::to_string(ini.size() - 200) + " " + kBuild +
                                "/vcap/vcap dialog " + c.which + " --script script.txt 2>&1");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("vcap: dialog: the settings were not saved: cannot write"), std::string::npos) << r.out;
        std::vector<uint8_t> after = e2e::readBytes(dir + "/windows/system.ini");
        EXPECT_EQ(std::string(after.begin(), after.end()), ini);
        for (auto& e : fs::directory_iterator(dir + "/windows"))
            EXPECT_TRUE(e.path().filename() == "system.ini" || e.path().filename() == "Kinovex.drv") << e.path();
    }
    // With room, the same OK saves.
    e2e::writeFile(dir + "/windows/system.ini", ini);
    e2e::writeFile(dir + "/script.txt", cases[0].script);
    e2e::Result r = e2e::vcap(dir, "", "dialog format --script script.txt 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> after = e2e::readBytes(dir + "/windows/system.ini");
    std::string text(after.begin(), after.end());
    EXPECT_NE(text.find("SizeGran=8"), std::string::npos) << text;
    EXPECT_EQ(text.find("[drivers]\r\nmsvideo=Kinovex.drv"), 0u) << text;
}

} // namespace
