#!/usr/bin/env bash
# Times our workbook import against openpyxl's read-only reader on the same 50,000 x 14 roster
# (median of 3 runs each) and prints import_ms, openpyxl_ms and the speed-up.
# Usage: bench/import_vs_openpyxl.sh [build-dir]   (default build-bench; needs bench_import built)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
bin="$build/bin/bench_import"
if [ ! -x "$bin" ]; then
  echo "missing $bin: configure with -DVANTOREL_BENCH=ON and build bench_import" >&2
  exit 1
fi
# Debian's python3-openpyxl lives with the system interpreter, which may not be first on PATH.
python=""
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import openpyxl' 2>/dev/null; then python="$candidate"; break; fi
done
if [ -z "$python" ]; then
  echo "openpyxl not found (apt-get install python3-openpyxl)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" --write-workbook "$work/roster.xlsx"

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

ours=()
for _ in 1 2 3; do
  ours+=("$("$bin" --import-once "$work/roster.xlsx" "$work/roster.csv")")
done
theirs=()
for _ in 1 2 3; do
  theirs+=("$("$python" -W ignore -c '
import sys, time
from openpyxl import load_workbook
start = time.perf_counter()
wb = load_workbook(sys.argv[1], read_only=True)
n = 0
for row in wb.active.iter_rows(values_only=True):
    for value in row:
        n += 1
wb.close()
print(f"{(time.perf_counter() - start) * 1000:.1f}")
' "$work/roster.xlsx")")
done

import_ms=$(median "${ours[@]}")
openpyxl_ms=$(median "${theirs[@]}")
echo "import_ms: $import_ms ms"
echo "openpyxl_ms: $openpyxl_ms ms"
awk -v a="$openpyxl_ms" -v b="$import_ms" 'BEGIN { printf "import_speedup_vs_openpyxl: %.1f x\n", a / b }'
