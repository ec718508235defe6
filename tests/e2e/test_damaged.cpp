// The real player on damaged movies (in the sanitizer build too, where any read or write
// outside a buffer ends the program with a report): each is refused with its message and
// status 1, or played to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/decomp/avclips.h"
#include "tests/e2e/e2e.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kVcr = std::string(VCR_BINARY_DIR) + "/vcr/vcr";

size_t find(const Bytes& b, const char* tag, size_t from = 0) {
    for (size_t o = from; o + 4 <= b.size(); ++o)
        if (!std::memcmp(&b[o], tag, 4)) return o;
    return std::string::npos;
}
void put(Bytes& b, size_t o, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[o + size_t(i)] = uint8_t(v >> (8 * i));
}
void writeBytes(const std::string& path, const Bytes& b) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

e2e::Result play(const std::string& dir, const std::string& movie, const std::string& keys) {
    e2e::writeFile(dir + "/keys", keys);
    std::string opts = "clock=fast display=none audio=wav:" + dir + "/out.wav keys=" + dir + "/keys";
    return e2e::sh("cd " + dir + " && PC_OPTIONS='" + opts + "' timeout 120 " + kVcr + " '" + movie + "'");
}

bool sanitizerSpoke(const std::string& out) {
    return out.find("Sanitizer") != std::string::npos || out.find("runtime error") != std::string::npos;
}

TEST(DamagedMovies, RefusedWithTheirMessageAndStatusOne) {
    std::string dir = e2e::freshDir("damaged-refused");
    std::string base = dir + "/base.avi";
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=15:duration=1 -f lavfi -i "
                                "sine=sample_rate=11025:duration=1 -c:v rawvideo -pix_fmt pal8 -c:a pcm_u8 -ac 1 " + base));
    Bytes f = e2e::readBytes(base);
    const struct {
        const char* name;
        size_t field;   // offset in the file
        uint32_t value;
        int bytes;
        const char* message;
    } cases[] = {
        {"bits0108.avi", find(f, "strf") + 8 + 14, 0x0108, 2, "Can not play AVI files containing 264-bit bitmaps.\n"},
        {"bits4.avi", find(f, "strf") + 8 + 14, 4, 2, "Can not play AVI files containing 4-bit bitmaps.\n"},
        {"wrap.avi", find(f, "strh") + 4, 0xFFFFFFF8u, 4, ""},
        {"strf4g.avi", find(f, "strf") + 4, 0xFFFFFFF0u, 4, ""},
    };
    for (auto& c : cases) {
        Bytes d = f;
        put(d, c.field, c.value, c.bytes);
        writeBytes(dir + "/" + c.name, d);
        e2e::Result r = play(dir, dir + "/" + c.name, "1 Esc\n");
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("ERROR: Unable to open movie [" + dir + "/" + c.name + "].\n"), std::string::npos)
            << c.name << "\n" << r.out;
        EXPECT_FALSE(sanitizerSpoke(r.out)) << c.name << "\n" << r.out;
    }
}

// A whole movie whose frames are damaged (bytes of every frame changed, some frames cut short
// in the index) plays to its end, with all of its sound.
TEST(DamagedMovies, DamagedFramesPlayToTheEndWithAllTheirSound) {
    std::string dir = e2e::freshDir("damaged-frames");
    for (const char* codec : {"msvideo1", "rawvideo -pix_fmt rgb555le"}) {
        std::string movie = dir + "/movie.avi";
        ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=15:duration=2 -f lavfi -i "
                                    "sine=frequency=440:sample_rate=11025:duration=2 -c:v " + std::string(codec) +
                                    " -c:a pcm_u8 -ac 1 " + movie));
        std::string sound = dir + "/sound.u8";
        ASSERT_TRUE(avclips::ffmpeg("-i " + movie + " -f u8 -acodec pcm_u8 " + sound));
        Bytes audio = e2e::readBytes(sound);
        Bytes f = e2e::readBytes(movie);
        int n = 0;
        for (size_t o = find(f, "movi"); (o = find(f, "00dc", o + 4)) != std::string::npos && o + 8 < f.size();) {
            uint32_t size = uint32_t(f[o + 4] | f[o + 5] << 8 | f[o + 6] << 16 | uint32_t(f[o + 7]) << 24);
            if (o > find(f, "idx1")) {   // an index entry: claim far more than the chunk holds
                if (++n % 3 == 0) put(f, o + 12, 0x00F00000, 4);
                continue;
            }
            for (size_t k = o + 8; k < o + 8 + size && k < f.size(); k += 5) f[k] ^= 0xA5;
        }
        writeBytes(movie, f);
        e2e::Result r = play(dir, movie, "6 Esc\n");
        EXPECT_EQ(r.status, 0) << codec << "\n" << r.out;
        EXPECT_FALSE(sanitizerSpoke(r.out)) << codec << "\n" << r.out;
        e2e::Wav wav = e2e::readWav(dir + "/out.wav");
        ASSERT_GE(wav.data.size(), audio.size()) << codec;
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), wav.data.begin())) << codec;
    }
}

// A damaged disc image as the CD-ROM drive: the player does not start; the machine says what is
// wrong with the image and ends with status 2, as for any bad profile value.
TEST(DamagedMovies, ADamagedDiscImageStopsTheMachineWithStatusTwo) {
    std::string dir = e2e::freshDir("damaged-disc");
    ASSERT_EQ(e2e::sh("mkdir " + dir + "/cd").status, 0);
    ASSERT_TRUE(avclips::ffmpeg("-f lavfi -i testsrc=size=80x60:rate=5:duration=1 -c:v msvideo1 " + dir + "/cd/MOVIE.AVI"));
    e2e::Result made = e2e::sh("xorriso -no_rc -report_about SORRY -outdev " + dir + "/good.iso -joliet off -map " + dir +
                               "/cd / -commit");
    ASSERT_EQ(made.status, 0) << made.out;
    const Bytes good = e2e::readBytes(dir + "/good.iso");
    ASSERT_GT(good.size(), 20u * 2048);
    ASSERT_NE(find(good, "RIFF"), std::string::npos);
    const uint32_t root = uint32_t(good[16 * 2048 + 158]) | uint32_t(good[16 * 2048 + 159]) << 8 |
                          uint32_t(good[16 * 2048 + 160]) << 16 | uint32_t(good[16 * 2048 + 161]) << 24;
    const struct {
        const char* what;
        size_t keep;        // bytes kept of the image
        size_t flipAt;      // a byte whose bits are all flipped (0: none)
        const char* says;
    } cases[] = {
        {"cut inside the movie", find(good, "RIFF") + 1000, 0, "\"MOVIE.AVI\" lies past the end of the image"},
        {"cut inside its directories", size_t(root) * 2048 + 100, 0, "the root directory lies past the end"},
        {"no volume descriptors", 8 * 2048, 0, "not an ISO 9660 image"},
        // The root directory record in the volume descriptor: its extent's highest byte.
        {"root extent flipped", good.size(), 16 * 2048 + 156 + 5, "the root directory"},
    };
    for (auto& c : cases) {
        Bytes bad(good.begin(), good.begin() + long(c.keep));
        if (c.flipAt) bad[c.flipAt] ^= 0xFF;
        writeBytes(dir + "/bad.iso", bad);
        e2e::writeFile(dir + "/keys", "1 Esc\n");
        e2e::Result r = e2e::sh("cd " + dir + " && PC_OPTIONS='clock=fast display=none audio=none keys=" + dir +
                                "/keys cdrom=" + dir + "/bad.iso' timeout 60 " + kVcr + " 'D:\\MOVIE.AVI'");
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find("pc: cdrom: " + dir + "/bad.iso: "), std::string::npos) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.out.find("Zenvale"), std::string::npos) << c.what << ": the player started";
        EXPECT_FALSE(sanitizerSpoke(r.out)) << c.what << ": " << r.out;
    }
}

} // namespace
