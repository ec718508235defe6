/*
 * Opens one stream of an FFmpeg input, decodes it frame by frame, and runs the thread that does
 * such reading. Opening splits the source text into format, URL and options, then sets up demuxer
 * and decoder; next and rewind use both unchecked, so they need an open that succeeded. The reader
 * repeats its work until that returns false or a stop is asked for, then marks itself finished
 * under the lock.
 */
#include "pc/host/avinput.h"

#include <cstring>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/time.h>
#include <libavutil/opt.h>
}

namespace pc {
namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Devices deliver in real time; lavfi, though libavdevice's, makes its frames as fast as they are
// read, with timestamps of its own, as a file does.
bool isLiveFormat(const AVInputFormat* f) {
    if (!f || !f->priv_class || std::strcmp(f->name, "lavfi") == 0) return false;
    AVClassCategory c = f->priv_class->category;
    return c == AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT || c == AV_CLASS_CATEGORY_DEVICE_AUDIO_INPUT ||
           c == AV_CLASS_CATEGORY_DEVICE_INPUT;
}

} // namespace

// An open that failed half way is cleaned up here too: FFmpeg's free functions accept members
// still null.
AvStream::~AvStream() {
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

bool AvStream::open(const std::string& source, const std::string& shownName, AVMediaType type, std::string& error) {
    static std::once_flag devices;
    std::call_once(devices, [] { avdevice_register_all(); });
    av_log_set_level(AV_LOG_ERROR);

    std::string url = source, options;
    // Options come off first, so a colon inside them cannot end a format name:
    // "v4l2:/dev/video0?input_format=mjpeg" leaves "v4l2:/dev/video0", then format v4l2 and URL
    // "/dev/video0".
    if (size_t q = url.find('?'); q != std::string::npos) {
        options = url.substr(q + 1);
        url.resize(q);
    }
    const AVInputFormat* format = nullptr;
    if (size_t colon = url.find(':'); colon != std::string::npos && colon > 0) {
        if ((format = av_find_input_format(url.substr(0, colon).c_str()))) url = url.substr(colon + 1);
    }
    const std::string name = "'" + shownName + "'";
    AVDictionary* dict = nullptr;
    if (!options.empty() && av_dict_parse_string(&dict, options.c_str(), "=", "&", 0) < 0) {
        av_dict_free(&dict);
        error = name + ": options are KEY=VALUE&KEY=VALUE";
        return false;
    }
    // Allocated by hand so that the interrupt callback is in place before the open, which can
    // itself block. A failed avformat_open_input frees the context and nulls the pointer.
    format_ = avformat_alloc_context();
    format_->interrupt_callback = {&AvStream::onInterrupt, this};
    int r = avformat_open_input(&format_, url.c_str(), format, &dict);
    if (r < 0) {
        av_dict_free(&dict);
        error = "cannot open " + name + ": " + avError(r);
        return false;
    }
    // FFmpeg leaves the options it did not use in the dictionary, so a mistyped key is reported.
    // The message copies the key before the dictionary is freed.
    if (const AVDictionaryEntry* e = av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        error = name + ": the input takes no option '" + e->key + "'";
        av_dict_free(&dict);
        return false;
    }
    av_dict_free(&dict);
    live_ = isLiveFormat(format_->iformat);
    if ((r = avformat_find_stream_info(format_, nullptr)) < 0) {
        error = "cannot read " + name + ": " + avError(r);
        return false;
    }
    const AVCodec* decoder = nullptr;
    int index = av_find_best_stream(format_, type, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) {
        error = name + (index == AVERROR_DECODER_NOT_FOUND ? " has no decoder for its " : " has no ") +
                (type == AVMEDIA_TYPE_VIDEO ? "pictures" : "sound");
        return false;
    }
    stream_ = format_->streams[index];
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != index) format_->streams[i]->discard = AVDISCARD_ALL;
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, stream_->codecpar) < 0 ||
        (r = avcodec_open2(codec_, decoder, nullptr)) < 0) {
        error = "cannot decode " + name;
        return false;
    }
    packet_ = av_packet_alloc();
    return true;
}

// Frames are asked for before packets, since one packet may yield several frames or none; EAGAIN
// means the decoder wants more input.
bool AvStream::next(AVFrame* frame) {
    for (;;) {
        int r = avcodec_receive_frame(codec_, frame);
        if (r == 0) return true;
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) return false;
        if (draining_) return false;
        r = av_read_frame(format_, packet_);
        if (r == AVERROR(EAGAIN)) {   // a non-blocking device with nothing yet
            av_usleep(2000);
            if (interrupted_) return false;
            continue;
        }
        if (r < 0) {
            // End of file and read errors alike send the null packet, so the decoder hands out its
            // held frames before reporting the end.
            draining_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_->index) avcodec_send_packet(codec_, packet_);   // a bad packet is passed over
        av_packet_unref(packet_);
    }
}

bool AvStream::rewind() {
    if (live_ || interrupted_) return false;
    int64_t start = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
    if (av_seek_frame(format_, stream_->index, start, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(format_, -1, INT64_MIN, 0, 0, 0) < 0)
        return false;
    // A drained decoder accepts no packets until it is flushed.
    avcodec_flush_buffers(codec_);
    draining_ = false;
    return true;
}

void AvReader::start(std::function<bool()> work) {
    thread_ = std::thread([this, work = std::move(work)] {
        while (!stopping_ && work()) {
        }
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
        changed.notify_all();
    });
}

void AvReader::stop() {
    {
        std::lock_guard<std::mutex> hold(lock);
        // Set under the lock, so a waiter between testing its condition and sleeping cannot miss
        // the wake-up.
        stopping_ = true;
        changed.notify_all();
    }
    // Joined with the lock released, because the ending thread takes it to set finished.
    if (thread_.joinable()) thread_.join();
}

} // namespace pc
