#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds, runs the fuzz targets briefly,
# then every test with CTest, then the thread tests again under ThreadSanitizer (scripts/tsan.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
scripts/install-deps.sh
scripts/check_format.sh
scripts/build.sh
fuzz/run "${FUZZ_SECONDS:-20}"
(cd build && ctest --output-on-failure -j"$(nproc)")
scripts/tsan.sh
