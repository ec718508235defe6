#!/usr/bin/env bash
# The recorder at the fast clock against ffmpeg writing the same bytes. vcr records SECONDS
# (default 60) virtual seconds of 160x120 pictures at 15 frames a second with 11025 Hz sound from
# the card's test pattern and tone (clock=fast display=none audio=none); its time runs from the
# start of the process to the close of the finished file (seen by inotify), so the reopen of the
# new movie in the player that follows is not counted. The peer is ffmpeg, as a whole process
# too, putting the very bytes of that recording (its 5-5-5 pictures and u8 sound, taken out of
# our file beforehand) into an AVI file: rawvideo in, the rawvideo codec out (a plain copy of
# each picture's bytes; the AVI writer refuses a stream copy of 5-5-5 pixels), the sound copied.
# Runs of the two alternate, and the medians are compared.
# The program fails when a run fails, when the recording misses pictures or sound the card
# delivered (the card delivers a picture every four fields, 59.94 / 4 a second; frames the
# program did not take are empty chunks in its index), or when ffmpeg's file does not hold the
# same bytes.
# Run from the project root after a build: bench/recorder.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
rounds=5
work=build/bench-recorder
rm -rf "$work"
mkdir -p "$work"
cp build/vcr/vcr build/vcr/vcr.ini "$work/"
printf '0.5 Enter\n%s Esc\n%s Esc\n' "$(awk -v s="$secs" 'BEGIN{print s + 0.5}')" "$((secs + 1))" > "$work/keys"
fail() { echo "FAIL: $*" >&2; exit 1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Close events of the files in the work directory, each with its time.
events=$work/events
mkfifo "$work/watch"
inotifywait -q -m -e close_write --format '%f' "$work" > "$work/watch" 2>/dev/null &
watcher=$!
while read -r f; do echo "$EPOCHREALTIME $f"; done < "$work/watch" > "$events" &
reader=$!
trap 'kill $watcher $reader 2>/dev/null || true' EXIT
sleep 0.5

record() {   # one recording; prints the seconds from the start to the close of new.avi
  rm -f "$work/new.avi"
  local t0=$EPOCHREALTIME
  PC_OPTIONS="clock=fast display=none audio=none keys=$work/keys" "$work/vcr" "$work/new.avi" >/dev/null 2>&1 ||
    fail "vcr exited with status $? while recording"
  sleep 0.1   # the watcher's last line
  local closed
  closed=$(awk -v t0="$t0" '$2 == "new.avi" && $1 > t0 { c = $1 } END { print c }' "$events")
  [ -n "$closed" ] || fail "no close of the recorded file was seen"
  awk -v a="$t0" -v b="$closed" 'BEGIN { printf "%.4f\n", b - a }'
}

check() {   # the recording holds every picture and the sound the card delivered
  [ -s "$work/new.avi" ] || fail "vcr wrote no file"
  local movi whole empty sound delivered
  movi=$(od -An -tu4 -j316 -N4 "$work/new.avi" | tr -d ' ')
  read -r whole empty sound < <(od -An -v -tu4 -w16 -j$((320 + movi + 8)) "$work/new.avi" |
    awk '$1 == 1650733104 { if ($4 > 0) w++; else e++ } $1 == 1651978544 { a += $4 } END { print w+0, e+0, a+0 }')
  delivered=$(awk -v s="$secs" 'BEGIN{printf "%.0f", s * 60000 / 1001 / 4}')
  echo "$whole $empty $sound $delivered"
  [ $((whole + empty)) -ge $((delivered - 2)) ] || fail "the index holds $((whole + empty)) frames; the card delivered about $delivered"
  [ "$whole" -gt 0 ] || fail "no picture was recorded"
  [ "$sound" -ge $((secs * 11025 - 2 * 8192)) ] || fail "$sound bytes of sound recorded in $secs s at 11025 Hz"
}

# The bytes of a first recording, for ffmpeg to write.
record >/dev/null
read -r whole empty sound delivered < <(check)
ffmpeg -v error -y -i "$work/new.avi" -map 0:v -c copy -f rawvideo "$work/video.raw" -map 0:a -c copy -f u8 "$work/sound.raw"
[ "$(stat -c %s "$work/video.raw")" -eq $((whole * 160 * 120 * 2)) ] || fail "ffmpeg did not read every picture of the recording"
peer_run() {
  local t0=$EPOCHREALTIME
  ffmpeg -v error -y -f rawvideo -pix_fmt rgb555le -s 160x120 -r 15 -i "$work/video.raw" \
    -f u8 -ar 11025 -ac 1 -i "$work/sound.raw" -c:v rawvideo -c:a copy -f avi "$work/peer.avi" ||
    fail "ffmpeg exited with status $?"
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}
peer_run >/dev/null
for stream in "0:v rawvideo" "0:a u8"; do
  read -r map format <<< "$stream"
  [ "$(ffmpeg -v error -i "$work/peer.avi" -map "$map" -c copy -f "$format" - | md5sum)" = \
    "$(ffmpeg -v error -i "$work/new.avi" -map "$map" -c copy -f "$format" - | md5sum)" ] ||
    fail "ffmpeg's file does not hold the same $format bytes"
done

ours_t=() peer_t=()
for _ in $(seq "$rounds"); do
  ours_t+=("$(record)")
  check >/dev/null
  peer_t+=("$(peer_run)")
done
ours=$(printf '%s\n' "${ours_t[@]}" | median)
peer=$(printf '%s\n' "${peer_t[@]}" | median)
echo "recorded $secs virtual s: vcr ${ours} s to the closed file (runs: ${ours_t[*]}), ffmpeg writing the same bytes ${peer} s (runs: ${peer_t[*]})"
echo "the recording: $whole frames with pictures, $empty empty (skipped by the program), $sound bytes of sound; the card delivered about $delivered"
echo "RESULT frames reaching the file: ours $(awk -v w="$whole" -v e="$empty" 'BEGIN{printf "%.4f", w / (w + e)}') share, card 1 share, ahead $(awk -v w="$whole" -v e="$empty" 'BEGIN{printf "%.4f", w / (w + e)}')"
echo "RESULT recording, $secs s of 160x120 at 15 frames/s with 11025 Hz sound: ours $ours s, ffmpeg-mux-same-bytes $peer s, ahead $(awk -v a="$ours" -v b="$peer" 'BEGIN{printf "%.2f", b / a}')"
