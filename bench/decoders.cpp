// The video decoders against libavcodec's on the same frames, in one run: the 16-bit and the
// 8-bit block codec and BMP RLE8, at 320 x 240 and 640 x 480. The 16-bit movies are made by
// ffmpeg; the 8-bit streams are ffmpeg pictures in 3-3-2 colours coded here. Before anything is
// timed, every frame we decode is compared with libavcodec's decoding of it; the program fails
// when a pixel differs. Then passes over all frames alternate between ours and libavcodec's, and
// the medians give frames per second for both and one RESULT line per comparison.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bestof.h"
#include "decomp/dcmp.h"
#include "decomp/decomp8.h"
#include "quorvel/base/riff.h"
#include "tests/decomp/avclips.h"

namespace {

using avclips::Bytes;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "FAIL: %s\n", why.c_str());
    std::exit(1);
}

// libavcodec decoding the packets of a file's video stream again and again.
class Libav {
public:
    explicit Libav(const std::string& path) {
        if (!avclips::openDecoder(path, d_)) fail("libavcodec cannot open " + path);
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(d_.fmt, pkt) >= 0) {
            if (pkt->stream_index == d_.stream) packets_.push_back(av_packet_clone(pkt));
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        frame_ = av_frame_alloc();
    }
    ~Libav() {
        av_frame_free(&frame_);
        for (AVPacket* p : packets_) av_packet_free(&p);
    }
    // One pass over all frames; the number of frames it gave back.
    size_t pass() {
        size_t got = 0;
        for (AVPacket* p : packets_) {
            avcodec_send_packet(d_.ctx, p);
            while (avcodec_receive_frame(d_.ctx, frame_) >= 0) {
                ++got;
                av_frame_unref(frame_);
            }
        }
        return got;
    }
    size_t frames() const { return packets_.size(); }

private:
    avclips::Decoder d_;
    std::vector<AVPacket*> packets_;
    AVFrame* frame_ = nullptr;
};

// Pixels of our frame that differ from libavcodec's: 16-bit frames compared word by word
// (the top bit is not part of the colour), 8-bit ones with our rows bottom up and theirs top down.
size_t differing(const Bytes& ours, const Bytes& theirs, int width, int height, int bits) {
    if (ours.size() != theirs.size()) return ours.size() + theirs.size();
    size_t n = 0;
    if (bits == 16) {
        for (size_t i = 0; i + 1 < ours.size(); i += 2)
            n += ((ours[i] | ours[i + 1] << 8) & 0x7FFF) != ((theirs[i] | theirs[i + 1] << 8) & 0x7FFF);
        return n;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            n += ours[size_t(y) * width + x] != theirs[size_t(height - 1 - y) * width + x];
    return n;
}

// Checks our decoding of every frame of the file against libavcodec's, then times both,
// interleaved. decode(n, out) decodes packet n into out.
template <typename Decode>
void compare(const char* what, int width, int height, int bits, const std::string& path, size_t frameSize,
             Decode decode) {
    avclips::Clip clip;
    if (!avclips::readClip(path, clip)) fail(std::string("libavcodec cannot decode ") + path);
    Bytes out(frameSize, 0);
    for (size_t n = 0; n < clip.packets.size(); ++n) {
        decode(clip.packets[n], out);
        if (size_t d = differing(out, clip.frames[n], width, height, bits))
            fail(std::string(what) + " " + std::to_string(width) + "x" + std::to_string(height) + ": frame " +
                 std::to_string(n) + " has " + std::to_string(d) + " pixels unlike libavcodec's");
    }
    Libav theirs(path);
    if (theirs.frames() != clip.packets.size() || theirs.pass() != clip.packets.size())
        fail(std::string(what) + ": libavcodec did not decode every frame");
    size_t got = 0;
    double tOurs, tTheirs;
    bench::interleaved(
        [&] {
            for (const Bytes& p : clip.packets) decode(p, out);
        },
        [&] { got = theirs.pass(); }, tOurs, tTheirs, 15, 0.05);
    if (got != clip.packets.size()) fail(std::string(what) + ": libavcodec did not decode every frame");
    double frames = double(clip.packets.size()), ours = frames / tOurs, peer = frames / tTheirs;
    std::printf("%-22s %4dx%-4d ours %9.0f fps   libavcodec %9.0f fps\n", what, width, height, ours, peer);
    std::printf("RESULT %s %dx%d: ours %.0f fps, libavcodec %.0f fps, ahead %.2f\n", what, width, height, ours,
                peer, ours / peer);
}

} // namespace

int main() {
    std::string dir = std::string(VCR_BINARY_DIR) + "/bench/fixtures";
    std::filesystem::create_directories(dir);
    const int frames = 30;
    for (auto [width, height] : {std::pair{320, 240}, std::pair{640, 480}}) {
        std::string size = std::to_string(width) + "x" + std::to_string(height);

        // 16-bit block codec, made by ffmpeg.
        std::string path16 = dir + "/msvc16_" + size + ".avi";
        if (!avclips::ffmpeg("-f lavfi -i mandelbrot=size=" + size + ":rate=15 -frames:v " +
                             std::to_string(frames) + " -c:v msvideo1 " + path16))
            fail("ffmpeg failed");
        FrameFormat format{width, height, 15, 2 * uint32_t(width)};   // the open rewrites 16 as 15
        uint32_t frameSize = 0;
        VideoDecompression(format, nullptr, nullptr, DECOMP_FRAMESIZE, &frameSize, 0, 0);
        auto block = [&](const Bytes& p, Bytes& out) {
            VideoDecompression(format, p.data(), out.data(), DECOMP_FRAME, nullptr, uint32_t(p.size()), frameSize);
        };
        compare("msvideo1 16-bit", width, height, 16, path16, frameSize, block);

        // 8-bit block codec and RLE8 of ffmpeg pictures.
        std::vector<Bytes> pics;
        Bytes palette;
        if (!avclips::pictures332("mandelbrot", width, height, frames, dir, pics, palette))
            fail("ffmpeg failed");
        std::vector<Bytes> cram, rle;
        for (size_t i = 0; i < pics.size(); ++i) {
            cram.push_back(avclips::encodeCram8(pics[i], i ? &pics[i - 1] : nullptr, width, height));
            rle.push_back(avclips::encodeRle8(pics[i], width, height));
        }
        std::string path8 = dir + "/msvc8_" + size + ".avi", pathRle = dir + "/rle8_" + size + ".avi";
        if (!avclips::writeAvi(path8, width, height, 8, MakeFourCC("CRAM"), MakeFourCC("MSVC"), palette, cram) ||
            !avclips::writeAvi(pathRle, width, height, 8, 1, MakeFourCC("RLE "), palette, rle))
            fail("cannot write the 8-bit movies");

        format.bits = 8;
        format.stride = uint32_t(width);
        VideoDecompression(format, nullptr, nullptr, DECOMP_FRAMESIZE, &frameSize, 0, 0);
        compare("msvideo1 8-bit", width, height, 8, path8, frameSize, block);
        compare("msrle", width, height, 8, pathRle, frameSize, [&](const Bytes& p, Bytes& out) {
            VideoRLEDecompression(p.data(), out.data(), uint16_t(width), frameSize, uint32_t(p.size()));
        });
    }
    return 0;
}
