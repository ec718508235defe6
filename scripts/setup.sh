#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libspng-dev libdeflate-dev zlib1g-dev
          libsdl2-dev libx11-dev ffmpeg libavcodec-dev libavformat-dev libavutil-dev xvfb xauth
          libswresample-dev libswscale-dev libavdevice-dev libsoxr-dev libcli11-dev clang libclang-rt-14-dev time inotify-tools
          libiso9660-dev libcdio-dev xorriso)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
