// The background picture: a bitmap file beside the program, drawn on a 640 x 480 screen of
// SCREEN_BITS (8, 15, 16 or 24: one target each, so that the mode is set once). The input is
// the file.
#include <string>

#include "display/video.h"
#include "fuzz/support.h"
#include "quorvel/quorvel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::bootOnce("clock=fast display=none audio=none sound=none capture=none adapter=vesa "
                   "vesa.modes=640x480x8,640x480x15,640x480x16,640x480x24");
    static const bool screen = [] {
        BITMAPINFOHEADER format{};
        format.biSize = 40;
        format.biWidth = 160;
        format.biHeight = 120;
        format.biBitCount = SCREEN_BITS;
        MovieHandle movie{};
        movie.videoStream.pFormat = &format;
        movie.videoStream.dRowDirection = -1;
        return SetVideoEnvironment(640, 480, SCREEN_BITS, &movie.videoStream) == 1 && mibInfo.XResolution == 640;
    }();
    if (!screen) __builtin_trap();
    fuzz::writeScratch("VCR.bmp", data, size);
    static const std::string program = "C:" + fuzz::scratchDir() + "/VCR.EXE";
    LoadBMPDesktop(program.c_str());
    return 0;
}
