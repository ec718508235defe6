#!/usr/bin/env bash
# ffmpeg's 16-bit block codec frames (key frames and skips), cut from its movies.
set -euo pipefail
out=$1 tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16x8 32x24 64x48; do
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=$size:rate=15:duration=0.5 \
    -c:v msvideo1 "$tmp/msvc$size.avi" >/dev/null 2>&1
  "$FUZZ_SEEDGEN" chunks block "$tmp/msvc$size.avi" "$out"
done
