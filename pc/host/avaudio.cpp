// The sound card's input through FFmpeg: sound.in=av:SOURCE (pc/host/avinput.h).
//
// The source's first sound stream, mixed to mono and resampled by libswresample with its default
// settings (as ffmpeg's aresample filter does) to the rate the card records at, in the card's
// 8-bit unsigned samples. A file or a graph is played once from the first sample the card
// records; silence after its end. A device gives what it has captured, silence while it has none.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "pc/host/audio.h"
#include "pc/host/avinput.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace pc {
namespace {

// Decoded frames a file's reader keeps ahead; the sound a device's reader keeps at most (its
// oldest frames go when the card takes too little), in seconds.
constexpr size_t kAhead = 16;
constexpr double kLiveSeconds = 0.5;

class AvAudioIn : public AudioIn {
public:
    ~AvAudioIn() override {
        stream_.interrupt();
        reader_.stop();
        swr_free(&resampler_);
    }

    bool open(const std::string& source, std::string& error) {
        if (!stream_.open(source, "av:" + source, AVMEDIA_TYPE_AUDIO, error)) return false;
        reader_.start([this] { return readOne(); });
        return true;
    }

    void take(uint8_t* out, size_t n, SamplePeriod period) override {
        if (!(period == period_)) {
            period_ = period;
            swr_free(&resampler_);   // a new rate: the resampler starts again from the next input
            ready_.clear();
            taken_ = 0;
        }
        while (ready_.size() - taken_ < n && !flushed_) {
            AvFramePtr frame = pop();
            if (frame) convert(frame.get());
            else if (stream_.live() && !ended()) break;
            else flush();
        }
        size_t have = std::min(n, ready_.size() - taken_);
        std::memcpy(out, ready_.data() + taken_, have);
        std::memset(out + have, 0x80, n - have);
        taken_ += have;
        if (taken_ > 65536) {
            ready_.erase(ready_.begin(), ready_.begin() + long(taken_));
            taken_ = 0;
        }
    }

private:
    bool readOne() {
        AvFramePtr frame(av_frame_alloc());
        if (!stream_.next(frame.get())) return false;
        std::unique_lock<std::mutex> hold(reader_.lock);
        queued_ += frame->nb_samples;
        if (stream_.live()) {
            while (frame->sample_rate > 0 && queue_.size() > 1 && queued_ > kLiveSeconds * frame->sample_rate) {
                queued_ -= queue_.front()->nb_samples;
                queue_.pop_front();
            }
        } else {
            reader_.changed.wait(hold, [&] { return queue_.size() < kAhead || reader_.stopping(); });
        }
        queue_.push_back(std::move(frame));
        reader_.changed.notify_all();
        return true;
    }

    // The next decoded frame: a file's waits for its reader, a device's is there or not.
    AvFramePtr pop() {
        std::unique_lock<std::mutex> hold(reader_.lock);
        if (!stream_.live()) reader_.changed.wait(hold, [&] { return !queue_.empty() || reader_.finished; });
        if (queue_.empty()) return nullptr;
        AvFramePtr f = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= f->nb_samples;
        reader_.changed.notify_all();
        return f;
    }

    bool ended() {
        std::lock_guard<std::mutex> hold(reader_.lock);
        return reader_.finished && queue_.empty();
    }

    // The card's rate as a pair libswresample takes: whole hertz when the rate is a whole number,
    // as ffmpeg's own resampling to that rate; else the exact ratio of input to output samples.
    static void rates(SamplePeriod p, int inRate, int& in, int& out) {
        const uint64_t outNum = 1'000'000'000ull * p.den;
        if (outNum % p.num == 0 && outNum / p.num <= uint64_t(INT32_MAX)) {
            in = inRate;
            out = int(outNum / p.num);
            return;
        }
        uint64_t a = uint64_t(inRate) * p.num, b = outNum, g = std::gcd(a, b);
        a /= g, b /= g;
        int num = 0, den = 0;
        av_reduce(&num, &den, int64_t(a), int64_t(b), INT32_MAX);
        in = num;
        out = den;
    }

    bool setUp(const AVFrame* f) {
        AVChannelLayout inLayout{}, mono = AV_CHANNEL_LAYOUT_MONO;
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
        else av_channel_layout_copy(&inLayout, &f->ch_layout);
        int in = 0, out = 0;
        rates(period_, f->sample_rate, in, out);
        int r = swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_U8, out, &inLayout, AVSampleFormat(f->format), in,
                                    0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (r < 0 || swr_init(resampler_) < 0) {
            swr_free(&resampler_);
            return false;
        }
        return true;
    }

    void convert(const AVFrame* f) {
        if (f->sample_rate <= 0 || f->nb_samples <= 0) return;
        if (!resampler_ && !setUp(f)) return;
        run(const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    }

    void flush() {
        if (resampler_) run(nullptr, 0);
        flushed_ = true;
    }

    void run(const uint8_t** in, int count) {
        int room = swr_get_out_samples(resampler_, count);
        if (room <= 0) return;
        size_t at = ready_.size();
        ready_.resize(at + size_t(room));
        uint8_t* out = ready_.data() + at;
        int made = swr_convert(resampler_, &out, room, in, count);
        ready_.resize(at + size_t(std::max(made, 0)));
    }

    AvStream stream_;
    AvReader reader_;
    // Under the reader's lock.
    std::deque<AvFramePtr> queue_;
    int64_t queued_ = 0;   // samples in the queue
    // The machine's.
    SamplePeriod period_{0, 0};
    SwrContext* resampler_ = nullptr;
    std::vector<uint8_t> ready_;   // resampled, from taken_ on not yet given to the card
    size_t taken_ = 0;
    bool flushed_ = false;
};

} // namespace

} // namespace pc

// The module's entry point (pc/host/avmodule.cpp loads it): null, with the message, when the
// source cannot be opened.
extern "C" pc::AudioIn* vcrAvAudioIn(const std::string& source, std::string& error) {
    auto in = std::make_unique<pc::AvAudioIn>();
    if (!in->open(source, error)) return nullptr;
    return in.release();
}
