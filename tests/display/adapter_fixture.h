// The display code on the emulated video adapter: a fresh machine of a given profile, and a
// movie handle whose bitmap header the test fills.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "display/video.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/video/adapter.h"
#include "quorvel/quorvel.h"
#include "tests/display/display_state.h"

namespace adaptertest {

// Boots "clock=fast display=none audio=none " + options with the display's globals reset.
// Null when the profile has no adapter.
inline pc::VideoAdapter* bootAdapter(const std::string& options) {
    resetDisplayState();
    pc::Machine& m = pc::boot("clock=fast display=none audio=none " + options);
    return m.find<pc::VideoAdapter>();
}

inline void shutDown() {
    pc::powerOff();
    resetDisplayState();
}

struct Movie {
    BITMAPINFOHEADER format{};
    MovieHandle handle{};

    Movie(int32_t w, int32_t h, uint16_t bits) {
        format.biSize = 40;
        format.biWidth = w;
        format.biHeight = h;
        format.biBitCount = bits;
        handle.videoStream.pFormat = &format;
        handle.videoStream.dRowDirection = -1;
        handle.videoStream.dPictureWidth = uint32_t(w);
    }
    Movie(const Movie&) = delete;
    VideoStream& v() { return handle.videoStream; }
};

} // namespace adaptertest
