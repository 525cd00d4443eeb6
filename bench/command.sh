#!/usr/bin/env bash
# tolvane-capture's speed: one page from a cold start to the file written, and
# a batch of 100 pages in one run, on the 1000 x 3000 block page (a
# 1050 x 3050 picture) served from this machine.
# Usage: bash bench/command.sh   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
[ -x "$bin/tolvane-capture" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # One display for every run, so the figures leave out starting a display.
  exec tests/with-display.sh bash "$0" "$@"
fi

"$bin/tolvane-fixture-server" >"$work/url" </dev/null &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
[ -s "$work/url" ] || { echo "the fixture server did not start" >&2; exit 1; }
url="$(head -n1 "$work/url")fixtures/blocks.html"

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "tolvane-capture on $url (1050 x 3050 picture)"
for i in $(seq 7); do
  start=$(now)
  "$bin/tolvane-capture" "$url" "$work/cold.jpg" 2>/dev/null
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
done | median | awk '{printf "cold single capture: %.3f s (median of 7; target under 0.6 s)\n", $1}'

for i in $(seq 100); do echo "$url $work/batch-$i.jpg"; done >"$work/list"
for run in 1 2 3; do
  start=$(now)
  "$bin/tolvane-capture" --batch "$work/list" 2>/dev/null
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
done | median | awk '{printf "batch of 100: %.2f s, %.1f pages per second (median of 3; target at least 10)\n", $1, 100 / $1}'
saved=$(ls "$work"/batch-*.jpg | wc -l)
echo "files saved in the batch: $saved of 100"
