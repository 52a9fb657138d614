#!/bin/bash
# Runs every benchmark built in <builddir>/bench, one after the other.
set -euo pipefail
build=${1:-build}
status=0
for exe in "$build"/bench/*_bench; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true || status=1
done
exit $status
