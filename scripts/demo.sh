#!/usr/bin/env bash
# Makes a demo movie on the spot (ffmpeg: a test picture with a tone, MS Video 1 with 8-bit
# sound) and plays it in the player, in a window, with sound; or plays the movie given.
# Without a display it plays under a virtual X server; without a terminal the demo ends itself
# with Esc after it has played.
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
opts="${PC_OPTIONS:-}"
if [ -z "${1:-}" ] && [ ! -t 0 ] && [[ "$opts" != *keys=* ]]; then
  printf '14 Esc\n' > "$demo/demo.keys"
  opts="$opts keys=$demo/demo.keys"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec env PC_OPTIONS="$opts" xvfb-run -a build/vcr/vcr "$movie"
fi
exec env PC_OPTIONS="$opts" build/vcr/vcr "$movie"
