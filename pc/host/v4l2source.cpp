// A Linux camera as the capture card's source, through V4L2 memory-mapped streaming. The device
// is opened non-blocking: each frame the card asks for takes the newest picture the camera has
// finished and keeps the previous one when none is new, so the program's thread never waits.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/host/videosource.h"

namespace pc {
namespace {

// Repeats a request that a signal interrupted. Other errors go back to the caller, including the
// EAGAIN that a non-blocking dequeue gives when no picture is ready.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

uint8_t clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Owns the descriptor, the mapped buffers and the last converted picture. open() must succeed
// before render() is called; if it fails part way, the members record how far it got and the
// destructor releases just that.
class V4l2Source : public VideoSource {
public:
    ~V4l2Source() override {
        if (fd_ < 0) return;
        // Streaming stops before the buffers are unmapped, and the descriptor closes last because
        // STREAMOFF needs it.
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_, VIDIOC_STREAMOFF, &type);
        }
        for (auto& b : buffers_) munmap(b.start, b.length);
        close(fd_);
    }

    bool open(const std::string& device, std::string& error) {
        fd_ = ::open(device.c_str(), O_RDWR | O_NONBLOCK);
        if (fd_ < 0) return fail(error, "cannot open '" + device + "': " + std::strerror(errno));
        v4l2_capability cap{};
        if (xioctl(fd_, VIDIOC_QUERYCAP, &cap) < 0) return fail(error, "'" + device + "' is not a V4L2 device");
        // One physical device can have several nodes. When the driver fills device_caps, that
        // field describes the opened node, while capabilities covers the whole device.
        uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
            return fail(error, "'" + device + "' cannot stream video");

        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = VideoFrame::kWidth;
        fmt.fmt.pix.height = VideoFrame::kHeight;
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver may change the requested values instead of refusing them, so the format, size
        // and line length used from here on are the ones it wrote back.
        if (xioctl(fd_, VIDIOC_S_FMT, &fmt) < 0) return fail(error, "'" + device + "' refuses the picture format");
        format_ = fmt.fmt.pix.pixelformat;
        width_ = int(fmt.fmt.pix.width);
        height_ = int(fmt.fmt.pix.height);
        if (format_ != V4L2_PIX_FMT_YUYV && format_ != V4L2_PIX_FMT_RGB24 && format_ != V4L2_PIX_FMT_BGR24)
            return fail(error, "'" + device + "' offers neither YUYV nor RGB24 pictures");
        if (width_ <= 0 || height_ <= 0 || width_ > 8192 || height_ > 8192)
            return fail(error, "'" + device + "' offers an unusable picture size");
        // Lines may be padded beyond their pixels. The lower bound, 1280 bytes for 640 YUYV
        // pixels, keeps the divisor in convert() above zero even if the driver reports 0.
        bytesPerLine_ = std::max<uint32_t>(fmt.fmt.pix.bytesperline, uint32_t(width_) * (format_ == V4L2_PIX_FMT_YUYV ? 2 : 3));

        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver may grant a different number than four; the loop below uses the count it
        // returned.
        if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 1)
            return fail(error, "'" + device + "' gives no capture buffers");
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0) return fail(error, "'" + device + "': buffer query failed");
            void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
            if (p == MAP_FAILED) return fail(error, "'" + device + "': cannot map its buffers");
            // Recorded before the buffer is queued, so that a failure on the next line still gets
            // it unmapped by the destructor.
            buffers_.push_back({p, buf.length});
            // The driver fills only queued buffers, so each one is handed over before streaming
            // starts.
            if (xioctl(fd_, VIDIOC_QBUF, &buf) < 0) return fail(error, "'" + device + "': cannot queue a buffer");
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return fail(error, "'" + device + "' does not start streaming");
        streaming_ = true;
        // Black until the first picture arrives, since render() scales whatever this holds.
        rgb_.assign(size_t(width_) * height_ * 3, 0);
        return true;
    }

    void render(uint64_t, int, VideoFrame& out) override {
        // Take every finished buffer, keep the newest picture, give all of them back.
        for (;;) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            // Ends the loop when no finished buffer is left, and on any other error too; rgb_ then
            // keeps its last picture.
            if (xioctl(fd_, VIDIOC_DQBUF, &buf) < 0) break;
            if (buf.index < buffers_.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR))
                convert(static_cast<const uint8_t*>(buffers_[buf.index].start),
                        std::min<size_t>(buf.bytesused, buffers_[buf.index].length));
            // Buffers flagged as damaged are skipped above but still given back, or the driver
            // would run out of buffers to fill.
            xioctl(fd_, VIDIOC_QBUF, &buf);
        }
        scaleRgbInto(rgb_.data(), width_, height_, out);
    }

private:
    struct Mapped {
        void* start;
        size_t length;
    };

    bool fail(std::string& error, const std::string& message) {
        error = message;
        return false;
    }

    // Converts one camera picture into rgb_; a short buffer fills only the lines it holds.
    void convert(const uint8_t* data, size_t size) {
        // With 1280-byte lines, a buffer of 100000 bytes gives 78 whole lines; the rows below keep
        // the earlier picture.
        int lines = int(std::min<size_t>(size_t(height_), size / bytesPerLine_));
        for (int y = 0; y < lines; ++y) {
            const uint8_t* s = data + size_t(y) * bytesPerLine_;
            uint8_t* d = rgb_.data() + size_t(y) * width_ * 3;
            if (format_ == V4L2_PIX_FMT_YUYV) {
                // Four bytes, Y0 U Y1 V, make two pixels that share one colour pair. With an odd
                // width the last column is not written.
                for (int x = 0; x + 1 < width_; x += 2, s += 4, d += 6) {
                    int u = s[1] - 128, v = s[3] - 128;
                    for (int k = 0; k < 2; ++k) {
                        // Fixed-point conversion from video range, scaled by 256, where adding 128
                        // rounds before the shift. For a grey pixel, Y = 16 gives 0 and Y = 235
                        // gives (219 * 298 + 128) >> 8 = 255. Strong colours can leave 0-255,
                        // hence the clamp.
                        int c = (s[k * 2] - 16) * 298;
                        d[k * 3 + 0] = clamp8((c + 409 * v + 128) >> 8);
                        d[k * 3 + 1] = clamp8((c - 100 * u - 208 * v + 128) >> 8);
                        d[k * 3 + 2] = clamp8((c + 516 * u + 128) >> 8);
                    }
                }
            } else if (format_ == V4L2_PIX_FMT_RGB24) {
                std::memcpy(d, s, size_t(width_) * 3);
            } else {
                for (int x = 0; x < width_; ++x, s += 3, d += 3) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                }
            }
        }
    }

    int fd_ = -1;
    bool streaming_ = false;
    uint32_t format_ = 0;
    int width_ = 0, height_ = 0;
    size_t bytesPerLine_ = 0;
    std::vector<Mapped> buffers_;
    std::vector<uint8_t> rgb_;
};

} // namespace

std::unique_ptr<VideoSource> makeV4l2Source(const std::string& device, std::string& error) {
    auto source = std::make_unique<V4l2Source>();
    // On failure the unique_ptr destroys the half-opened source, which closes what open() had
    // acquired.
    if (!source->open(device, error)) return nullptr;
    return source;
}

} // namespace pc
