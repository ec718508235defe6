#!/usr/bin/env bash
# Paths, configuration file names and contents (tail, 0, name after ZPHX, 0, irq, base, text).
set -euo pipefail
out=$1
printf '\x00271\x00\x07\x20\x02Zephyrix Configuration File.\n' >"$out/usual"
printf 'sub\\dir\\\x00\x00\x05\x40\x02' >"$out/short"
printf 'VCR.EXE\x00a5f\x00\x0f\x60\x02Zephyrix Configuration File.\r\n' >"$out/lower"
