#!/usr/bin/env bash
# The player against ffmpeg on MS Video 1 movies with 8-bit sound, made here by ffmpeg (testsrc2,
# 15 frames a second, a 440 Hz tone at 11025 Hz).
#  1. Playing to the end with the fast clock, no window and no sound device, against ffmpeg
#     decoding the file alone (ffmpeg -i movie -f null -), each as a whole process: a 640x480
#     movie of SECONDS (default 60) and a 160x120 movie of LONG (default 1000) seconds, and a
#     one-second movie of each size. The one-second movies give the start-up; the difference
#     between the long and the one-second movie, over the seconds between them, gives the cost
#     of a second of movie. Wall time and peak memory (resident set) of each.
#  2. The 640x480 playback writing every distinct picture with screens=DIR, against the same
#     playback without (goal: at most 3 times the time, ahead >= 0.33).
#  3. Playing a 640x480 movie of REALTIME (default 30) seconds in real time in a window (under
#     Xvfb when no display is attached), sound on SDL's dummy device, against ffplay doing the
#     same (-autoexit): user + system CPU and peak memory over the same movie played once.
# Runs of ours and the peer alternate (ROUNDS, default 5, of each) and the medians are compared.
# Every run must exit with status 0. Apart from the timed runs, each movie is played once more
# with screens=DIR (every picture presented is listed in its times.txt) to see that at least as
# many pictures were presented as the index holds frames; the benchmark fails otherwise.
# Run from the project root after a build: bench/player.sh [SECONDS [LONG [REALTIME]]]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
long=${2:-1000}
realtime=${3:-30}
rounds=${ROUNDS:-5}
work=build/bench-player
mkdir -p "$work"
vcr=build/vcr/vcr
fail() { echo "FAIL: $*" >&2; exit 1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }

movie() {   # movie SIZE SECONDS: the path of that movie, made when missing
  local path=$work/movie_$1_$2s.avi
  if [ ! -s "$path" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$1:rate=15:duration=$2" \
      -f lavfi -i "sine=frequency=440:sample_rate=11025:duration=$2" \
      -c:v msvideo1 -c:a pcm_u8 -ac 1 -f avi "$path.part" || fail "ffmpeg could not make $path"
    mv "$path.part" "$path"
  fi
  echo "$path"
}
frames() { ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
keys() {   # a key file pressing Esc at the given second
  printf '%s Esc\n' "$1" > "$work/esc_$1.keys"
  echo "$work/esc_$1.keys"
}

# timed FILE COMMAND...: runs the command, appends "wall-seconds peak-KiB user+system-seconds"
# to FILE; fails when the command fails.
timed() {
  local file=$1 t0 t1 status=0
  shift
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%M %U %S' -o "$work/time.out" "$@" >/dev/null 2>"$work/stderr.out" || status=$?
  t1=$EPOCHREALTIME
  [ $status -eq 0 ] || { cat "$work/stderr.out" >&2; fail "exit status $status from: $*"; }
  awk -v a="$t0" -v b="$t1" '{ printf "%.4f %d %.2f\n", b - a, $1, $2 + $3 }' "$work/time.out" >> "$file"
}
col() { awk -v c="$2" '{ print $c }' "$1" | median; }

# verify MOVIE OPTIONS: plays the movie once with screens=DIR and those options and checks that
# every frame of its index was presented. The pictures are removed as they come; times.txt
# lists them all.
verify() {
  local m=$1 opts=$2 dir=$work/verify n have status=0
  rm -rf "$dir"
  mkdir -p "$dir"
  n=$(frames "$m")
  env PC_OPTIONS="$opts screens=$dir" "$vcr" "$m" >/dev/null 2>"$work/stderr.out" &
  local pid=$!
  while kill -0 $pid 2>/dev/null; do
    find "$dir" -name '*.png' -delete 2>/dev/null || true
    sleep 1
  done
  wait $pid || status=$?
  [ $status -eq 0 ] || { cat "$work/stderr.out" >&2; fail "exit status $status playing $m with $opts"; }
  have=$(wc -l < "$dir/times.txt")
  [ "$have" -ge "$n" ] || fail "$m with $opts: $have pictures presented, the index holds $n frames"
  echo "verified $m ($opts): $have pictures presented for $n frames"
  rm -rf "$dir"
}

m640=$(movie 640x480 "$secs") && m640s=$(movie 640x480 1) && m160=$(movie 160x120 "$long") &&
  m160s=$(movie 160x120 1) && mrt=$(movie 640x480 "$realtime") || exit 1
fast="clock=fast display=none audio=none"

# 1. Fast clock to the end against ffmpeg -f null.
for m in "$m640" "$m640s" "$m160" "$m160s"; do
  len=$(basename "$m" .avi); len=${len##*_}; len=${len%s}
  verify "$m" "$fast keys=$(keys $((len + 2)))"
done
rm -f "$work"/*.times
for _ in $(seq "$rounds"); do
  for m in "$m640" "$m640s" "$m160" "$m160s"; do
    len=$(basename "$m" .avi); len=${len##*_}; len=${len%s}
    timed "$m.ours.times" env PC_OPTIONS="$fast keys=$(keys $((len + 2)))" "$vcr" "$m"
    timed "$m.ffmpeg.times" ffmpeg -v error -i "$m" -f null -
  done
done
for size in 640x480 160x120; do
  if [ $size = 640x480 ]; then m=$m640 ms=$m640s n=$secs; else m=$m160 ms=$m160s n=$long; fi
  ol=$(col "$m.ours.times" 1) pl=$(col "$m.ffmpeg.times" 1)
  os=$(col "$ms.ours.times" 1) ps=$(col "$ms.ffmpeg.times" 1)
  om=$(col "$m.ours.times" 2) pm=$(col "$m.ffmpeg.times" 2)
  ops=$(awk -v a="$ol" -v b="$os" -v n="$n" 'BEGIN { printf "%.3f", (a - b) / (n - 1) * 1000 }')
  pps=$(awk -v a="$pl" -v b="$ps" -v n="$n" 'BEGIN { printf "%.3f", (a - b) / (n - 1) * 1000 }')
  echo "fast clock, $size: $n s movie vcr $ol s (peak $om KiB), ffmpeg $pl s (peak $pm KiB); 1 s movie vcr $os s, ffmpeg $ps s"
  echo "RESULT fast-clock start-up (1 s movie), $size MS Video 1: ours $os s, ffmpeg-decode $ps s, ahead $(ratio "$os" "$ps")"
  echo "RESULT fast-clock cost per second of movie, $size MS Video 1: ours $ops ms, ffmpeg-decode $pps ms, ahead $(ratio "$ops" "$pps")"
  echo "RESULT fast-clock playback to the end, $n s $size MS Video 1, whole process: ours $ol s, ffmpeg-decode $pl s, ahead $(ratio "$ol" "$pl")"
done

# 2. Screens: the same fast-clock playback writing each distinct picture as a PNG file.
n=$(frames "$m640")
shots=$work/screens
rm -f "$work"/*.screens
for _ in $(seq "$rounds"); do
  timed "$work/plain.screens" env PC_OPTIONS="$fast keys=$(keys $((secs + 2)))" "$vcr" "$m640"
  rm -rf "$shots"
  timed "$work/with.screens" env PC_OPTIONS="$fast screens=$shots keys=$(keys $((secs + 2)))" "$vcr" "$m640"
  have=$(ls "$shots" | grep -c png || true)
  [ "$have" -ge "$n" ] || fail "screens=DIR: $have pictures written for $n frames"
done
rm -rf "$shots"
plain=$(col "$work/plain.screens" 1) with=$(col "$work/with.screens" 1)
plainm=$(col "$work/plain.screens" 2) withm=$(col "$work/with.screens" 2)
echo "fast-clock playback with screens=DIR: $with s (peak $withm KiB) for at least $n pictures, without $plain s (peak $plainm KiB)"
echo "RESULT playback with screens, $secs s 640x480 MS Video 1: ours $with s, without-screens $plain s, ahead $(ratio "$with" "$plain")"

# 3. Real time in a window, against ffplay.
xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  for d in $(seq 90 120); do [ -e /tmp/.X11-unix/X$d ] || [ -e /tmp/.X$d-lock ] || break; done
  Xvfb ":$d" -screen 0 1024x768x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=:$d
  sleep 1
fi
export SDL_AUDIODRIVER=dummy
rtkeys=$(keys "$(awk -v s="$realtime" 'BEGIN { print s + 0.5 }')")
verify "$mrt" "display=none audio=device keys=$rtkeys"
rm -f "$work"/*.rt
for _ in $(seq "$rounds"); do
  timed "$work/ours.rt" env PC_OPTIONS="display=window audio=device keys=$rtkeys" "$vcr" "$mrt"
  timed "$work/ffplay.rt" ffplay -v error -autoexit "$mrt"
done
ow=$(col "$work/ours.rt" 1) pw=$(col "$work/ffplay.rt" 1)
om=$(col "$work/ours.rt" 2) pm=$(col "$work/ffplay.rt" 2)
oc=$(col "$work/ours.rt" 3) pc=$(col "$work/ffplay.rt" 3)
echo "real-time playback of $realtime s 640x480 in a window: vcr $oc CPU s over $ow s, peak $om KiB; ffplay $pc CPU s over $pw s, peak $pm KiB"
echo "RESULT real-time playback CPU, $realtime s 640x480 MS Video 1: ours $oc s, ffplay $pc s, ahead $(ratio "$oc" "$pc")"
echo "RESULT real-time playback peak memory, $realtime s 640x480 MS Video 1: ours $om KiB, ffplay $pm KiB, ahead $(ratio "$om" "$pm")"
