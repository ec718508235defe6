// Pictures on the host: what shows them (a window, numbered PNG files) and PNG writing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// One picture as the monitor shows it: width x height pixels, 0x00RRGGBB, rows top first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    void resize(int w, int h) {
        width = w;
        height = h;
        pixels.assign(size_t(w) * size_t(h), 0);
    }
    bool operator==(const Picture&) const = default;
};

// The rows [first, end) of a picture that differ from the picture presented before it (all of
// them for the first picture and after a change of size).
struct Rows {
    int first = 0;
    int end = 0;
};

// Pixels of a presenter's own that it shows from (a window's surface): row y of a picture at
// pixels + y * pitch. The generation changes whenever what lies there stops being what was drawn
// there last (a new surface, a picture drawn there by the presenter itself).
struct Canvas {
    uint32_t* pixels = nullptr;   // null: none
    size_t pitch = 0;             // in pixels
    uint64_t generation = 0;
    bool operator==(const Canvas&) const = default;
};

// What a picture is drawn from, taken at a refresh and drawn later, on any thread.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual void draw(Picture& out) const = 0;
};

// Something that shows pictures. present() is called at a refresh with a picture that differs
// from the one before, and which stays as it is until the next present() (a presenter may keep
// a reference to it to redraw from); poll() at every refresh (host events) and, with the real
// clock, whenever eventFd() turns readable (a refresh with nothing to present may then wait for
// the next event). A presenter that shows pictures from pixels of its own may offer them with
// canvas(): the picture, when it is the only presenter's, is then drawn there, and shown() is
// called with the rows that changed in place of present().
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void present(const Picture& picture, Rows changed) = 0;
    virtual void poll() {}
    // A descriptor that becomes readable when poll() has events to take (the host display's
    // connection), -1 when none; with none, whether poll() is needed at every refresh.
    virtual int eventFd() const { return -1; }
    virtual bool needsPoll() const { return false; }
    // Where a width x height picture may be drawn, until the next call.
    virtual Canvas canvas(int /*width*/, int /*height*/) { return {}; }
    virtual void shown(Rows /*changed*/) {}
    // A presenter that draws pictures itself may take sources of them: when it is the only
    // presenter, offer() is called in place of present() at a refresh where the picture may have
    // changed, and the presenter tells by the pixels whether it differs from the picture offered
    // (or presented) before it. It takes the source and leaves in its place one it is done with,
    // or none, for the caller to fill again.
    virtual bool takesSources() const { return false; }
    virtual void offer(std::unique_ptr<PictureSource>& /*source*/) {}
};

// Writes 000001.png, 000002.png, ... into dir (created when missing), and when a clock is
// given, a line "000001.png NANOSECONDS" per picture into dir/times.txt: the virtual time of
// the refresh that first showed it. The files are written by worker threads (which also draw
// the pictures offered), a few pictures behind present() or offer(); a file has its name once
// it is whole, its line once it and every file before it are written, and all are when the
// presenter is destroyed. Null, with the reason in error, when the directory cannot be made.
std::unique_ptr<Presenter> openScreenFiles(const std::string& dir, std::string& error,
                                           std::function<uint64_t()> clock = {});

// Writes one picture as a PNG, paletted when it has at most 256 colours, else 8-bit RGB; false
// on failure.
bool writePng(const std::string& path, const Picture& picture);

} // namespace pc
