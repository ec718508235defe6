// The capture card's source through FFmpeg: capture.source=av:SOURCE (pc/host/avinput.h), and
// v4l2:DEVICE, the same for a camera asked for 640 x 480.
//
// Each picture is scaled to 640 x 480 RGB by libswscale, bicubic (SWS_BICUBIC, the flags of
// ffmpeg's scale filter by default), with the colour matrix and range the decoded frame states.
// A file or a graph shows, at video frame n of the machine (n x 1001 / 30000 s after it
// started), its frame with the latest timestamp at or before that time, counted from its first
// frame; a file is looped by its length (its last frame's end), a graph that ends or an input
// that cannot seek holds its last picture. A device shows its newest picture.
#include <algorithm>
#include <cstring>

#include "pc/host/avinput.h"
#include "pc/host/videosource.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace pc {
namespace {

// Pictures a file's reader keeps decoded ahead of the card.
constexpr size_t kAhead = 8;

class AvVideoSource : public VideoSource {
public:
    ~AvVideoSource() override {
        stream_.interrupt();
        reader_.stop();
        sws_freeContext(scaler_);
    }

    bool open(const std::string& source, const std::string& name, std::string& error) {
        if (!stream_.open(source, name, AVMEDIA_TYPE_VIDEO, error)) return false;
        timeBase_ = stream_.stream()->time_base;
        AVRational rate = stream_.stream()->avg_frame_rate;
        frameTicks_ = rate.num > 0 && rate.den > 0 ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase_))
                                                   : std::max<int64_t>(1, av_rescale_q(1, {1, 25}, timeBase_));
        reader_.start([this] { return readOne(); });
        return true;
    }

    void render(uint64_t frame, int, VideoFrame& out) override {
        std::unique_lock<std::mutex> hold(reader_.lock);
        AvFramePtr chosen;
        if (stream_.live()) {
            if (!queue_.empty()) {
                chosen = std::move(queue_.back().frame);
                queue_.clear();
            }
        } else {
            // The card's frame time, 1001 / 30000 s a frame, against the pictures' timestamps.
            auto due = [&](const Decoded& d) {
                return av_compare_ts(d.pts, timeBase_, int64_t(frame) * 1001, AVRational{1, 30000}) <= 0;
            };
            for (;;) {
                while (!queue_.empty() && ((!shown_ && !chosen) || due(queue_.front()))) {
                    chosen = std::move(queue_.front().frame);
                    queue_.pop_front();
                    reader_.changed.notify_all();
                }
                if (!queue_.empty() || reader_.finished) break;
                reader_.changed.wait(hold);   // the next picture may be due too
            }
        }
        hold.unlock();
        // Only the picture shown is scaled.
        if (chosen) shown_ = scale(chosen.get(), picture_.data());
        if (shown_) std::memcpy(out.rgb.data(), picture_.data(), out.rgb.size());
        else std::fill(out.rgb.begin(), out.rgb.end(), 0);
    }

private:
    struct Decoded {
        int64_t pts = 0;   // in the stream's time base from its first frame, loops added
        AvFramePtr frame;
    };

    // Decodes and queues one picture; false when the input has ended for good.
    bool readOne() {
        AvFramePtr frame(av_frame_alloc());
        if (!stream_.next(frame.get())) {
            // A pass that gave no picture ends the input rather than looping on nothing.
            if (loopLength_ <= 0 || !havePrevious_ || !stream_.rewind()) return false;
            loopOffset_ += loopLength_;
            havePrevious_ = false;
            return true;
        }
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = havePrevious_ ? previousPts_ + frameTicks_ : 0;
        if (!haveFirst_) {
            firstPts_ = pts;
            haveFirst_ = true;
        }
        // After a loop, a frame earlier than the last one shown is not shown: the timestamps
        // only go forward.
        if (havePrevious_ && pts <= previousPts_) return true;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
        int64_t duration = frame->duration > 0 ? frame->duration : frameTicks_;
#else
        int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : frameTicks_;
#endif
        if (loopOffset_ == 0) loopLength_ = std::max(loopLength_, pts - firstPts_ + duration);
        previousPts_ = pts;
        havePrevious_ = true;

        Decoded d{pts - firstPts_ + loopOffset_, std::move(frame)};

        std::unique_lock<std::mutex> hold(reader_.lock);
        if (stream_.live()) {
            queue_.clear();
        } else {
            reader_.changed.wait(hold, [&] { return queue_.size() < kAhead || reader_.stopping(); });
        }
        queue_.push_back(std::move(d));
        reader_.changed.notify_all();
        return true;
    }

    bool scale(const AVFrame* f, uint8_t* rgb) {
        if (f->width <= 0 || f->height <= 0) return false;
        auto format = AVPixelFormat(f->format);
        scaler_ = sws_getCachedContext(scaler_, f->width, f->height, format, VideoFrame::kWidth, VideoFrame::kHeight,
                                       AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler_) return false;
        // The colour matrix and range the frame states, as ffmpeg's scale filter takes them.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        bool fullRange = f->color_range == AVCOL_RANGE_JPEG ||
                         (d && std::strncmp(d->name, "yuvj", 4) == 0);
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(f->colorspace), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 0, 0, 1 << 16, 1 << 16);
        uint8_t* planes[4] = {rgb, nullptr, nullptr, nullptr};
        int strides[4] = {VideoFrame::kWidth * 3, 0, 0, 0};
        return sws_scale(scaler_, f->data, f->linesize, 0, f->height, planes, strides) == VideoFrame::kHeight;
    }

    AvStream stream_;
    AvReader reader_;
    SwsContext* scaler_ = nullptr;
    AVRational timeBase_{1, 1};
    int64_t frameTicks_ = 1;         // one frame at the stream's average rate
    // The reader's account of the timestamps.
    bool haveFirst_ = false, havePrevious_ = false;
    int64_t firstPts_ = 0, previousPts_ = 0, loopLength_ = 0, loopOffset_ = 0;
    // Under the reader's lock.
    std::deque<Decoded> queue_;
    // The machine's: the picture shown, when there is one.
    bool shown_ = false;
    std::vector<uint8_t> picture_ = std::vector<uint8_t>(size_t(VideoFrame::kWidth) * VideoFrame::kHeight * 3);
};

} // namespace

} // namespace pc

// The module's entry point (pc/host/avmodule.cpp loads it): null, with the message, when the
// source cannot be opened.
extern "C" pc::VideoSource* vcrAvVideoSource(const std::string& source, std::string& error, const std::string& name) {
    auto s = std::make_unique<pc::AvVideoSource>();
    if (!s->open(source, name.empty() ? "av:" + source : name, error)) return nullptr;
    return s.release();
}
