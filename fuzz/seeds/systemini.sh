#!/usr/bin/env bash
# SYSTEM.INI files as Windows, an installer or a user left them.
set -euo pipefail
out=$1
printf '[386Enh]\r\nEMMExclude=C800-C8FF\r\ndevice=*vpicd\r\n\r\n[Kinovex.drv]\r\nInterrupt=10\r\nMemoryBase=C800\r\nPortBase=250\r\n' >"$out/installed"
printf '[kinovex.drv]\nHue=32\nColor=40\nContrast=31\nRed=30\nGreen=30\nBlue=30\nVideoCable=1\nSizeGran=4\nVideoFormat=1\nHorzStart=48\nVertStart=16\n' >"$out/picture"
printf '[Kinovex.drv]\nInterrupt=266\nMemoryBase=0xD000\nPortBase=c800-c8ff\nSizeGran=-1\nHue=99999\n[386Enh]\nEMMExclude=A000-AFFF\nEMMExclude=D000-D0FF\n' >"$out/odd"
printf '[386Enh]\nEMMExclude = d000-d0ff ; the card\n[Kinovex.drv]\nMemoryBase="E000"\n' >"$out/quoted"
