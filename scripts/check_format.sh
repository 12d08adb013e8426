#!/usr/bin/env bash
# Checks every C++ source under src, tests, bench and fuzz against .clang-format without
# changing anything; lists the files that differ and exits 1 if there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check_format: clang-format is not installed" >&2; exit 2; }
clang-format --style=file --dump-config >/dev/null ||
  { echo "check_format: clang-format cannot read .clang-format" >&2; exit 2; }
mapfile -d '' files < <(find src tests bench fuzz -name node_modules -prune -o \
  -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
# -Werror makes clang-format report each file that would change as "FILE:LINE:COL: error:
# code should be clang-formatted"; a failure of clang-format itself starts a line with "error".
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 clang-format --style=file --dry-run -Werror --ferror-limit=1 2>&1 || true)
mapfile -t differ < <(sed -n -E 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)
if grep -q -i -E '^(fatal )?error' <<<"$report"; then
  grep -i -E '^(fatal )?error' <<<"$report" >&2
  echo "check_format: clang-format failed" >&2
  exit 2
fi
if [ ${#differ[@]} -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "check_format: ${#differ[@]} of ${#files[@]} files differ from .clang-format (clang-format -i FILE fixes one)"
  exit 1
fi
echo "check_format: ${#files[@]} files match .clang-format"
