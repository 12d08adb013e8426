#!/usr/bin/env bash
# Configures and builds the project into build/ (Release with debug info, warnings as errors).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_WERROR=ON -DVANTOREL_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"
