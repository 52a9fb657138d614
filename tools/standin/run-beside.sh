#!/usr/bin/env bash
# Runs a program with LURAFE_API_URL pointing at a fresh local stand-in service, which is ended (by its
# PID) when the program ends. Usage: run-beside.sh <program> [args...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(mktemp -t lurafe-standin.XXXXXX)"
# The font catalogue serves the program's own set (written into the build tree beside the program)
# and the faces it was written from.
fonts=()
index="$(dirname "$1")/src/fonts/index.json"
faces="$here/../../third_party/fonts"
if [[ -f "$index" ]]; then
  fonts=(--fonts-index "$index" --fonts-dir "$faces/catalogue" --fonts-dir "$faces/carried")
fi
# The tokens it issues are kept beside the application's data, so a reader signed in once stays signed in
# from one `make run` to the next.
data="${XDG_DATA_HOME:-$HOME/.local/share}/net.lurafe.desktop"
mkdir -p -m 700 "$data"
# Segmentation: two ellipse bubbles around the text boxes the generated detector models find (the
# main model's box at 10-30 % x 10-20 % beside the comic model's, and the comic model's at 5-15 % x
# 60-70 %), as fractions of each page.
/usr/bin/python3 "$here/standin.py" --port 0 --segmentation "$here/comic-segmentation.json" \
  --tokens-file "$data/standin-tokens" "${fonts[@]}" \
  >"$out" 2>&1 &
standin=$!
cleanup() { kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true; rm -f "$out"; }
trap cleanup EXIT
for _ in $(seq 100); do
  url="$(sed -n 's/^standin listening on //p' "$out")"
  [[ -n "$url" ]] && break
  kill -0 "$standin" 2>/dev/null || { cat "$out" >&2; exit 1; }
  sleep 0.05
done
[[ -n "$url" ]] || { echo "the stand-in service did not start" >&2; exit 1; }
echo "using the local stand-in service at $url" >&2
LURAFE_API_URL="$url" "$@"
