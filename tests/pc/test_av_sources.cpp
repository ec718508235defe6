// The inputs through FFmpeg against ffmpeg itself: the capture source's pictures at the card's
// frames against ffmpeg's own decoding scaled by its scale filter (bicubic), the frame due at
// each frame time chosen from the timestamps, looped files; the sound input against ffmpeg's
// aresample from the first sample to the silence after the end, at a whole rate and at one that
// is not; and the messages of sources that cannot be opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pc/host/audio.h"
#include "pc/host/videosource.h"
#include "pc/machine.h"

namespace {

int sh(const std::string& command) { return std::system(("set -e; " + command + " </dev/null").c_str()); }

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ffmpeg's own pictures of an input (its ffmpeg arguments), scaled as the source scales.
std::vector<std::vector<uint8_t>> ffmpegPictures(const std::string& input, int frames) {
    std::string raw = ::testing::TempDir() + "/pictures.rgb";
    EXPECT_EQ(sh("ffmpeg -nostdin -v error -y " + input + " -frames:v " + std::to_string(frames) +
                 " -vf scale=640:480:flags=bicubic -f rawvideo -pix_fmt rgb24 '" + raw + "'"),
              0);
    std::vector<uint8_t> all = readBytes(raw);
    std::remove(raw.c_str());
    const size_t size = size_t(pc::VideoFrame::kWidth) * pc::VideoFrame::kHeight * 3;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + size <= all.size(); at += size) out.emplace_back(all.begin() + long(at), all.begin() + long(at + size));
    return out;
}

struct VideoCase {
    const char* name;
    const char* make;     // ffmpeg arguments writing the file (empty: the source is a graph)
    const char* source;   // after "av:"; FILE stands for the file made
    const char* input;    // ffmpeg's input arguments for the same pictures
    int rateNum, rateDen;   // the pictures' rate
    int frames;             // how many there are, or 0 for endless
};

class AvVideo : public ::testing::TestWithParam<VideoCase> {};

// The picture at card frame m is the file's frame floor(m x 1001 / 30000 x rate), modulo its
// length for a looped file; over several loops and after a jump far ahead. At the card's own
// rate each picture is due exactly at its frame.
TEST_P(AvVideo, EachFrameIsTheOneDueAtItsTime) {
    const VideoCase& c = GetParam();
    std::string file = ::testing::TempDir() + "/" + c.name + ".mkv";
    if (*c.make) {
        ASSERT_EQ(sh("ffmpeg -nostdin -v error -y " + std::string(c.make) + " '" + file + "'"), 0);
    }
    auto fill = [&](std::string s) {
        if (size_t at = s.find("FILE"); at != std::string::npos) s.replace(at, 4, file);
        return s;
    };
    const int wanted = c.frames ? c.frames : 100;
    auto pictures = ffmpegPictures(fill(c.input), wanted);
    ASSERT_EQ(int(pictures.size()), wanted);

    std::string error;
    auto source = pc::makeVideoSource("av:" + fill(c.source), error);
    ASSERT_TRUE(source) << error;
    std::vector<uint64_t> frames;
    for (uint64_t m = 0; m < 200; m += 1 + m % 3) frames.push_back(m);   // steps of 1, 2 and 3
    if (c.frames) frames.push_back(1500);
    pc::VideoFrame picture;
    for (uint64_t m : frames) {
        source->render(m, int(m & 1), picture);
        uint64_t k = m * 1001 * uint64_t(c.rateNum) / (30000 * uint64_t(c.rateDen));
        if (c.frames) k %= uint64_t(c.frames);
        if (k >= pictures.size()) break;
        ASSERT_TRUE(picture.rgb == pictures[k]) << "card frame " << m << " is not source frame " << k;
    }
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AvVideo,
    ::testing::Values(
        // A lossless file of 20 pictures at 12 a second, smaller than the card's, in 4:2:0.
        VideoCase{"ffv1", "-f lavfi -i testsrc2=size=320x240:rate=12 -frames:v 20 -c:v ffv1 -pix_fmt yuv420p", "FILE",
                  "-i FILE", 12, 1, 20},
        // The same kind starting 7 s into its timestamps, 25 a second, larger than the card's.
        VideoCase{"offset", "-f lavfi -i testsrc2=size=800x600:rate=25 -frames:v 30 -c:v ffv1 -output_ts_offset 7",
                  "FILE", "-i FILE", 25, 1, 30},
        // 15 pictures at the card's rate, 30000 / 1001, timestamps exact in the container.
        VideoCase{"card", "-f lavfi -i testsrc2=size=640x480:rate=30000/1001 -frames:v 15 -c:v ffv1 -f nut", "FILE", "-i FILE",
                  30000, 1001, 15},
        // A graph, endless, in RGB.
        VideoCase{"graph", "", "lavfi:testsrc2=size=352x288:rate=15", "-f lavfi -i testsrc2=size=352x288:rate=15", 15, 1, 0}),
    [](const ::testing::TestParamInfo<VideoCase>& i) { return std::string(i.param.name); });

// The sound of a file as ffmpeg resamples it ('filter' after the input), 8-bit mono.
std::vector<uint8_t> ffmpegSound(const std::string& file, const std::string& filter) {
    std::string raw = ::testing::TempDir() + "/sound.u8";
    EXPECT_EQ(sh("ffmpeg -nostdin -v error -y -i '" + file + "' -af " + filter + " -ac 1 -f u8 '" + raw + "'"), 0);
    std::vector<uint8_t> s = readBytes(raw);
    std::remove(raw.c_str());
    return s;
}

struct SoundCase {
    const char* name;
    const char* encode;   // ffmpeg output arguments
    pc::SamplePeriod period;
    const char* filter;   // ffmpeg's resampling to the same rate
};

class AvSound : public ::testing::TestWithParam<SoundCase> {};

// Noise that does not repeat, encoded by ffmpeg, taken in pieces of changing size: the card's
// samples are ffmpeg's resampling of it from the first, then silence.
TEST_P(AvSound, TheCardGetsFfmpegsResamplingThenSilence) {
    const SoundCase& c = GetParam();
    std::string file = ::testing::TempDir() + "/" + c.name;
    ASSERT_EQ(sh("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=r=44100:a=0.5:d=0.8:seed=7 " + std::string(c.encode) +
                 " '" + file + "'"),
              0);
    std::vector<uint8_t> want = ffmpegSound(file, c.filter);
    ASSERT_GT(want.size(), 5000u);

    std::string error;
    auto in = pc::makeAudioIn("av:" + file, error);
    ASSERT_TRUE(in) << error;
    std::vector<uint8_t> got;
    for (size_t n = 1; got.size() < want.size() + 3000; n = n * 7 % 1201 + 1) {
        uint8_t piece[1300];
        in->take(piece, n, c.period);
        got.insert(got.end(), piece, piece + n);
    }
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
    for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0x80) << "after the end, sample " << i;
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Files, AvSound,
    ::testing::Values(
        // 10 000 Hz: the card's period 100 us.
        SoundCase{"mono.flac", "-ac 1 -sample_fmt s16", pc::SamplePeriod{100000, 1}, "aresample=10000"},
        // Stereo MP3 at 22 050 Hz given as a rate.
        SoundCase{"stereo.mp3", "-ac 2 -ar 22050 -c:a libmp3lame", pc::SamplePeriod{1000000000, 8000}, "aresample=8000"},
        // 1 000 000 / 90 Hz, no whole number: 44 100 in to 11 111.1 out is 3969 to 1000, which
        // ffmpeg does when the input is said to be at 3969 Hz.
        SoundCase{"ninety.flac", "-ac 1", pc::SamplePeriod{90000, 1}, "asetrate=3969,aresample=1000"}),
    [](const ::testing::TestParamInfo<SoundCase>& i) {
        std::string n = i.param.name;
        return n.substr(0, n.find('.'));
    });

// A source that cannot be opened stops the machine with the usual status for a bad option and a
// message naming it.
TEST(AvSources, ASourceThatCannotBeOpenedIsNamed) {
    const std::string movie = ::testing::TempDir() + "/pictures-only.mkv";
    ASSERT_EQ(sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=5 -frames:v 2 -c:v ffv1 '" + movie + "'"), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"capture.source=av:/nonexistent/movie.mkv", "capture.source: cannot open 'av:/nonexistent/movie.mkv'"},
        {"capture.source=av:lavfi:anullsrc", "capture.source: 'av:lavfi:anullsrc' has no pictures"},
        {"capture.source=av:lavfi:testsrc2?bogus=1", "capture.source: 'av:lavfi:testsrc2\\?bogus=1': the input takes no option 'bogus'"},
        {"sound.in=av:/nonexistent/sound.flac", "sound.in: cannot open 'av:/nonexistent/sound.flac'"},
        {"sound.in=av:" + movie, "sound.in: 'av:" + movie + "' has no sound"},
    };
    for (const auto& [options, message] : cases)
        EXPECT_EXIT(pc::boot("clock=fast adapter=none " + options), ::testing::ExitedWithCode(2), message) << options;
    std::remove(movie.c_str());
}

} // namespace
