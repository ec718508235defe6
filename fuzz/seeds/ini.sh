#!/usr/bin/env bash
# Settings files as users write them.
set -euo pipefail
out=$1
printf '[audio]\nSampleRate=11025\nNumChannels=1\nBitsPerSample=8\n' >"$out/audio"
printf '; comment\n[video]\nPort=250\nIRQ=10\nSegment=C800\n\n[audio]\r\nSampleRate = 22050\r\nNumChannels=2\r\n' >"$out/both"
printf '[AUDIO]\nsamplerate=0x2b11\nnumchannels=-1\nBitsPerSample=99999\n[other]\nSampleRate=8000\n' >"$out/case"
{ printf '[audio]\n'; printf 'x%.0s' $(seq 1 300); printf '\nSampleRate=8000\n'; } >"$out/long"
