#!/usr/bin/env bash
# Movies of every kind the player takes: ffmpeg's (with sound, several codecs and depths) and
# the tests' own builder's; small, so that each run is quick.
set -euo pipefail
out=$1
"$FUZZ_SEEDGEN" avi "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@" >/dev/null 2>&1; }
src="-f lavfi -i testsrc=size=32x24:rate=15:duration=0.4 -f lavfi -i sine=sample_rate=11025:duration=0.4"
ff $src -c:v msvideo1 -c:a pcm_u8 -ac 1 "$out/msvc16.avi"
ff $src -c:v rawvideo -pix_fmt rgb555le -c:a pcm_u8 -ac 1 "$out/rgb15.avi"
ff $src -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 -ac 1 "$out/bgr24.avi"
ff $src -c:v rawvideo -pix_fmt pal8 -c:a pcm_u8 -ac 1 "$out/pal8.avi"
ff -f lavfi -i testsrc=size=16x8:rate=15:duration=0.3 -c:v msvideo1 "$out/msvc16_silent.avi"
ff -f lavfi -i sine=sample_rate=8000:duration=0.3 -c:a pcm_u8 "$out/sound_only.avi"
