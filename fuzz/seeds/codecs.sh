#!/usr/bin/env bash
# Frames of every codec the table holds, cut from movies with their codec's header: the tests'
# own encoders (fuzz_seedgen avi) and ffmpeg's. A new codec adds its movies here.
set -euo pipefail
out=$1 tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$FUZZ_SEEDGEN" avi "$tmp"
for movie in cram8 rle8; do
  "$FUZZ_SEEDGEN" chunks codec "$tmp/$movie.avi" "$out"
done
for size in 16x8 64x48; do
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=$size:rate=15:duration=0.5 \
    -c:v msvideo1 "$tmp/msvc$size.avi" >/dev/null 2>&1
  "$FUZZ_SEEDGEN" chunks codec "$tmp/msvc$size.avi" "$out"
done
