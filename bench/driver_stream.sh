#!/usr/bin/env bash
# Streaming through vcap and the capture driver at the fast clock: 320 x 240 and 640 x 480 in 16
# and 24 bits, asking for the card's 30 frames a second, for SECONDS of machine time (default 10).
# The pictures that reached the file against the pictures the card made in that time: the card's
# test pattern changes 30000/1001 times a second and carries its own frame counter and a moving
# bar, so each picture the application got is told apart from the one before by its pixels, read
# back by ffmpeg (an outside reader) rather than counted by the driver. The card's count is its
# picture rate over the length of the stream. Then the driver's conversion of a frame against a
# copy of the same memory traffic (bench_driver_convert).
# Fails when vcap fails, when ffmpeg does not find as many pictures in the file as vcap says were
# delivered, or when a delivered picture is the same as the one before it (no new picture taken).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${1:-10}
vcap=$build/vcap/vcap
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

card=$(awk -v t="$seconds" 'BEGIN { print int(t * 30000 / 1001) }')
fields=$(awk -v t="$seconds" 'BEGIN { print int(t * 60000 / 1001) }')   # the driver asks for every field
for size in 320x240 640x480; do
  height=${size#*x}
  for bits in 16 24; do
    rm -f "$dir/s.avi"
    start=$(date +%s.%N)
    out=$(PC_OPTIONS="clock=fast display=none audio=none windir=$dir/windows" \
      "$vcap" stream "$dir/s.avi" "$seconds" --rate 30 --size $size --bits $bits --buffers 4) ||
      fail "vcap stream $size at $bits bits exited with status $?"
    wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    delivered=$(echo "$out" | sed -n 's/.*: \([0-9]*\) frames delivered, \([0-9]*\) skipped.*/\1/p')
    skipped=$(echo "$out" | sed -n 's/.*: \([0-9]*\) frames delivered, \([0-9]*\) skipped.*/\2/p')
    [ -n "$delivered" ] || fail "vcap stream $size at $bits bits did not report its frames: $out"
    # One row from the middle of each picture in the file (empty chunks carry none): a new card
    # picture changes its counter cells and moves its bar.
    sums=$(ffmpeg -v error -i "$dir/s.avi" -vf "crop=iw:1:0:$((height / 2))" -fps_mode passthrough \
      -f framemd5 - | grep -v '^#' | awk -F, '{ print $6 }')
    pictures=$(echo "$sums" | grep -c . || true)
    distinct=$(echo "$sums" | uniq | grep -c . || true)
    echo "stream $size at $bits bits, $seconds s: vcap $delivered delivered, $skipped skipped; ffmpeg reads $pictures pictures, $distinct new; the card made $card pictures in $fields fields; $(printf %.2f "$wall") s of host time"
    [ "$pictures" -eq "$delivered" ] || fail "$size at $bits bits: the file holds $pictures pictures, vcap reported $delivered"
    [ "$distinct" -eq "$pictures" ] || fail "$size at $bits bits: $((pictures - distinct)) delivered pictures repeat the one before"
    [ "$delivered" -gt 0 ] || fail "$size at $bits bits: no picture delivered"
    awk -v a="$distinct" -v b="$card" -v w="$size" -v bits="$bits" 'BEGIN {
      printf "RESULT stream %s %d-bit pictures: ours %d frames, card %d frames, ahead %.3f\n", w, bits, a, b, a / b }'
  done
done
"$build/bench/bench_driver_convert"
