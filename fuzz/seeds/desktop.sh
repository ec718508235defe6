#!/usr/bin/env bash
# Bitmaps of 8, 16 and 24 bits made by ffmpeg (bottom row first), wide, tall and small.
set -euo pipefail
out=$1 tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for fmt in pal8 rgb555le bgr24; do
  for size in 16x8 33x17 700x9 9x500; do
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=$size:rate=1 -frames:v 1 \
      -pix_fmt $fmt "$tmp/p.bmp" >/dev/null 2>&1
    cp "$tmp/p.bmp" "$out/$fmt-$size.bmp"
  done
done
