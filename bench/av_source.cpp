// The capture card's FFmpeg source on a movie: each of the card's frames taken from
// makeVideoSource("av:...") (its reader thread decoding ahead, the picture shown scaled on
// demand) against the same work in a plain loop on one thread: libavcodec decoding each frame
// and libswscale scaling it to 640 x 480 RGB with the same flags. The movie (ffmpeg's testsrc2,
// 1280 x 720 MPEG-4 at the card's 30000 / 1001 frames a second, so that every card frame is a new
// picture) is made at bench time. Every picture of ours is compared with the plain loop's; the
// program fails when one differs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "bench/bestof.h"
#include "pc/host/videosource.h"

namespace {

constexpr int kFrames = 150;
constexpr size_t kPicture = size_t(pc::VideoFrame::kWidth) * pc::VideoFrame::kHeight * 3;

// Decodes and scales every frame of the movie on this thread; 'keep' gets the pictures.
int plainLoop(const std::string& path, std::vector<std::vector<uint8_t>>* keep) {
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(f, nullptr) < 0) return -1;
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, f->streams[index]->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> rgb(kPicture);
    int n = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(c, frame) == 0) {
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), 640, 480,
                                       AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
            sws_setColorspaceDetails(sws, sws_getCoefficients(frame->colorspace), frame->color_range == AVCOL_RANGE_JPEG,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 0, 0, 1 << 16, 1 << 16);
            uint8_t* planes[4] = {rgb.data()};
            int strides[4] = {640 * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
            if (keep) keep->push_back(rgb);
            ++n;
        }
    };
    while (av_read_frame(f, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(c, packet);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(c, nullptr);
    drain();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&f);
    return n;
}

// The card's frames 0 to kFrames - 1 from the source; 'keep' gets the pictures.
int throughSource(const std::string& path, std::vector<std::vector<uint8_t>>* keep) {
    std::string error;
    auto source = pc::makeVideoSource("av:" + path, error);
    if (!source) {
        std::fprintf(stderr, "bench_av_source: %s\n", error.c_str());
        std::exit(1);
    }
    pc::VideoFrame picture;
    for (int m = 0; m < kFrames; ++m) {
        source->render(uint64_t(m), 0, picture);
        if (keep) keep->push_back(picture.rgb);
    }
    return kFrames;
}

} // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp ? tmp : "/tmp") + "/bench_av_source_" + std::to_string(getpid()) + ".avi";
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -frames:v " +
                       std::to_string(kFrames) + " -c:v mpeg4 -q:v 3 '" + path + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench_av_source: ffmpeg could not make the movie\n");
        return 1;
    }
    std::vector<std::vector<uint8_t>> ours, theirs;
    throughSource(path, &ours);
    if (plainLoop(path, &theirs) != kFrames || ours.size() != theirs.size()) {
        std::fprintf(stderr, "bench_av_source: %zu pictures through the source, %zu decoded\n", ours.size(), theirs.size());
        return 1;
    }
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i]) {
            std::fprintf(stderr, "bench_av_source: card frame %zu is not the movie's picture %zu\n", i, i);
            return 1;
        }
    double tOurs = 0, tPlain = 0;
    bench::interleaved([&] { throughSource(path, nullptr); }, [&] { plainLoop(path, nullptr); }, tOurs, tPlain, 9, 0.0);
    std::remove(path.c_str());
    double ours_fps = kFrames / tOurs, plain_fps = kFrames / tPlain;
    std::printf("RESULT av source, 1280x720 MPEG-4 to the card's 640x480: ours %.0f frames/s, "
                "libavcodec+libswscale on one thread %.0f frames/s, ahead %.2f\n",
                ours_fps, plain_fps, ours_fps / plain_fps);
    return 0;
}
