// The DOS program's entry: the banner, the choice between player and recorder, the recorder's
// and the player's key loops, and the way back to the text screen.
#include <cstdio>
#include <cstdlib>

#include "audio/audio.h"
#include "capture/kinovex.h"
#include "display/video.h"
#include "pc/pc.h"
#include "quorvel/quorvel.h"
#include "vcr/zoom.h"

namespace {

// Player states; the recorder's own two. Both end with quit.
constexpr uint8_t kPaused = 0, kPlaying = 1, kQuit = 255;
constexpr uint8_t kRecording = 2, kPreviewing = 3;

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
            // Paused, the movie stands at the frame on the screen, from which the keys count
            // (while playing, the clock may already have passed it).
            bool listed = scan == kHome || scan == kPgUp || scan == kLeft || scan == kRight || scan == kEnd || scan == kPgDn;
            if (listed) {
                state = kPaused;
                zvPause(h);
                dCurrentFrame = uint32_t(h->dPosition);
            }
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
            if (listed) dCurrentFrame = uint32_t(h->dPosition);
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

// The recorder: live preview, and with a path a recording of the cards' picture and sound.
// Ends the program when nothing was recorded or the movie could not be written; otherwise
// returns the new movie reopened for playback.
MovieHandle* RunRecorder(const char* programPath, const char* path, uint32_t* frameCount) {
    bool videoFailed = false, audioReady = false, audioStarted = false, recorded = false;
    uint8_t* audioBuffer = nullptr;

    // The preview needs a screen, as the player does: without one nothing is set up.
    if (QuerySupport(-1) == -1) {
        std::printf("Unknown graphics subsystem.  Program aborted.\n");
        std::exit(1);
    }

    uint16_t rate = 0, channels = 0, bits = 0;
    GetAudioSettings(programPath, &rate, &channels, &bits);
    if (InitAudioRecord(rate, channels, bits) == 0) {
        audioReady = true;
        audioBuffer = static_cast<uint8_t*>(MemAlloc(kAudioRecordBlock));
    }

    // Leaving early puts back what was set up: the cards' interrupt handlers must not outlive
    // the program.
    bool cardStarted = false;
    auto abandon = [&] {
        if (cardStarted) KinovexClose();
        if (audioReady) AudioClose();
        std::exit(1);
    };

    if (GetKinovexSettings(programPath) == 0) {
        std::printf("ERROR: Unable to find INI file containing Kinovex configuration\n");
        std::printf("       information.  Program aborted.\n");
        abandon();
    }
    KinovexSetConfigBuf(&KXConfigBuf, wKinovexXRes);
    cardStarted = true;
    if (Kinovex_Init(&KXConfigBuf) != 0) {
        std::printf("WARNING: Can not initialize Kinovex capture system.  Recording audio only.\n");
        videoFailed = true;
    } else {
        KinovexSetVideoCableFormat(wKinovexInput);
        KinovexIRQEnable();
    }

    AVIRect rect = {0, 0, int16_t(wKinovexXRes - 1), int16_t(wKinovexYRes - 1)};
    MovieHandle* h = audioReady ? zvCreateMovieFile(path, rate, channels, bits, 0, wKinovexFrameRate, &rect)
                                : zvCreateMovieFile(path, 0, 0, 0, 0, wKinovexFrameRate, &rect);
    if (!h) {
        std::printf("ERROR creating new movie [%s].\n", path);
        abandon();
    }
    if (zvBeginAddSamples(h) != 0) {
        std::printf("ERROR setting up new movie [%s].\n", path);
        abandon();
    }

    // The card's pixels are 5-5-5: the preview shows them as such.
    h->videoStream.pFormat->biBitCount = 15;
    SetVideoEnvironment(640, 480, 15, &h->videoStream);
    LoadBMPDesktop(programPath);
    uint8_t state = kPreviewing;
    if (!videoFailed) KinovexIRQClear();

    uint16_t received = 0;   // frames received while recording, to thin out the preview
    while (state != kQuit) {
        if (audioStarted) {
            // Every complete block waiting; while the recording is paused they are dropped, so
            // that the sound goes on in step with the pictures when it carries on.
            bool error = false;
            while (!error) {
                if (Get8KAudioBlock(audioBuffer) == 0) break;
                if (state != kRecording) continue;
                recorded = true;
                error = zvAddSamples(h, kAudioRecordBlock, audioBuffer, 0, nullptr) != 0;
            }
        }
        if (wKinovexBuffValid != 0) {
            if (state == kRecording) {
                // One empty chunk for each frame the card delivered while the last one was in use,
                // so that the movie keeps the card's clock.
                for (uint32_t i = dKinovexDropCount; i > 0; --i) zvAddSamples(h, 0, nullptr, 0, pKinovexBuff);
                recorded = true;
                zvAddSamples(h, 0, nullptr, kKinovexFrameBytes, pKinovexBuff);
                received = uint16_t(received + 1);
                if (received % wKinovexFrameRate == 0) DisplayBitmap(h, pKinovexBuff);
            } else {
                DisplayBitmap(h, pKinovexBuff);
            }
            wKinovexBuffValid = 0;
        }
        wKinovexFrameReq = 1;

        if (!pc::kbhit()) continue;
        switch (pc::getch()) {
        case 13:
            if (state == kPreviewing && path) {
                // The card's input runs from the first start on; its slots are queued once.
                if (audioReady && !audioStarted) {
                    StartAudioRecord();
                    audioStarted = true;
                }
                state = kRecording;
            } else if (state == kRecording) {
                state = kPreviewing;
            }
            break;
        case 27: state = kQuit; break;
        case '+': VolumeUp(h); break;
        case '-': VolumeDown(h); break;
        case '/': ZoomToggle(h, false); break;
        case 'V':
        case 'v':
            if (!videoFailed) {
                wKinovexInput ^= 1;
                KinovexSetVideoCableFormat(wKinovexInput);
            }
            break;
        default: break;
        }
    }

    ZoomFullyOut();
    KinovexClose();
    if (audioReady) {
        AudioClose();
        MemFree(audioBuffer);
    }
    int16_t written = zvEndAddSamples(h);
    if (!recorded) {
        RestoreTextMode();
        if (path) {
            std::printf("No frames recorded.  Deleting empty movie file and exitting.\n");
            pc::dosDelete(path);
        }
        std::exit(0);
    }
    if (written != 0) {
        RestoreTextMode();
        std::printf("ERROR writing new movie [%s]: the disk may be full.  The movie holds what was\n", path);
        std::printf("       recorded before the failure.\n");
        std::exit(1);
    }
    MovieHandle* movie = zvOpen(path, frameCount);
    if (!movie) {
        RestoreTextMode();
        std::printf("ERROR: Unable to open movie [%s].\n", path);
        std::exit(1);
    }
    return movie;
}

} // namespace

int main(int argc, char** argv) {
    std::printf("Zenvale DOS AVI Movie Player/Recorder v1.00\n");
    std::printf("Plays AVI movies with sound; records new ones from the capture card.\n\n");

    uint32_t frameCount = 0;
    if (argc < 2) RunRecorder(argv[0], nullptr, &frameCount);   // preview only: never returns
    MovieHandle* h = zvOpen(argv[1], &frameCount);
    if (h) return RunPlayer(argv[0], h, frameCount, kPlaying);

    uint16_t attr = 0;
    if (pc::dosGetFileAttr(argv[1], &attr) == 0) {
        std::printf("ERROR: Unable to open movie [%s].\n", argv[1]);
        std::exit(1);
    }
    h = RunRecorder(argv[0], argv[1], &frameCount);
    return RunPlayer(argv[0], h, frameCount, kPaused);
}
