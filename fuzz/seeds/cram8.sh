#!/usr/bin/env bash
# 8-bit block codec frames from the tests' encoder.
set -euo pipefail
out=$1 tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$FUZZ_SEEDGEN" avi "$tmp"
"$FUZZ_SEEDGEN" chunks block "$tmp/cram8.avi" "$out"
