#!/usr/bin/env bash
# Capture settings: an INI file, a zero byte, the KINOVEX variable.
set -euo pipefail
out=$1
printf '[audio]\nSampleRate=11025\n\n[video]\nPortBase=250\nInterrupt=10\nMemoryBase=C800\nVideoCable=0\nFrameRate=15\n\x00' >"$out/ini"
printf '[VIDEO]\nframerate = 30\nHue=ff\nColor=0x80\nContrast=80\nRed=7F\nGreen=81\nBlue=80\nHorzStart=2c\n[next]\nPortBase=300\n\x00A250 I10 MC800 F15 V1' >"$out/both"
printf '\x00a250 i11 md000' >"$out/env"
printf '[video]\nFrameRate=0\nPortBase\nInterrupt=99999999999\n\x00Addr=250 Q5 A  F0 M' >"$out/odd"
