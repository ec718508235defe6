#!/usr/bin/env bash
# WAV files as ffmpeg writes them, in every layout the reader takes and some it refuses, and the
# same cut short; small, so that each run is quick.
set -euo pipefail
out=$1
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@" >/dev/null 2>&1; }
sine() { echo "-f lavfi -i sine=frequency=440:sample_rate=$1:duration=0.05"; }
ff $(sine 11025) -c:a pcm_u8 -ac 1 "$out/u8_mono.wav"
ff $(sine 22050) -c:a pcm_s16le -ac 2 "$out/s16_stereo.wav"
ff $(sine 44100) -c:a pcm_s24le -ac 2 "$out/s24_stereo.wav"
ff $(sine 8000) -c:a pcm_s32le -ac 1 "$out/s32_mono.wav"
ff $(sine 48000) -c:a pcm_s16le -ac 6 "$out/s16_6ch_extensible.wav"
ff $(sine 16000) -c:a pcm_s16le -ac 1 -rf64 always "$out/rf64.wav"
ff $(sine 16000) -c:a pcm_f32le -ac 1 "$out/float.wav"
ff $(sine 8000) -c:a pcm_alaw -ac 1 "$out/alaw.wav"
ff $(sine 11025) -c:a pcm_s16le -ac 1 -metadata title=seed "$out/list_chunk.wav"
head -c 100 "$out/s16_stereo.wav" >"$out/cut_short.wav"
