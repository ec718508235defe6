#!/usr/bin/env bash
# Disc images made by xorriso from a small tree (long, lower-case and nested names; a file that
# spans sectors), with each kind of names: Rock Ridge and Joliet, either alone, and neither;
# without padding, so that each image is a few dozen sectors.
set -euo pipefail
out=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/sub/deeper" "$tree/Long Folder Name"
printf 'RIFF....AVI ' >"$tree/MOVIE.AVI"
seq 1 1200 >"$tree/clip.avi"   # 4 893 bytes: three sectors
printf 'x' >"$tree/Long Folder Name/A Long Movie Name.avi"
printf 'deep' >"$tree/sub/deeper/inner.bin"
: >"$tree/EMPTY.DAT"
for kind in "on on" "on off" "off on" "off off"; do
  set -- $kind
  xorriso -no_rc -report_about SORRY -outdev "$out/rr-$1-joliet-$2.iso" -padding 0 \
    -rockridge "$1" -joliet "$2" -map "$tree" / -commit >/dev/null 2>&1
done
