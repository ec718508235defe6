#!/usr/bin/env bash
# Profiles (the file, a zero byte, PC_OPTIONS) with the keys the README lists.
set -euo pipefail
out=$1
printf '# profile\nclock=fast\nsound=220,7,1\n\x00display=none audio=none' >"$out/basic"
printf 'adapter=vesa\nvram=2048\nvesa.window=64r64w\n\x00vesa.modes=640x480x8,800x600x16,1024x768x24' >"$out/vesa"
printf 'sound.version=1.05\naudio=wav:out.wav\n\x00sound=none capture=250,10,C800 capture.source=pattern' >"$out/sound"
printf '\x00clock=real keys=keys.txt screens=shots cdrom=/tmp sound.in=tone adapter=vga' >"$out/keys"
printf 'vram=9\n\x00bogus=1' >"$out/bad"
