#!/usr/bin/env bash
# The player against ffmpeg on the same 640x480 MS Video 1 movie with 8-bit sound.
#  1. Playing to the end with the fast clock, no window and no sound device, against ffmpeg
#     decoding the file alone (ffmpeg -i movie -f null -): wall time, best of three.
#  2. The same with screens=DIR (every picture written as a PNG file), against 1.
#  3. Playing in real time in a window (under Xvfb when no display is attached), sound on SDL's
#     dummy device, against ffplay doing the same: user + system CPU over the movie's length.
# Run from the project root after a build: bench/player.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
work=build/bench-player
mkdir -p "$work"
movie=$work/movie640.avi
if [ ! -s "$movie" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x480:rate=15:duration=$secs" \
    -f lavfi -i "sine=frequency=440:sample_rate=11025:duration=$secs" \
    -c:v msvideo1 -c:a pcm_u8 -ac 1 "$movie"
fi
vcr=build/vcr/vcr
printf '%s Esc\n' "$((secs + 2))" > "$work/end.keys"

best() {   # best wall time in seconds of three runs of a command
  local b=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    b=$(echo "$t0 $t1 $b" | awk '{d=$2-$1; if ($3=="" || d<$3) print d; else print $3}')
  done
  echo "$b"
}

ours=$(best env PC_OPTIONS="clock=fast display=none audio=none keys=$work/end.keys" "$vcr" "$movie")
peer=$(best ffmpeg -v error -i "$movie" -f null -)
echo "fast-clock playback of $secs s of 640x480 MS Video 1: vcr ${ours} s, ffmpeg decoding ${peer} s"
echo "RESULT playback to the end, 640x480 MS Video 1: ours $ours s, ffmpeg-decode $peer s, ahead $(awk -v a="$ours" -v b="$peer" 'BEGIN{printf "%.2f", b/a}')"

# Screens: the same fast-clock playback writing each distinct picture as a PNG file
# (screens=DIR), against the playback without them; goal: at most 5 times the time (ahead 0.2).
plain=$ours
shots=$work/screens
with_screens() {
  rm -rf "$shots"
  env PC_OPTIONS="clock=fast display=none audio=none screens=$shots keys=$work/end.keys" "$vcr" "$movie"
}
ours=$(best with_screens)
echo "fast-clock playback with screens=DIR: ${ours} s for $(ls "$shots" | grep -c png) pictures, without ${plain} s"
echo "RESULT playback with screens, 640x480 MS Video 1: ours $ours s, without-screens $plain s, ahead $(awk -v a="$ours" -v b="$plain" 'BEGIN{printf "%.2f", b/a}')"

# Real time: CPU seconds (user + system) over the same wall time.
xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1024x768x24 >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:97
  sleep 1
fi
cpu() {   # user + system seconds of a command
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{print $1+$2}'
}
export SDL_AUDIODRIVER=dummy
ours=$(cpu env PC_OPTIONS="display=window audio=device keys=$work/end.keys" "$vcr" "$movie")
peer=$(cpu timeout $((secs + 2)) ffplay -v error -autoexit "$movie")
[ -n "$xvfb" ] && kill "$xvfb"
echo "real-time playback with a window: vcr ${ours} CPU s, ffplay ${peer} CPU s"
echo "RESULT real-time playback CPU, 640x480 MS Video 1: ours $ours s, ffplay $peer s, ahead $(awk -v a="$ours" -v b="$peer" 'BEGIN{printf "%.2f", b/a}')"
