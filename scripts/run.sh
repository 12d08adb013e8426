#!/usr/bin/env bash
# Installs what is missing, builds, and starts the station program with any arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ $# -eq 0 ]; then
  set -- --selftest samples/sample_roster.xlsx
fi
exec build/bin/vantorel "$@"
