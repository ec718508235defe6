// The DOS program's entry: the banner, the choice between player and recorder, the recorder's
// and the player's key loops, and the way back to the text screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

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

// Set when the writer stopped the recording: the program then ends with status 1.
bool iRecordingCut = false;

void ReportWriteError(const char* path, uint16_t why) {
    if (why == kWriteLimit)
        std::printf("ERROR: New movie [%s] has reached the largest size an AVI file can have.\n", path);
    else
        std::printf("ERROR writing new movie [%s]: the disk is full or the file may grow no further.\n", path);
    std::printf("       Recording stopped; the movie holds what was recorded before.\n");
    iRecordingCut = true;
}

// The sound the card can record: one channel of 8 bits at 1 000 000 / d samples a second for a
// whole divisor d (the time constant is 256 - d), 4000 to 24000 a second, so that the player can
// play it back at the same rate. Values it cannot take are replaced with a warning naming what is
// used. The rate passed to the card and the rate the samples come at are returned.
void CardSoundSettings(uint16_t* rate, uint16_t* channels, uint16_t* bits, uint32_t* cardRate) {
    if (*channels != 1) {
        std::printf("WARNING: The sound card records one channel only, not %u.  Recording mono.\n", unsigned(*channels));
        *channels = 1;
    }
    if (*bits != 8) {
        std::printf("WARNING: The sound card records 8 bits a sample only, not %u.  Recording 8 bits.\n", unsigned(*bits));
        *bits = 8;
    }
    uint32_t asked = *rate;
    uint32_t divisor = asked >= 4000 ? 1000000 / asked : 250;
    if (divisor < 42) divisor = 42;   // 1 000 000 / 41 is above 24000
    if (divisor > 250) divisor = 250;
    *cardRate = 1000000 / divisor;
    // The rate whose time constant gives this divisor, and which the card accepts.
    *rate = uint16_t(*cardRate);
    if (asked < 4000 || asked > 24000 || 1000000 / asked != divisor)
        std::printf("WARNING: The sound card records 4000 to 24000 samples a second.  Recording %lu a second.\n",
                    static_cast<unsigned long>(*cardRate));
}

// The card delivers a frame every (register 14h) fields, its fields coming 60000 / 1001 a second:
// the rate as a ratio in lowest terms. A FrameRate it cannot deliver is warned of.
void CardFrameRate(uint32_t* rate, uint32_t* scale) {
    uint32_t fields = KXConfigBuf.bRegs[0x14] ? KXConfigBuf.bRegs[0x14] : 1;
    uint32_t g = std::gcd(60000u, 1001 * fields);
    uint32_t r = 60000 / g, sc = 1001 * fields / g;
    *rate = r;
    *scale = sc;
    double delivered = double(r) / sc, asked = wKinovexFrameRate;
    if (delivered < asked * 0.99 || delivered > asked * 1.01)
        std::printf("WARNING: The capture card cannot deliver %u frames a second.  Recording %.3f frames a second.\n",
                    unsigned(wKinovexFrameRate), delivered);
}

// The sound kept of a recording: stretches of the card's input in stream bytes (counted from
// the start of its recording), each from a key press that started or carried on the recording
// for as long as the pictures of that stretch last. The input of a stretch reaches the program
// a block at a time, after the fact; each block is written as far as it falls inside stretches.
struct SoundStretch {
    uint32_t from, to;   // to: kOpen while the stretch is still being recorded
};
constexpr uint32_t kOpen = 0xFFFFFFFFu;

struct SoundKeeper {
    SoundStretch* stretch = nullptr;
    uint32_t count = 0, room = 0;
    uint32_t taken = 0;       // stream bytes handed out by the audio front
    uint32_t assigned = 0;    // bytes of the closed stretches
    uint32_t written = 0;     // bytes written to the movie

    void open(uint32_t from) {
        if (count == room) {
            room += 16;
            stretch = static_cast<SoundStretch*>(MemRealloc(stretch, room * uint32_t(sizeof(SoundStretch))));
        }
        stretch[count++] = {from, kOpen};
    }
    // Closes the open stretch so that the sound kept in all is 'total' bytes.
    void close(uint32_t total) {
        SoundStretch& s = stretch[count - 1];
        uint32_t length = total > assigned ? total - assigned : 0;
        s.to = s.from + length;
        assigned += length;
    }
    // Writes what of stream bytes [taken, taken + n) the stretches keep; drops finished stretches.
    // False when a write failed.
    bool write(MovieHandle* h, const uint8_t* data, uint32_t n, bool* recorded) {
        bool ok = true;
        uint32_t end = taken + n, done = 0;
        for (uint32_t i = 0; i < count; ++i) {
            SoundStretch& s = stretch[i];
            uint32_t a = s.from > taken ? s.from : taken, b = s.to < end ? s.to : end;
            if (a < b) {
                ok = zvAddSamples(h, b - a, data + (a - taken), 0, nullptr) == 0 && ok;
                written += b - a;
                *recorded = true;
            }
            if (s.to <= end) ++done;
            else break;
        }
        for (uint32_t i = done; i < count; ++i) stretch[i - done] = stretch[i];
        count -= done;
        taken = end;
        return ok;
    }
    // Stream bytes still to come before every closed stretch is written.
    uint32_t wanted() const { return count > 0 && stretch[count - 1].to != kOpen ? stretch[count - 1].to : taken; }
};

// The recorder's status line: text in the adapter's 8 x 8 graphics characters (the table INT 43h
// points at), white on black, on the screen below the preview, never in the card's pictures.
// Drawn through the movie's raster converter, so that it suits any screen depth.
constexpr int kStatusChars = 60;
void DrawStatus(MovieHandle* h, const char* text) {
    static uint8_t font[128 * 8];
    static bool fontRead = false;
    VideoStream& v = h->videoStream;
    if (bZoomLevel != 0 || v.pRasterFunc == nullptr) return;   // the magnified screen shows the preview only
    if (!fontRead) {
        pc::readFar(pc::FarPtr::fromDword(pc::peek32(pc::FarPtr(0, 0x43 * 4))), font, sizeof font);
        fontRead = true;
    }
    int chars = mibInfo.XResolution / 8 < kStatusChars ? mibInfo.XResolution / 8 : kStatusChars;
    int x0 = (mibInfo.XResolution - chars * 8) / 2;
    int y0 = int16_t(v.wYPos) + v.pFormat->biHeight + 16;
    if (chars <= 0 || x0 < 0 || y0 < 0 || y0 + 8 > mibInfo.YResolution) return;
    uint16_t row[kStatusChars * 8];
    bool ended = false;
    for (int r = 0; r < 8; ++r) {
        ended = false;
        for (int c = 0; c < chars; ++c) {
            if (text[c] == 0) ended = true;
            uint8_t ch = ended ? ' ' : uint8_t(text[c]);
            uint8_t bits = ch < 128 ? font[ch * 8 + r] : 0;
            for (int b = 0; b < 8; ++b) row[c * 8 + b] = (bits & (0x80 >> b)) ? 0x7FFF : 0;
        }
        uint32_t address = uint32_t(y0 + r) * mibInfo.BytesPerScanLine + uint32_t(x0) * v.bScreenBytes;
        Set64KPage(uint16_t(address >> 16));
        v.pRasterFunc(reinterpret_cast<const uint8_t*>(row), pc::FarPtr(0xA000, uint16_t(address)), uint16_t(chars * 8),
                      nullptr);
    }
}

// Time in the BIOS's ticks (18.2 a second).
uint32_t BiosTicks() { return pc::peek32(pc::FarPtr(0x40, 0x6C)); }

// The recorder: live preview, and with a path a recording of the cards' picture and sound.
// Ends the program when nothing was recorded or the movie cannot be opened again; otherwise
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
    uint32_t cardRate = 0;
    GetAudioSettings(programPath, &rate, &channels, &bits);
    CardSoundSettings(&rate, &channels, &bits, &cardRate);
    if (InitAudioRecord(rate, channels, bits) == 0) {
        audioReady = true;
        audioBuffer = static_cast<uint8_t*>(MemAlloc(kAudioRecordBlock));
    } else {
        std::printf("WARNING: Can not initialize the sound card.  Recording without sound.\n");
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
        if (KinovexIRQCheck() == 0) {
            std::printf("WARNING: No interrupt from the Kinovex capture card on line %u.  Check the Interrupt\n",
                        unsigned(nKinovexInterrupt));
            std::printf("         setting.  Recording audio only.\n");
            videoFailed = true;
        }
    }
    uint32_t videoRate = 0, videoScale = 0;
    CardFrameRate(&videoRate, &videoScale);

    AVIRect rect = {0, 0, int16_t(wKinovexXRes - 1), int16_t(wKinovexYRes - 1)};
    // The header states the rate the card takes its samples at.
    MovieHandle* h = audioReady ? zvCreateMovieFile(path, cardRate, channels, bits, 0, wKinovexFrameRate, &rect)
                                : zvCreateMovieFile(path, 0, 0, 0, 0, wKinovexFrameRate, &rect);
    if (!h) {
        std::printf("ERROR creating new movie [%s].\n", path);
        abandon();
    }
    zvSetVideoRate(h, videoRate, videoScale);
    // The volume keys step from the card's volume as it stands, as the player's do; they set
    // the volume the new movie plays at afterwards, not the recording's level.
    if (audioReady) h->wVolume = uint16_t(GetAudioVolume());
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

    // Sound bytes a number of frames lasts, at the rate the header states. Stretches begin and end
    // on even bytes, so that every sound chunk has the even size RIFF chunks keep.
    auto soundFor = [&](uint32_t n) {
        return uint32_t((uint64_t(n) * cardRate * videoScale + videoRate) / (2ull * videoRate) * 2);
    };
    auto soundNow = [&] { return AudioBytesRecorded() & ~1u; };
    SoundKeeper sound;
    uint32_t frames = 0, missed = 0;   // video chunks written; of them, empty ones
    uint32_t frameBase = 0;            // card interrupts before the first frame that may be kept
    bool segmentStarted = false;       // the stretch since the last Enter has its first frame
    uint16_t received = 0;             // frames received while recording, to thin out the preview
    bool finishing = false;            // Esc pressed: the last stretch's sound still to come
    uint32_t finishBy = 0;             // BIOS tick after which the wait gives up
    uint8_t* tail = audioReady ? static_cast<uint8_t*>(MemAlloc(kAudioRecordBlock)) : nullptr;
    bool everRecorded = false;         // Enter has started the recording once
    // A card that interrupts not once in the first second of recording sends no pictures: the
    // sound then follows the key presses alone, as without the card.
    bool pictureless = false;
    uint32_t firstTicks = 0;
    char shownStatus[128] = "";
    uint64_t shownKey[4] = {~0ull, ~0ull, ~0ull, ~0ull};   // state, frames, missed, sound written

    // Enter: the picture and the sound start again from the key press.
    auto startStretch = [&] {
        frameBase = dKinovexIntCount;
        segmentStarted = false;
        if (audioStarted) sound.open(soundNow());
    };
    // Enter or Esc while recording: the sound of the stretch lasts as long as its pictures (or,
    // without pictures, up to the key press).
    auto endStretch = [&] {
        if (!audioStarted) return;
        if (videoFailed || pictureless) sound.close(sound.assigned + (soundNow() - sound.stretch[sound.count - 1].from));
        else sound.close(soundFor(frames));
    };

    while (state != kQuit) {
        if (audioStarted) {
            // Every complete block waiting, written as far as the stretches keep it; while a
            // stretch is being recorded, only as far as its pictures have come.
            bool error = false;
            while (!error && (videoFailed || pictureless || sound.count == 0 || sound.stretch[sound.count - 1].to != kOpen ||
                              sound.taken + kAudioRecordBlock <=
                                  sound.stretch[sound.count - 1].from + (soundFor(frames) - sound.assigned))) {
                if (Get8KAudioBlock(audioBuffer) == 0) break;
                error = !sound.write(h, audioBuffer, kAudioRecordBlock, &recorded);
            }
        }
        if (finishing) {
            // The sound of the last stretch: the blocks still to come, then what the card holds of
            // the block it is filling.
            uint32_t want = sound.wanted();
            if (want <= sound.taken) break;
            if (GetAudioRecordTail(tail, want - sound.taken) != 0) {
                sound.write(h, tail, want - sound.taken, &recorded);
                break;
            }
            if (int32_t(BiosTicks() - finishBy) > 0) break;
            continue;
        }
        if (state == kRecording && !pictureless && !videoFailed && dKinovexIntCount == 0 &&
            BiosTicks() - firstTicks > 18)
            pictureless = true;
        if (state == kRecording && !segmentStarted && dKinovexIntCount > frameBase + 4) {
            // No whole frame for a while: the stretch starts without one.
            segmentStarted = true;
        }
        if (state == kRecording && segmentStarted) {
            // With no frame waiting, every card interrupt so far has passed: those that brought no
            // whole frame are missed frames, written as they pass, so that the movie keeps the
            // card's clock even while no frame comes whole.
            // (Two reads with no interrupt point between them: the handler cannot run there.)
            uint32_t passed = dKinovexIntCount;
            bool waiting = wKinovexBuffValid != 0;
            for (; !waiting && passed > frameBase; ++frameBase, ++frames, ++missed)
                zvAddSamples(h, 0, nullptr, 0, pKinovexBuff);
        }
        if (wKinovexBuffValid != 0) {
            if (state == kRecording) {
                // Only frames taken after the key press count, and only the frames missed since.
                uint32_t at = dPrevIntCount;
                if (at > frameBase) {
                    uint32_t skipped = at - frameBase - 1;
                    if (!segmentStarted) {
                        // A stretch starts on a picture: its sound starts that much later.
                        if (audioStarted && sound.count > 0) sound.stretch[sound.count - 1].from += soundFor(skipped);
                        skipped = 0;
                        segmentStarted = true;
                    }
                    // One empty chunk for each frame the card delivered while the last one was in
                    // use, so that the movie keeps the card's clock.
                    for (uint32_t i = skipped; i > 0; --i) zvAddSamples(h, 0, nullptr, 0, pKinovexBuff);
                    frameBase = at;
                    recorded = true;
                    zvAddSamples(h, 0, nullptr, kKinovexFrameBytes, pKinovexBuff);
                    frames += skipped + 1;
                    missed += skipped;
                }
                received = uint16_t(received + 1);
                if (received % wKinovexFrameRate == 0) DisplayBitmap(&h->videoStream, pKinovexBuff);
            } else {
                DisplayBitmap(&h->videoStream, pKinovexBuff);
            }
            wKinovexBuffValid = 0;
        }
        wKinovexFrameReq = 1;
        if (state == kRecording && wWriteError != 0) {
            // The movie can take no more: the recording ends here, as at Esc, with word why.
            ReportWriteError(path, wWriteError);
            state = kQuit;
        }

        // What the status line shows changes only with the state, the frames and the sound
        // written: formatted again only then, not at every turn of this loop.
        const uint64_t statusKey[] = {uint64_t(state), frames, missed, sound.written};
        if (path && everRecorded && std::memcmp(statusKey, shownKey, sizeof statusKey) != 0) {
            std::memcpy(shownKey, statusKey, sizeof statusKey);
            // Recording or paused, the movie's length so far, its frames, the missed ones, the
            // file's size.
            uint32_t tenths = frames == 0 ? (cardRate ? uint32_t(uint64_t(sound.written) * 10 / cardRate) : 0)
                                          : uint32_t((uint64_t(frames) * videoScale * 10 + videoRate / 2) / videoRate);
            long bytes = h->pFile ? std::ftell(h->pFile) : 0;
            char text[128];
            std::snprintf(text, sizeof text, "%-9s %lu:%02lu.%lu  %lu frames  %lu missed  %lu.%lu MB",
                          state == kRecording ? "RECORDING" : "PAUSED", static_cast<unsigned long>(tenths / 600),
                          static_cast<unsigned long>(tenths / 10 % 60), static_cast<unsigned long>(tenths % 10),
                          static_cast<unsigned long>(frames), static_cast<unsigned long>(missed),
                          static_cast<unsigned long>(bytes / 1048576), static_cast<unsigned long>(bytes % 1048576 * 10 / 1048576));
            if (std::strcmp(text, shownStatus) != 0) {
                DrawStatus(h, text);
                std::strcpy(shownStatus, text);
            }
        }

        if (!pc::kbhit()) continue;
        switch (pc::getch()) {
        case 13:
            if (state == kPreviewing && path) {
                // The card's input runs from the first start on; its slots are queued once.
                if (audioReady && !audioStarted) {
                    StartAudioRecord();
                    audioStarted = true;
                }
                if (!everRecorded) firstTicks = BiosTicks();
                startStretch();
                state = kRecording;
                everRecorded = true;
            } else if (state == kRecording) {
                endStretch();
                state = kPreviewing;
            }
            break;
        case 27:
            if (state == kRecording) endStretch();
            if (audioStarted) {
                finishing = true;
                // At most two blocks of sound to wait for, and a second to spare.
                finishBy = BiosTicks() + 19 + uint32_t(2ull * kAudioRecordBlock * 19 / (cardRate ? cardRate : 1));
            } else {
                state = kQuit;
            }
            break;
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
        MemFree(tail);
    }
    MemFree(sound.stretch);
    int16_t written = zvEndAddSamples(h);
    if (!recorded) {
        RestoreTextMode();
        if (path) {
            std::printf("No frames recorded.  Deleting empty movie file and exitting.\n");
            pc::dosDelete(path);
        }
        std::exit(0);
    }
    // A failure met only by the index at the end: the movie lost its last chunks to it.
    if (written != 0 && !iRecordingCut) ReportWriteError(path, kWriteShort);
    // What was recorded, in one line.
    uint32_t tenths = frames ? uint32_t((uint64_t(frames) * videoScale * 10 + videoRate / 2) / videoRate)
                             : (cardRate ? uint32_t(uint64_t(sound.written) * 10 / cardRate) : 0);
    pc::FindData find{};
    uint32_t size = pc::dosFindFirst(path, 0, &find) == 0 ? find.size : 0;
    std::printf("Recorded %lu frames (%lu missed), %lu:%02lu.%lu, %lu bytes: %s\n", static_cast<unsigned long>(frames),
                static_cast<unsigned long>(missed), static_cast<unsigned long>(tenths / 600),
                static_cast<unsigned long>(tenths / 10 % 60), static_cast<unsigned long>(tenths % 10),
                static_cast<unsigned long>(size), path);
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
    int status = RunPlayer(argv[0], h, frameCount, kPaused);
    return iRecordingCut ? 1 : status;
}
