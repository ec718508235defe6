// Opening a movie and playing it for a few calls on the emulated PC: serving frames and sound,
// seeking, stepping and shuttling both ways. The input is the file; a file of odd length is
// played from the CD-ROM drive (through the read-ahead windows), one of even length from C:.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/support.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"

namespace {

void serve(MovieHandle* h, int calls) {
    uint32_t current = 0;
    for (int i = 0; i < calls; ++i) {
        if (zvService(h, &current)) break;
        pc::kbhit();   // lets virtual time move, as the player's loop does
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string cd = [] {
        std::string dir = fuzz::scratchDir() + "/cd";
        std::filesystem::create_directories(dir);
        return dir;
    }();
    fuzz::bootOnce(("clock=fast display=none audio=none cdrom=" + cd).c_str());
    bool fromCd = size & 1;
    std::string host = fromCd ? cd + "/MOVIE.AVI" : fuzz::writeScratch("movie.avi", data, size);
    if (fromCd) {
        std::FILE* f = std::fopen(host.c_str(), "wb");
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    uint32_t frames = 0;
    MovieHandle* h = zvOpen(fromCd ? "D:\\MOVIE.AVI" : host.c_str(), &frames);
    if (!h) return 0;
    zvSeek(h, 0);
    zvPlay(h);
    serve(h, 12);
    zvShuttle(h, 2);
    serve(h, 4);
    zvShuttle(h, 4);
    serve(h, 4);
    zvShuttle(h, -2);
    serve(h, 4);
    zvStep(h, 1);
    zvStep(h, -1);
    zvSeek(h, int32_t(frames) - 1);
    zvSeek(h, int32_t(frames) + 15);
    zvRewind(h);
    zvPlay(h);
    serve(h, 6);
    zvSetVolume(h, 255);
    zvClose(h);
    return 0;
}
