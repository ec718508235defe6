#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the program on its built-in default.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build
if [ -x build/vcr/vcr ] && [ -x scripts/demo.sh ]; then
  exec scripts/demo.sh "$@"
fi
echo "run.sh: the player is not built yet; the emulated PC and the tests are (./test.sh)."
