// vcap, the capture application: what its files share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "win16/gdi.h"
#include "win16/user.h"
#include "win16/vfw.h"

namespace vcap {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;    // the driver, a file or the machine failed
constexpr int kUsage = 2;     // bad arguments

// The capture driver and its channels for one command.
struct Session {
    std::string driverName;   // as given to OpenDriver
    std::string section;      // SYSTEM.INI section naming it, or ""
    HDRVR videoIn = 0;
    HDRVR externalIn = 0;
};

// Prints "vcap: ..." on standard error; returns kFailed.
int fail(const std::string& message);

// The words for a driver error: the driver's own text when it has one (DVM_GETERRORTEXT on an
// open channel), else the name of the error number.
std::string errorText(DWORD error, HDRVR channel);

// Opens a channel of the given type (VIDEO_IN, ...). On failure prints why and returns 0.
HDRVR openChannel(Session& s, DWORD type);
void closeChannels(Session& s);

// ---- files ----

// Bytes per row of a device-independent bitmap: a multiple of 4.
inline DWORD rowBytes(LONG width, WORD bits) { return DWORD(((uint32_t(width) * bits + 31) & ~31u) / 8); }

// A BMP file of the picture (rows bottom-up, as the driver delivers them) with the palette for
// 8-bit pictures. False with the reason in error.
bool writeBmp(const std::string& path, const BITMAPINFOHEADER& format, const std::vector<RGBQUAD>& palette,
              const uint8_t* bits, std::string& error);

// An uncompressed AVI file with one video stream, written as frames come. The file never grows
// beyond maxBytes (the AVI limit of 4 GiB at most): a frame that would take it past that is not
// added. A write that fails (a full disk, a file-size limit) ends the movie: close() then gives
// up frames from the end until the index fits, so what is left stays a movie.
class AviWriter {
public:
    static constexpr uint64_t kMaxBytes = 0xFFFFFFFFu;   // the 32-bit sizes of a RIFF file

    ~AviWriter();
    bool open(const std::string& path, const BITMAPINFOHEADER& format, const std::vector<RGBQUAD>& palette,
              DWORD microSecPerFrame, DWORD rate, DWORD scale, uint64_t maxBytes,
              std::string& error);                // rate / scale frames a second
    bool addFrame(const uint8_t* data, DWORD size);   // size 0: an empty chunk (a skipped frame)
    bool close(std::string& error);                   // index and final sizes
    DWORD frames() const { return DWORD(index_.size()); }
    DWORD pictures() const {   // frames that are not empty
        DWORD n = 0;
        for (const Entry& e : index_) n += e.size != 0;
        return n;
    }
    bool failed() const { return failed_; }          // a write failed
    bool full() const { return full_; }              // the size limit was reached
    int writeError() const { return errno_; }
    DWORD dropped() const { return dropped_; }       // frames given up to make room for the index
    void discard();   // removes the file when it is a regular file (not a device named as the movie)

private:
    struct Entry {
        DWORD offset, size;
    };
    bool writeAll(const uint8_t* data, size_t size);
    int fd_ = -1;
    bool regular_ = false;
    std::string path_;
    uint64_t maxBytes_ = kMaxBytes;
    uint64_t end_ = 0;             // end of the last whole chunk
    size_t moviStart_ = 0;         // file offset of the 'movi' list's type
    size_t avihAt_ = 0, strhAt_ = 0, moviSizeAt_ = 0;
    DWORD maxChunk_ = 0;
    std::vector<Entry> index_;
    bool failed_ = false, full_ = false;
    int errno_ = 0;
    DWORD dropped_ = 0;
};

// The palette of the VIDEO_IN channel (DVM_PALETTE); empty when the driver has none.
std::vector<RGBQUAD> channelPalette(HDRVR videoIn);

// The settings in effect, as the driver's dialogs show them ("Settings in effect:" and a
// KEY=VALUE line each); nothing when the driver has no such dialogs.
void printSettingsInEffect(Session& s);
// vcap set KEY=VALUE...: through the dialogs, as a user sets them, saved by their OK.
int setCommand(Session& s, const std::vector<std::string>& assignments);
// vcap formats: the sizes and depths the driver takes.
int formatsCommand(Session& s);
// The sizes the driver takes at a depth (0: any), as "80x60, 160x120, ...".
std::string sizesText(HDRVR videoIn, int bits);

// The dialog command (setup, format, source).
int dialogCommand(Session& s, const std::vector<std::string>& args);

} // namespace vcap
