#!/usr/bin/env bash
# Configures and builds one configuration: build.sh DIR [cmake options...]
# A directory configured before keeps the generator it was made with (a plain
# `cmake -S . -B build` makes Makefiles); a new one gets Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
if [ -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DVCR_WERROR=ON "$@" >/dev/null
else
  cmake -S . -B "$dir" -G Ninja -DVCR_WERROR=ON "$@" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
