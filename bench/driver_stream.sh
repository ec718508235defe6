#!/usr/bin/env bash
# Streaming through vcap and the capture driver at the fast clock: 320 x 240 and 640 x 480 in 16
# and 24 bits at the card's 30 frames a second, for SECONDS of machine time (default 10). Frames
# delivered against the frames the slice schedule can deliver in that time (a frame is due every
# 33.333 ms; its slices are taken one a field, on even field interrupts but for the first of
# several, 16.683 ms a field); then the driver's conversion of a frame against memcpy of the
# same output bytes (bench_driver_convert).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${1:-10}
vcap=$build/vcap/vcap
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The frames the schedule delivers: slices per frame, microseconds per frame, interrupts.
schedule() {
  awk -v s="$1" -v us="$2" -v n="$3" 'BEGIN {
    frames = 0; slice = 0
    for (c = 1; c <= n; c++) {
      elapsed = int(c * 16683 / 1000); due = int(frames * us / 1000)
      if (due > elapsed) continue
      if ((c % 2) == 1 && (s < 2 || slice != 0)) continue
      slice = (slice + 1) % s
      if (slice == 0) frames++
    }
    print frames }'
}

for size in 320x240 640x480; do
  slices=4; [ $size = 640x480 ] && slices=16
  for bits in 16 24; do
    start=$(date +%s.%N)
    out=$(PC_OPTIONS="clock=fast display=none audio=none windir=$dir/windows" \
      "$vcap" stream "$dir/s.avi" "$seconds" --rate 30 --size $size --bits $bits --buffers 4)
    wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    delivered=$(echo "$out" | sed -n 's/.*: \([0-9]*\) frames delivered, \([0-9]*\) skipped.*/\1/p')
    skipped=$(echo "$out" | sed -n 's/.*: \([0-9]*\) frames delivered, \([0-9]*\) skipped.*/\2/p')
    interrupts=$(awk -v t="$seconds" 'BEGIN { print int(t * 60000 / 1001) }')
    possible=$(schedule $slices 33333 "$interrupts")
    echo "stream $size at $bits bits, $seconds s: $delivered delivered, $skipped skipped, $possible the schedule allows, $(printf %.2f "$wall") s of host time"
    awk -v a="$delivered" -v b="$possible" -v w="$size" -v bits="$bits" 'BEGIN {
      printf "RESULT stream %s %d-bit frames: ours %d frames, slice schedule %d frames, ahead %.2f\n", w, bits, a, b, a / b }'
  done
done
"$build/bench/bench_driver_convert"
