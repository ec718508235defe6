// The DOS program's entry: the banner, the choice between player and recorder, the player's
// key loop, and the way back to the text screen.
#include <cstdio>
#include <cstdlib>

#include "display/video.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"
#include "vcr/zoom.h"

namespace {

// Player states.
constexpr uint8_t kPaused = 0, kPlaying = 1, kQuit = 255;

// Extended keys (scan codes after a 0 or E0h prefix).
constexpr int kShiftTab = 0x0F, kHome = 0x47, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F, kPgDn = 0x51;

// Back to the text screen, unless the EGA/VGA is not the active display (bit 3 of the BIOS's
// mode-options byte at 0040:0087h).
void RestoreTextMode() {
    if (!(pc::peek8(pc::FarPtr(0x40, 0x87)) & 0x08)) SetMode(3);
}

void VolumeUp(MovieHandle* h) { zvSetVolume(h, h->wVolume <= 239 ? uint16_t(h->wVolume + 16) : uint16_t(255)); }
void VolumeDown(MovieHandle* h) { zvSetVolume(h, h->wVolume >= 16 ? uint16_t(h->wVolume - 16) : uint16_t(0)); }

int RunPlayer(const char* programPath, MovieHandle* h, uint32_t frameCount, uint8_t state) {
    LoadBMPDesktop(programPath);
    dDropCount = 0;
    zvSeek(h, 0);
    if (state == kPlaying) zvPlay(h);

    while (state != kQuit) {
        if (h->wSpeed != 0 && zvService(h, &dCurrentFrame) != 0 && state != kPaused) {
            state = kPaused;
            zvPause(h);
        }
        if (!pc::kbhit()) continue;
        int key = pc::getch();
        if (key == 0 || key == 0xE0) {
            int scan = pc::getch();
            // The keys of the table (but Shift-Tab) pause; keys the player ignores change nothing.
            bool listed = scan == kHome || scan == kPgUp || scan == kLeft || scan == kRight || scan == kEnd || scan == kPgDn;
            if (listed) state = kPaused;
            switch (scan) {
            case kShiftTab: zvShuttle(h, int16_t(h->wSpeed - 1)); break;
            case kHome: zvRewind(h); break;
            case kPgUp: zvStep(h, -1); break;
            case kLeft:
                dCurrentFrame -= 15;
                zvSeek(h, int32_t(dCurrentFrame));
                break;
            case kRight:
                dCurrentFrame += 15;
                zvSeek(h, int32_t(dCurrentFrame));
                break;
            case kEnd: zvSeek(h, int32_t(frameCount - 1)); break;
            case kPgDn: zvStep(h, 1); break;
            default: break;
            }
            continue;
        }
        switch (key) {
        case 9: zvShuttle(h, int16_t(h->wSpeed + 1)); break;
        case 13:
            if (state == kPaused) {
                dDropCount = 0;
                zvPlay(h);
                state = kPlaying;
            } else {
                zvPause(h);
                state = kPaused;
            }
            break;
        case 27:
            zvPause(h);
            state = kQuit;
            break;
        case '*': zvShuttle(h, h->wSpeed == 1 ? int16_t(2) : int16_t(1)); break;
        case '+': VolumeUp(h); break;
        case '-': VolumeDown(h); break;
        case '/': ZoomToggle(h, true); break;
        default: break;
        }
    }
    ZoomFullyOut();
    zvClose(h);
    RestoreTextMode();
    return 0;
}

// The recorder's road: the capture side of the program is not part of this build.
int RunRecorder(const char* path) {
    std::printf("The recorder is not available in this version; nothing was recorded%s%s.\n",
                path ? " to " : "", path ? path : "");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::printf("Zenvale DOS AVI Movie Player/Recorder v1.00\n");
    std::printf("Plays AVI movies with sound; records new ones from the capture card.\n\n");

    if (argc < 2) return RunRecorder(nullptr);
    uint32_t frameCount = 0;
    MovieHandle* h = zvOpen(argv[1], &frameCount);
    if (h) return RunPlayer(argv[0], h, frameCount, kPlaying);

    uint16_t attr = 0;
    if (pc::dosGetFileAttr(argv[1], &attr) == 0) {
        std::printf("ERROR: Unable to open movie [%s].\n", argv[1]);
        std::exit(1);
    }
    return RunRecorder(argv[1]);
}
