#!/bin/bash
# Runs every benchmark built in <builddir>/bench, one after the other, then the interface's benchmarks
# (tests/e2e/bench-ui.mjs, bench-canvas.mjs, bench-typing.mjs, bench-editor.mjs) on the application built
# in <builddir>.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for exe in "$build"/bench/*_bench; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true || status=1
done
if [ -x "$build/lurafe" ] && [ -x /usr/bin/chromium ]; then
  echo "== bench-ui"
  LURAFE_BIN=$(realpath "$build/lurafe") node "$root/tests/e2e/bench-ui.mjs" || status=1
  echo "== bench-canvas"
  LURAFE_BIN=$(realpath "$build/lurafe") node "$root/tests/e2e/bench-canvas.mjs" || status=1
  echo "== bench-typing"
  LURAFE_BIN=$(realpath "$build/lurafe") node "$root/tests/e2e/bench-typing.mjs" || status=1
  echo "== bench-editor"
  LURAFE_BIN=$(realpath "$build/lurafe") node "$root/tests/e2e/bench-editor.mjs" || status=1
else
  echo "== the browser benchmarks skipped: needs $build/lurafe and /usr/bin/chromium"
fi
exit $status
