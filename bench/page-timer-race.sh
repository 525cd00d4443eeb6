#!/usr/bin/env bash
# Counts how often a page that sends itself elsewhere from a timer takes over
# the next capture in the same engine: a batch alternates such pages with the
# 1000 x 3000 block page, and every block capture should be 1050 x 3050.
# Usage: bash bench/page-timer-race.sh   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
[ -x "$bin/tolvane-capture" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then exec tests/with-display.sh bash "$0" "$@"; fi

work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/pages" "$work/out"
cp tests/fixtures/blocks.html "$work/pages/"
delays="20 40 60 80 100 150"
for d in $delays; do
  cat >"$work/pages/timer$d.html" <<PAGE
<!doctype html><html><body style="margin:0;width:300px;height:300px;background:#f00"
 onload="setTimeout(() => location.href = 'other.html', $d)"></body></html>
PAGE
done
echo '<!doctype html><html><body style="margin:0;width:700px;height:700px;background:#00f"></body></html>' \
  >"$work/pages/other.html"

"$bin/tolvane-fixture-server" "$work/pages" >"$work/url" </dev/null &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
base="$(head -n1 "$work/url")fixtures/"
for r in $(seq 8); do
  for d in $delays; do
    echo "${base}timer$d.html $work/out/t-$r-$d.jpg"
    echo "${base}blocks.html $work/out/b-$r-$d.jpg"
  done
done >"$work/list"
"$bin/tolvane-capture" --window --batch "$work/list" 2>"$work/errors" || true

wrong=0
total=0
for f in "$work"/out/b-*.jpg; do
  total=$((total + 1))
  # The picture's size from its SOF0 marker.
  size=$(od -An -tx1 -v "$f" | tr -d ' \n' | grep -o 'ffc0....08\(....\)\(....\)' | head -n1)
  [ "${size:10:8}" = "0bea041a" ] || wrong=$((wrong + 1))
done
failed=$(grep -c 'blocks.html' "$work/errors" || true)
echo "block captures written: $total of 48; wrong size: $wrong; failed: $failed"
