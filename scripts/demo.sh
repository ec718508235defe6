#!/usr/bin/env bash
# Makes a demo movie on the spot (ffmpeg: a test picture with a tone, MS Video 1 with 8-bit
# sound) and plays it in the player, in a window, with sound; or plays the movie given.
# Without a display it plays under a virtual X server; without a terminal it ends itself with
# Esc after the movie has played (VCR names another player binary, as the tests do).
set -euo pipefail
cd "$(dirname "$0")/.."
demo=build/demo
mkdir -p "$demo"
movie=${1:-$demo/demo.avi}
if [ -z "${1:-}" ] && [ ! -s "$movie" ]; then
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=size=320x240:rate=15:duration=12" \
    -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=11025:duration=12" \
    -c:v msvideo1 -pix_fmt rgb555le -c:a pcm_u8 -ac 1 "$movie"
fi
vcr=${VCR:-build/vcr/vcr}
opts="${PC_OPTIONS:-}"
if [ ! -t 0 ] && [[ "$opts" != *keys=* ]]; then
  # No one at the keyboard: Esc two seconds after the movie's end.
  seconds=14
  if [ -n "${1:-}" ]; then
    length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie" 2>/dev/null || true)
    seconds=$(awk -v d="$length" 'BEGIN { if (d + 0 > 0) printf "%d", d + 2.999; else print 0 }')
  fi
  if [ "$seconds" -gt 0 ]; then
    keys=$(mktemp)
    trap 'rm -f "$keys"' EXIT
    printf '%s Esc\n' "$seconds" > "$keys"
    opts="$opts keys=$keys"
  fi
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [[ "$opts" != *display=none* ]] && command -v xvfb-run >/dev/null; then
  env PC_OPTIONS="$opts" xvfb-run -a "$vcr" "$movie"
else
  env PC_OPTIONS="$opts" "$vcr" "$movie"
fi
