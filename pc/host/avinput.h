// Inputs that FFmpeg's libraries open (libavformat, libavdevice), for the capture card's source
// and the sound card's input: a file, an lavfi graph, a camera, the X screen, a sound device.
//
// A source is written "URL", "FORMAT:URL" or either with "?KEY=VALUE&KEY=VALUE" after it:
// FORMAT is taken as an input format when libavformat or libavdevice knows one of that name
// ("lavfi:testsrc", "v4l2:/dev/video0", "x11grab::0.0", "alsa:default"), else the whole text
// is the URL ("movie.mkv", "file:movie.mkv", "http://..."); the options go to the input format
// ("v4l2:/dev/video0?input_format=mjpeg&video_size=640x480"). The first '?' starts them.
//
// One stream of the input is decoded in order on a reader thread of its own; the machine's
// thread takes what it has decoded. Files and lavfi graphs are read as fast as they are taken
// and at the pace of their timestamps; devices (cameras, the screen, sound devices) run in real
// time and deliver what they have.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace pc {

struct AvFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

// One stream of one input, decoded frame by frame.
class AvStream {
public:
    ~AvStream();
    // Opens the source (the text after "av:") and the decoder of its best stream of the type.
    // False, with a message naming the source as 'name' gives it, when it cannot.
    bool open(const std::string& source, const std::string& name, AVMediaType type, std::string& error);
    // The next decoded frame into 'frame'; false at the end of the input or on a read error.
    bool next(AVFrame* frame);
    // Back to the input's first frame, for looping; false when the input cannot seek.
    bool rewind();
    // A device running in real time rather than a file or a graph.
    bool live() const { return live_; }
    const AVStream* stream() const { return stream_; }
    // Ends a read blocked in the input (the reader thread is stopping).
    void interrupt() { interrupted_ = true; }

private:
    static int onInterrupt(void* self) { return static_cast<AvStream*>(self)->interrupted_ ? 1 : 0; }
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool live_ = false;
    bool draining_ = false;   // the input ended; the decoder gives what it still holds
    std::atomic<bool> interrupted_ = false;
};

// A thread that runs 'work' until it returns false or the owner stops it; work waits on the
// shared lock's condition when its queue is full.
class AvReader {
public:
    ~AvReader() { stop(); }
    void start(std::function<bool()> work);
    void stop();
    bool stopping() const { return stopping_; }
    std::mutex lock;
    std::condition_variable changed;   // a frame was queued or taken, or the reader ended
    bool finished = false;             // the reader ended (under the lock)

private:
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
};

} // namespace pc
