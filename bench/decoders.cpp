// The video decoders against libavcodec's on the same frames, in one run: the 16-bit and the
// 8-bit block codec and BMP RLE8, at 320 x 240 and 640 x 480. The 16-bit movies are made by
// ffmpeg; the 8-bit streams are ffmpeg pictures in 3-3-2 colours coded here. Prints frames per
// second for both and one RESULT line per comparison.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "decomp/dcmp.h"
#include "decomp/decomp8.h"
#include "quorvel/quorvel.h"
#include "tests/decomp/avclips.h"

namespace {

using avclips::Bytes;
using Clock = std::chrono::steady_clock;

// Frames per second over enough passes of all frames to last about a second.
template <typename Pass>
double framesPerSecond(size_t frames, Pass pass) {
    pass();   // warm up
    int passes = 0;
    auto t0 = Clock::now();
    double seconds = 0;
    do {
        pass();
        ++passes;
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (seconds < 1.0);
    return double(frames) * passes / seconds;
}

double libavFps(const std::string& path, size_t& frames) {
    avclips::Decoder d;
    if (!avclips::openDecoder(path, d)) return 0;
    std::vector<AVPacket*> packets;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(d.fmt, pkt) >= 0) {
        if (pkt->stream_index == d.stream) packets.push_back(av_packet_clone(pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    frames = packets.size();
    AVFrame* frame = av_frame_alloc();
    double fps = framesPerSecond(packets.size(), [&] {
        for (AVPacket* p : packets) {
            avcodec_send_packet(d.ctx, p);
            while (avcodec_receive_frame(d.ctx, frame) >= 0) av_frame_unref(frame);
        }
    });
    av_frame_free(&frame);
    for (AVPacket* p : packets) av_packet_free(&p);
    return fps;
}

void report(const char* what, int width, int height, double ours, double theirs) {
    std::printf("%-22s %4dx%-4d ours %9.0f fps   libavcodec %9.0f fps\n", what, width, height, ours, theirs);
    std::printf("RESULT %s %dx%d: ours %.0f fps, libavcodec %.0f fps, ahead %.2f\n", what, width, height,
                ours, theirs, ours / theirs);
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
                             std::to_string(frames) + " -c:v msvideo1 " + path16)) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        avclips::Clip clip;
        if (!avclips::readClip(path16, clip)) return 1;
        BITMAPINFOHEADER bi{40, width, height, 1, 15, 0, 0, 0, 0, 0, 0};
        MovieHandle handle{};
        handle.videoStream.pFormat = &bi;
        uint32_t frameSize = 0;
        VideoDecompression(&handle, nullptr, nullptr, DECOMP_FRAMESIZE, &frameSize, 0, 0);
        Bytes out(frameSize);
        double ours = framesPerSecond(clip.packets.size(), [&] {
            for (const Bytes& p : clip.packets)
                VideoDecompression(&handle, p.data(), out.data(), DECOMP_FRAME, nullptr, uint32_t(p.size()),
                                   frameSize);
        });
        size_t n = 0;
        report("msvideo1 16-bit", width, height, ours, libavFps(path16, n));

        // 8-bit block codec and RLE8 of ffmpeg pictures.
        std::vector<Bytes> pics;
        Bytes palette;
        if (!avclips::pictures332("mandelbrot", width, height, frames, dir, pics, palette)) return 1;
        std::vector<Bytes> cram, rle;
        for (size_t i = 0; i < pics.size(); ++i) {
            cram.push_back(avclips::encodeCram8(pics[i], i ? &pics[i - 1] : nullptr, width, height));
            rle.push_back(avclips::encodeRle8(pics[i], width, height));
        }
        std::string path8 = dir + "/msvc8_" + size + ".avi", pathRle = dir + "/rle8_" + size + ".avi";
        avclips::writeAvi(path8, width, height, 8, MakeFourCC("CRAM"), MakeFourCC("MSVC"), palette, cram);
        avclips::writeAvi(pathRle, width, height, 8, 1, MakeFourCC("RLE "), palette, rle);

        bi.biBitCount = 8;
        VideoDecompression(&handle, nullptr, nullptr, DECOMP_FRAMESIZE, &frameSize, 0, 0);
        out.assign(frameSize, 0);
        ours = framesPerSecond(cram.size(), [&] {
            for (const Bytes& p : cram)
                VideoDecompression(&handle, p.data(), out.data(), DECOMP_FRAME, nullptr, uint32_t(p.size()),
                                   frameSize);
        });
        report("msvideo1 8-bit", width, height, ours, libavFps(path8, n));

        ours = framesPerSecond(rle.size(), [&] {
            for (const Bytes& p : rle)
                VideoRLEDecompression(p.data(), out.data(), uint16_t(width), frameSize, uint32_t(p.size()));
        });
        report("msrle", width, height, ours, libavFps(pathRle, n));
    }
    return 0;
}
