#!/usr/bin/env bash
# Installs, from Debian 12's packages, everything the build and the tests need (skips what is there).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev clang-format
  qt6-base-dev qt6-serialport-dev qt6-connectivity-dev libgl-dev
  nlohmann-json3-dev libzip-dev libexpat1-dev zlib1g-dev libssl-dev libmicrohttpd-dev
  libxlsxwriter-dev libbenchmark-dev
  python3-openpyxl strace chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The phone page's browser test drives Chromium with playwright-core from the npm registry.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
browser_tests="$(dirname "$0")/../tests/web/browser"
if [ ! -d "$browser_tests/node_modules/playwright-core" ]; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
# The simulated radio's oracle test runs meshcore.js and meshcore-decoder from the npm registry
# (no install scripts: the TCP use needs no native serial module).
oracle_tests="$(dirname "$0")/../tests/mesh_sync/oracle"
if [ ! -d "$oracle_tests/node_modules/@liamcottle/meshcore.js" ] ||
   [ ! -d "$oracle_tests/node_modules/@michaelhart/meshcore-decoder" ]; then
  (cd "$oracle_tests" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
