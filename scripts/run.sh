#!/usr/bin/env bash
# Installs what is missing, builds, and starts the station program.
# Without arguments it opens a working copy of the sample roster (kept in ~/vantorel-sample,
# so check-ins never change the file in the repository); any arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ $# -eq 0 ]; then
  work="$HOME/vantorel-sample"
  mkdir -p "$work"
  [ -f "$work/sample_roster.csv" ] || cp samples/sample_roster.csv "$work/sample_roster.csv"
  set -- --csv "$work/sample_roster.csv"
fi
exec build/bin/vantorel "$@"
