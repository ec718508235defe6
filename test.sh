#!/usr/bin/env bash
# Sets up what is missing, builds the normal and the sanitizer configurations, runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build
scripts/build.sh build-asan -DVCR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
status=0
(cd build && ctest -j"$(nproc)" --output-on-failure) || status=1
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j"$(nproc)" --output-on-failure) || status=1
exit $status
