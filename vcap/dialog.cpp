// vcap dialog setup|format|source [--script FILE] [--render FILE.png]: the driver's dialogs, in a
// window for people or played by a script. The source dialog's window shows a live picture from
// the card beside the dialog, so that moving a bar changes it at once.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "vcap/vcap.h"
#include "win16/dialog.h"
#include "win16/host.h"
#include "win16/kernel.h"
#include "win16/mmsystem.h"

namespace vcap {
namespace {

// The live picture: the VIDEO_IN channel streams 160 x 120 RGB 5-5-5 frames into two buffers;
// each delivered frame is drawn twice as large and the buffer goes back to the driver.
class Preview {
public:
    static constexpr int kWidth = 160, kHeight = 120, kScale = 2;

    bool start(HDRVR in) {
        in_ = in;
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = kWidth;
        h.biHeight = kHeight;
        h.biPlanes = 1;
        h.biBitCount = 16;
        VIDEO_CONFIGURE_PARMS cfg{nullptr, &h, sizeof h, nullptr, 0};
        if (SendDriverMessage(in, DVM_FORMAT, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&cfg)) != DV_ERR_OK)
            return false;
        image_.resize(kWidth * kScale, kHeight * kScale, 0);
        VIDEO_STREAM_INIT_PARMS init{};
        init.dwMicroSecPerFrame = 33367;
        init.dwCallback = reinterpret_cast<DWORD_PTR>(&Preview::callback);
        init.dwCallbackInst = reinterpret_cast<DWORD_PTR>(this);
        init.dwFlags = CALLBACK_FUNCTION;
        init.hVideo = in;
        if (SendDriverMessage(in, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init) != DV_ERR_OK) return false;
        streaming_ = true;
        for (int i = 0; i < 2; ++i) {
            buffers_[i].assign(size_t(kWidth) * kHeight * 2, 0);
            headers_[i] = VIDEOHDR{};
            headers_[i].lpData = buffers_[i].data();
            headers_[i].dwBufferLength = DWORD(buffers_[i].size());
            headers_[i].dwFlags = VHDR_PREPARED;
            SendDriverMessage(in, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&headers_[i]), sizeof(VIDEOHDR));
        }
        SendDriverMessage(in, DVM_STREAM_START, 0, 0);
        return true;
    }

    void stop() {
        if (!streaming_) return;
        SendDriverMessage(in_, DVM_STREAM_STOP, 0, 0);
        SendDriverMessage(in_, DVM_STREAM_RESET, 0, 0);
        SendDriverMessage(in_, DVM_STREAM_FINI, 0, 0);
        streaming_ = false;
    }

    // Between the window's passes: the machine runs on, finished frames are drawn and requeued.
    void idle() {
        win16::idle();
        for (int i = 0; i < 2; ++i) {
            if (!done_[i]) continue;
            done_[i] = false;
            draw(buffers_[i].data());
            headers_[i].dwFlags = VHDR_PREPARED;
            SendDriverMessage(in_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&headers_[i]), sizeof(VIDEOHDR));
        }
    }

    const win16::Image* image() const { return &image_; }

private:
    static void callback(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR) {
        auto* self = reinterpret_cast<Preview*>(user);
        if (msg != MM_DRVM_DATA) return;
        for (int i = 0; i < 2; ++i)
            if (reinterpret_cast<VIDEOHDR*>(dw1) == &self->headers_[i]) self->done_[i] = true;
    }

    void draw(const uint8_t* data) {
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* row = data + size_t(kHeight - 1 - y) * kWidth * 2;   // rows bottom-up
            for (int x = 0; x < kWidth; ++x) {
                uint16_t p = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
                uint32_t r = (p >> 10 & 31) * 255 / 31, g = (p >> 5 & 31) * 255 / 31, b = (p & 31) * 255 / 31;
                uint32_t c = r << 16 | g << 8 | b;
                for (int dy = 0; dy < kScale; ++dy)
                    for (int dx = 0; dx < kScale; ++dx)
                        image_.pixels[size_t(y * kScale + dy) * size_t(image_.width) + size_t(x * kScale + dx)] = c;
            }
        }
    }

    HDRVR in_ = 0;
    bool streaming_ = false;
    std::vector<uint8_t> buffers_[2];
    VIDEOHDR headers_[2]{};
    volatile bool done_[2]{};
    win16::Image image_;
};

bool readFile(const std::string& path, std::string& text) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    text = s.str();
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: vcap dialog setup|format|source [--script FILE] [--render FILE.png]\n");
    return kUsage;
}

} // namespace

int dialogCommand(Session& s, const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    const std::string which = args[0];
    if (which != "setup" && which != "format" && which != "source") return usage();
    std::string scriptPath, renderPath;
    for (size_t i = 1; i < args.size(); ++i) {
        if ((args[i] == "--script" || args[i] == "--render") && i + 1 < args.size()) {
            (args[i] == "--script" ? scriptPath : renderPath) = args[i + 1];
            ++i;
        } else {
            std::fprintf(stderr, "vcap: dialog: unknown argument '%s'\n", args[i].c_str());
            return usage();
        }
    }

    // Who plays the user: the script, else a window (and a picture of the dialog as it opened).
    win16::Script script;
    script.print = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    script.error = [](const std::string& line) {
        std::fflush(stdout);
        std::fprintf(stderr, "vcap: dialog: %s\n", line.c_str());
    };
    bool scripted = !scriptPath.empty();
    if (scripted) {
        std::string text, error;
        if (!readFile(scriptPath, text)) return fail("dialog: cannot read script '" + scriptPath + "'");
        if (!win16::parseScript(text, script.lines, error)) return fail("dialog: " + scriptPath + ": " + error);
    }
    const std::string display = win16::displaySetting();
    bool window = !scripted && (display == "window" || (display.empty() && win16::dialogWindowAvailable()));
    if (window && !win16::dialogWindowAvailable()) return fail("dialog: cannot open a window (no display available)");
    if (!scripted && !window && renderPath.empty())
        return fail("dialog: no window can be opened here (no display, or display=none); give --script or --render");

    // The channels the dialog needs: the setup dialog needs none, the format dialog the VIDEO_IN
    // channel, the source dialog the VIDEO_EXTERNALIN channel (and VIDEO_IN for its picture).
    HDRVR channel = 0;
    HDRVR config = 0;
    std::unique_ptr<Preview> preview;
    if (which == "setup") {
        config = OpenDriver(s.driverName.c_str(), s.section.empty() ? nullptr : s.section.c_str(), 0);
        if (!config) return fail("dialog: cannot open the driver '" + s.driverName + "': " + win16::lastLoadError());
    } else if (which == "format") {
        channel = s.videoIn = openChannel(s, VIDEO_IN);
        if (!channel) return kFailed;
    } else {
        channel = s.externalIn = openChannel(s, VIDEO_EXTERNALIN);
        if (!channel) return kFailed;
        if (window) {
            s.videoIn = openChannel(s, VIDEO_IN);
            if (s.videoIn) {
                preview = std::make_unique<Preview>();
                if (!preview->start(s.videoIn)) preview.reset();
            }
        }
    }

    win16::DialogUser shown;   // the window, shared by the dialog and its message boxes
    if (window) {
        win16::DialogWindowOptions o;
        o.title = "vcap dialog " + which;
        if (preview) {
            Preview* p = preview.get();
            o.idle = [p] { p->idle(); };
            o.side = [p] { return p->image(); };
        }
        // screens=DIR of the profile: every new picture of the window as a numbered PNG file.
        std::string error;
        std::shared_ptr<win16::View> files = win16::View::openScreens(error);
        if (!files && !error.empty()) return fail(error);
        if (files)
            o.shown = [files](const win16::Image& img) { files->show(img.pixels.data(), img.width, img.height); };
        shown = win16::windowDialogUser(o);
    }
    bool rendered = false;
    win16::Image last;   // the dialog as it looked before the script's last line, for --render
    if (!renderPath.empty())
        script.beforeLine = [&](HWND h) {
            if (!win16::isMessageBox(h)) win16::renderDialog(h, last);
        };
    win16::DialogUser user = [&](HWND h) {
        if (!renderPath.empty() && !scripted && !rendered) {
            rendered = true;
            if (!win16::writeDialogPng(h, renderPath)) std::fprintf(stderr, "vcap: cannot write '%s'\n", renderPath.c_str());
        }
        if (scripted) {
            win16::playScript(h, script);
            if (!renderPath.empty() && !win16::isMessageBox(h) && !win16::dialogEnded(h)) win16::renderDialog(h, last);
        } else if (shown) {
            shown(h);
        }
    };
    win16::DialogUser previous = win16::setDialogUser(user);
    // Message boxes are dialogs too: the script answers them, or the window shows them.
    win16::setMessageBoxAnswerer([](const win16::MessageBoxRecord& r) {
        return win16::dialogMessageBox(r.owner, r.text.c_str(), r.caption.c_str(), r.style);
    });
    if (scripted) win16::setMessageBoxEcho(false);

    size_t failedWrites = win16::profileWriteFailures().size();
    LRESULT result = which == "setup" ? SendDriverMessage(config, DRV_CONFIGURE, 0, 0)
                                      : SendDriverMessage(channel, DVM_DIALOG, 0, 0);

    win16::setDialogUser(previous);
    win16::setMessageBoxAnswerer(nullptr);
    if (preview) preview->stop();
    if (scripted && !renderPath.empty() && last.width > 0) {
        if (!win16::writePng(renderPath, last.pixels.data(), last.width, last.height)) std::fprintf(stderr, "vcap: cannot write '%s'\n", renderPath.c_str());
    }
    if (config) CloseDriver(config, 0, 0);
    std::printf("dialog result: %ld\n", long(result));
    std::fflush(stdout);
    if (script.failed) return kFailed;
    // The driver does not learn that its settings were not saved; the user must.
    const std::vector<std::string>& writes = win16::profileWriteFailures();
    if (writes.size() > failedWrites) {
        std::fprintf(stderr, "vcap: dialog: the settings were not saved: cannot write %s\n", writes[failedWrites].c_str());
        return kFailed;
    }
    if (scripted && script.next < script.lines.size()) {
        const win16::ScriptLine& l = script.lines[script.next];
        std::fprintf(stderr, "vcap: dialog: script line %d: %s: the dialog has ended; %zu line(s) not played\n", l.number,
                     l.verb.c_str(), script.lines.size() - script.next);
        return kUsage;
    }
    if (which != "setup" && result != 1 && result != 2) {
        std::fprintf(stderr, "vcap: dialog: %s\n", errorText(DWORD(result), channel).c_str());
        return kFailed;
    }
    return kOk;
}

} // namespace vcap
