#!/usr/bin/env bash
# The recorder at the fast clock: SECONDS (default 60) virtual seconds of 160x120 pictures at 15
# frames a second with 11025 Hz sound from the card's test pattern and tone, against real time
# (one virtual second a wall second), best of three. Then the share of the card's frames that
# reached the file: the card delivers one every four fields (59.94 / 4 a second); each one the
# program missed is an empty chunk in the file.
# Run from the project root after a build: bench/recorder.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
work=build/bench-recorder
rm -rf "$work"
mkdir -p "$work"
cp build/vcr/vcr build/vcr/vcr.ini "$work/"
printf '0.5 Enter\n%s Esc\n%s Esc\n' "$(awk -v s="$secs" 'BEGIN{print s + 0.5}')" "$((secs + 1))" > "$work/keys"

best=""
for _ in 1 2 3; do
  rm -f "$work/new.avi"
  t0=$(date +%s.%N)
  PC_OPTIONS="clock=fast display=none audio=none keys=$work/keys" "$work/vcr" "$work/new.avi" >/dev/null 2>&1
  t1=$(date +%s.%N)
  best=$(echo "$t0 $t1 $best" | awk '{d=$2-$1; if ($3=="" || d<$3) print d; else print $3}')
done

# The index: video entries with data, and empty ones (frames the card delivered that the
# program did not take).
movi=$(od -An -tu4 -j316 -N4 "$work/new.avi" | tr -d ' ')
read -r whole empty sound < <(od -An -v -tu4 -w16 -j$((320 + movi + 8)) "$work/new.avi" |
  awk '$1 == 1650733104 { if ($4 > 0) w++; else e++ } $1 == 1651978544 { a += $4 } END { print w+0, e+0, a+0 }')
delivered=$(awk -v s="$secs" 'BEGIN{printf "%.0f", s * 60000 / 1001 / 4}')
speed=$(awk -v s="$secs" -v t="$best" 'BEGIN{printf "%.1f", s / t}')
echo "recorded $secs virtual s in $best wall s: $whole frames with pictures, $empty empty (skipped by the program), $sound bytes of sound; the card delivered about $delivered"
echo "RESULT frames reaching the file: ours $(awk -v w="$whole" -v e="$empty" 'BEGIN{printf "%.4f", w / (w + e)}') share, card 1 share, ahead $(awk -v w="$whole" -v e="$empty" 'BEGIN{printf "%.4f", w / (w + e)}')"
echo "RESULT recording speed, 160x120 at 15 frames/s with sound: ours $speed virtual s per wall s ($secs s in $best s), real-time 1 virtual s per wall s, ahead $speed"
