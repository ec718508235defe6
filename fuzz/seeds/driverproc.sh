#!/usr/bin/env bash
# Message series of a capture application: open every channel, set a format, stream with a few
# buffers, take a frame; fields as driverproc.cpp reads them (little-endian).
set -euo pipefail
out=$1
# which channels, four open-flag bytes; then per message: index, channel, flags (4), its record, time (2)
printf '\x0f\x00\x00\x00\x00' >"$out/open"
# DVM_FORMAT (0) on VIDEO_IN (2), SET, a 40-byte 320x240x16 header, no nulls, low word only
{ printf '\x0f\x00\x00\x00\x00'
  printf '\x00\x02\x00\x10\x00\x00' ; printf '\x28\x00' ; printf '\x00\x00\x00'
  printf '\x28\x00\x00\x00\x40\x01\x00\x00\xf0\x00\x00\x00\x01\x00\x10\x00'; printf '\x00%.0s' $(seq 1 24)
  printf '\x00\x00\x00\x00' ; printf '\x10\x00'
  # DVM_STREAM_INIT (8), callback on, function
  printf '\x08\x02\x00\x00\x00\x00' ; printf '\x0a\x04\x01\x00\x01\x01\x00\x00\x00\x00\x00' ; printf '\x00\x10'
  # two DVM_STREAM_ADDBUFFER (9), prepared, 153600 bytes
  printf '\x09\x02\x00\x00\x00\x00\x00\x00\x58\x02\x00\x02\x00\x10'
  printf '\x09\x02\x00\x00\x00\x00\x00\x00\x58\x02\x00\x02\x00\x10'
  # DVM_STREAM_START (10), run, DVM_STREAM_GETERROR (14), DVM_FRAME (16)
  printf '\x0a\x02\x00\x00\x00\x00\xff\x9f'
  printf '\x0e\x02\x00\x00\x00\x00\x00\x10'
  printf '\x10\x02\x00\x00\x00\x00\x00\x00\x58\x02\x00\x00\x00\x10'
} >"$out/stream"
