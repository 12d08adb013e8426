#!/usr/bin/env bash
# Times our import and opening of the imported roster (one process, as Setup does) against
# openpyxl's read-only reader iterating the rows of the same 50,000 x 18 workbook, side by side
# in one run (median of 5 runs each), and prints "name: value unit" lines with the speed-up.
# Processor times (all threads) come too: on a busy machine they say more than the clock.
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

runs=5
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

imports=() opens=() totals=() alone=() theirs=() our_cpu=() their_cpu=()
# Interleaved, so a busy moment on the machine weighs on both sides alike.
for _ in $(seq $runs); do
  read -r import_ms open_ms cpu_ms < <("$bin" --import-once "$work/roster.xlsx" "$work/roster.csv")
  imports+=("$import_ms") opens+=("$open_ms") our_cpu+=("$cpu_ms")
  totals+=("$(awk -v a="$import_ms" -v b="$open_ms" 'BEGIN { printf "%.1f", a + b }')")
  alone+=("$("$bin" --open-once "$work/roster.csv")")
  read -r openpyxl_ms openpyxl_cpu_ms < <("$python" -W ignore -c '
import sys, time
from openpyxl import load_workbook
start, cpu = time.perf_counter(), time.process_time()
wb = load_workbook(sys.argv[1], read_only=True)
n = 0
for row in wb.active.iter_rows(values_only=True):
    for value in row:
        n += 1
wb.close()
print(f"{(time.perf_counter() - start) * 1000:.1f} {(time.process_time() - cpu) * 1000:.1f}")
' "$work/roster.xlsx")
  theirs+=("$openpyxl_ms") their_cpu+=("$openpyxl_cpu_ms")
done

total_ms=$(median "${totals[@]}")
openpyxl_ms=$(median "${theirs[@]}")
echo "import_ms: $(median "${imports[@]}") ms"
echo "open_after_import_ms: $(median "${opens[@]}") ms"
echo "open_alone_ms: $(median "${alone[@]}") ms"
echo "import_and_open_ms: $total_ms ms"
echo "openpyxl_ms: $openpyxl_ms ms"
awk -v a="$openpyxl_ms" -v b="$total_ms" \
  'BEGIN { printf "import_and_open_speedup_vs_openpyxl: %.1f x\n", a / b }'
ours_cpu=$(median "${our_cpu[@]}")
theirs_cpu=$(median "${their_cpu[@]}")
echo "import_and_open_cpu_ms: $ours_cpu ms"
echo "openpyxl_cpu_ms: $theirs_cpu ms"
awk -v a="$theirs_cpu" -v b="$ours_cpu" \
  'BEGIN { printf "import_and_open_cpu_speedup_vs_openpyxl: %.1f x\n", a / b }'
