// The host services, the one interface to the outside world for those above the machine: the
// window and the picture window, PNG screens and files, the keys the host reports, the audio
// device and WAV files, the terminal, the video sources. Nothing here knows the machine; the
// machine's side of each (pc/) hands over plain data: pixels, samples, host keys, times.
#pragma once
#include "pc/host/audio.h"
#include "pc/host/keys.h"
#include "pc/host/screen.h"
#include "pc/host/terminal.h"
#include "pc/host/videosource.h"
#include "pc/host/wav.h"
#include "pc/host/window.h"
