#!/usr/bin/env bash
# BLASTER values: the usual, lower case, cut short, extra tokens.
set -euo pipefail
out=$1
printf 'A220 I7 D1' >"$out/usual"
printf 'A240 I10 D3 H5 P330 T6' >"$out/full"
printf 'a220 i5 d0' >"$out/lower"
printf 'A2' >"$out/short"
printf 'I1' >"$out/i1"
printf 'D' >"$out/d"
