#!/usr/bin/env bash
# Builds the thread tests (CTest label `tsan`) with ThreadSanitizer (preset `tsan`, clang) and
# runs them; a reported data race fails the test. Usage: scripts/tsan.sh [build-dir]
# VANTOREL_TSAN_STRICT=0 reports failures but exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-tsan}"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
cmake --preset tsan -B "$dir" >/dev/null
cmake --build "$dir" --target tsan_tests -j"$(nproc)"
# Qt is not instrumented: with ignore_noninstrumented_modules TSan still sees the locks Qt takes
# but not Qt's own memory accesses, which it cannot order and would report as races inside Qt.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1"
status=0
ctest --test-dir "$dir" -L tsan --output-on-failure -j"$(nproc)" || status=$?
if [ "$status" -ne 0 ] && [ "${VANTOREL_TSAN_STRICT:-1}" = 0 ]; then
  echo "tsan: failures above do not fail the run (VANTOREL_TSAN_STRICT=0)"
  status=0
fi
exit "$status"
