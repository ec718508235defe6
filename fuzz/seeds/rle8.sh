#!/usr/bin/env bash
# RLE8 frames from the tests' encoder.
set -euo pipefail
out=$1 tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$FUZZ_SEEDGEN" avi "$tmp"
"$FUZZ_SEEDGEN" chunks rle "$tmp/rle8.avi" "$out"
