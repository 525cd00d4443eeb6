#!/usr/bin/env bash
# tolvane-capture's speed on the 1000 x 3000 block page served from this
# machine, each figure against what it can be held to, the two timed in turn
# (A B A B ...) so that a machine that gets slower or faster meanwhile slows
# both alike:
#  1. a cold command (--width 1000: a 1000 x 3000 picture) against the engine's
#     floor, tolvane-bench-engine-floor: the least program that loads the page
#     with the web engine and ends at its load, its page process in the
#     engine's sandbox wherever tolvane-capture's is (target: at most 1.25
#     times);
#  2. a batch of block pages in one run against cutycapt started once per
#     page, pages per second (target: at least 3 times);
# then one page from a cold start and a batch of 100 pages in one run,
# measured as the window does (--window, a 1050 x 3050 picture) and at the
# default 1280 x 720 viewport; then PNG against JPEG on a tall text page
# (1050 x 30050): the encoders alone and the whole command; then WebP
# (lossy and lossless) against JPEG and PNG on a page WebP can hold.
# With TOLVANE_BEFORE_BUILD_DIR set to another build (an older commit's),
# that build's tolvane-capture is timed in the same rounds too, in turn with
# the others, and its figures are printed beside this build's.
# With --peers it ends after those two figures.
# Usage: bash bench/command.sh [--peers]   (after scripts/build.sh; cutycapt from
# `bash scripts/setup.sh bench`)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
[ -x "$bin/tolvane-capture" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
before=
if [ -n "${TOLVANE_BEFORE_BUILD_DIR:-}" ]; then
  before="$TOLVANE_BEFORE_BUILD_DIR/bin/tolvane-capture"
  [ -x "$before" ] || { echo "no tolvane-capture in $TOLVANE_BEFORE_BUILD_DIR/bin" >&2; exit 1; }
fi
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

# Seconds `command...` takes, start to end.
seconds_of() {
  local start
  start=$(now)
  "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  awk -v a="$start" -v b="$(now)" 'BEGIN {print b - a}'
}
# "median-of-a median-of-b median-of-ratios" of the pairs "a b" on stdin.
pair_medians() {
  awk '{a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2}
    function med(v, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return v[int((n + 1) / 2)]
    }
    END {print med(a, NR), med(b, NR), med(r, NR)}'
}

# The floor runs the page's process in the engine's sandbox where
# tolvane-capture does: wherever bubblewrap can start.
floor_flags=()
if command -v bwrap >/dev/null && bwrap --ro-bind / / true 2>/dev/null; then
  floor_flags=(--sandbox)
fi

echo "load on the machine: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== a cold command against the engine's floor${floor_flags:+ (sandboxed)}, $url, 11 rounds in turn"
for _ in $(seq 11); do
  floor=$(seconds_of "$bin/tolvane-bench-engine-floor" "${floor_flags[@]}" "$url")
  ours=$(seconds_of "$bin/tolvane-capture" --width 1000 "$url" "$work/cold.jpg")
  old=$ours
  [ -n "$before" ] && old=$(seconds_of "$before" --width 1000 "$url" "$work/cold-before.jpg")
  echo "$ours $floor $old"
done >"$work/cold-rounds"
pair_medians <"$work/cold-rounds" | awk '{
  printf "tolvane-capture --width 1000: %.3f s, engine floor: %.3f s (medians)\n", $1, $2
  printf "cold command / floor: %.2f (median of the rounds; target at most 1.25: %s)\n", $3, ($3 <= 1.25 ? "met" : "NOT met") }'
if [ -n "$before" ]; then
  awk '{print $3, $2}' "$work/cold-rounds" | pair_medians | awk -v b="$before" '{
    printf "before (%s): %.3f s, before / floor: %.2f (median of the same rounds)\n", b, $1, $3 }'
fi
echo "spread of the rounds' ratios: $(awk '{print $1 / $2}' "$work/cold-rounds" | sort -n |
  awk '{a[NR] = $1} END {printf "%.2f to %.2f", a[1], a[NR]}')"

if command -v cutycapt >/dev/null; then
  # Enough pages that the batch's own start counts for little, as it would
  # in a batch of real size; cutycapt starts once per page.
  pages=100
  for i in $(seq "$pages"); do echo "$url $work/peer-$i.jpg"; done >"$work/peer-list"
  for i in $(seq "$pages"); do echo "$url $work/before-$i.jpg"; done >"$work/before-list"
  echo "== $pages block pages in one batch against cutycapt once per page, 5 rounds in turn"
  for _ in $(seq 5); do
    ours=$(seconds_of "$bin/tolvane-capture" --width 1000 --batch "$work/peer-list")
    cuty=0
    for _ in $(seq 10); do
      one=$(seconds_of cutycapt --url="$url" --min-width=1000 --out="$work/cutycapt.jpg")
      cuty=$(awk -v a="$cuty" -v b="$one" 'BEGIN {print a + b}')
    done
    old=$ours
    [ -n "$before" ] && old=$(seconds_of "$before" --width 1000 --batch "$work/before-list")
    # pages per second: ours, cutycapt's, the before build's
    awk -v o="$ours" -v n="$pages" -v c="$cuty" -v b="$old" 'BEGIN {print n / o, 10 / c, n / b}'
  done >"$work/batch-rounds"
  pair_medians <"$work/batch-rounds" | awk '{
    printf "tolvane-capture --batch: %.1f pages/s, cutycapt: %.1f pages/s (medians)\n", $1, $2
    printf "batch / cutycapt: %.2f (median of the rounds; target at least 3: %s)\n", $3, ($3 >= 3 ? "met" : "NOT met") }'
  if [ -n "$before" ]; then
    awk '{print $3, $2}' "$work/batch-rounds" | pair_medians | awk -v b="$before" '{
      printf "before (%s): %.1f pages/s, before / cutycapt: %.2f (median of the same rounds)\n", b, $1, $3 }'
  fi
  echo "spread of the rounds' ratios: $(awk '{print $1 / $2}' "$work/batch-rounds" | sort -n |
    awk '{a[NR] = $1} END {printf "%.2f to %.2f", a[1], a[NR]}')"
  saved=$(find "$work" -maxdepth 1 -name 'peer-*.jpg' | wc -l)
  same=$(for i in $(seq "$pages"); do cmp -s "$work/peer-$i.jpg" "$work/cold.jpg" && echo same; done | wc -l)
  echo "batch pictures saved: $saved of $pages, the cold command's bytes: $same"
else
  echo "cutycapt is not installed (bash scripts/setup.sh bench): no batch comparison"
fi
[ "${1:-}" = --peers ] && exit 0
echo

echo "tolvane-capture --window on $url (1050 x 3050 picture)"
for i in $(seq 7); do
  start=$(now)
  "$bin/tolvane-capture" --window "$url" "$work/cold.jpg" 2>/dev/null
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
done | median | awk '{printf "cold single capture: %.3f s (median of 7; target under 0.6 s)\n", $1}'

for i in $(seq 100); do echo "$url $work/batch-$i.jpg"; done >"$work/list"
batch() {
  for _ in 1 2 3; do
    start=$(now)
    "$bin/tolvane-capture" "$@" --batch "$work/list" 2>/dev/null
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
  done | median
}
batch --window | awk '{printf "batch of 100 (--window): %.2f s, %.1f pages per second (median of 3; target at least 10)\n", $1, 100 / $1}'
saved=$(find "$work" -maxdepth 1 -name 'batch-*.jpg' | wc -l)
echo "files saved in the batch: $saved of 100"
rm -f "$work"/batch-*.jpg
batch | awk '{printf "batch of 100 (1280 x 720 viewport): %.2f s, %.1f pages per second (median of 3)\n", $1, 100 / $1}'
echo "picture at the default viewport: $(file -b "$work/batch-1.jpg" | grep -o '[0-9]*x[0-9]*, comp' | cut -d, -f1)"

# A tall page of text, code and pictures, 1000 x 30000: a 1050 x 30050
# picture with --window.
{
  echo "<!doctype html><html><head><meta charset=utf-8><style>html{background:#fff}"
  echo "body{margin:0;width:1000px;height:30000px;font:15px/1.5 sans-serif;color:#222}"
  echo "main{height:30000px;overflow:hidden;padding:0 40px}h2{color:#124;border-bottom:2px solid #ccd}"
  echo "pre{background:#f4f4f8;padding:8px;font:13px monospace}"
  echo ".box{display:inline-block;width:180px;height:90px;margin:6px;border-radius:8px;"
  echo "background:linear-gradient(135deg,#4a8,#38c)}</style></head><body><main>"
  for i in $(seq 260); do
    echo "<h2>Section $i: saving a page whole</h2><p>Tolvane loads the page in a web view, measures"
    echo "its whole extent and draws it as one picture. 한 장의 그림으로 저장합니다. The quick brown"
    echo "fox jumps over the lazy dog, section $i.</p><pre>tolvane-capture --width 1280 page-$i.html"
    echo "out-$i.png</pre><div><span class=box></span><span class=box></span><span class=box></span></div>"
  done
  echo "</main></body></html>"
} >"$work/tall.html"
tall="file://$work/tall.html"
"$bin/tolvane-capture" --window "$tall" "$work/tall.png" 2>/dev/null
"$bin/tolvane-bench-png" "$work/tall.png"
for format in jpg png; do
  seconds=$(for i in 1 2 3; do
    start=$(now)
    "$bin/tolvane-capture" --window "$tall" "$work/tall-cmd.$format" 2>/dev/null
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
  done | median)
  printf 'whole command, 1050 x 30050 .%s: %.2f s, %d bytes (median of 3)\n' "$format" "$seconds" \
    "$(stat -c %s "$work/tall-cmd.$format")"
done

# WebP holds at most 16,383 pixels a side: the first 16,000 px of the tall page.
webp_page="file://$work/tall.html"
for how in "jpg" "png" "webp" "webp --lossless"; do
  format=${how%% *}
  extra=${how#"$format"}
  seconds=$(for i in 1 2 3; do
    start=$(now)
    # shellcheck disable=SC2086
    "$bin/tolvane-capture" --width 1000 --clip 0,0,1000,16000 $extra "$webp_page" \
      "$work/part.$format" 2>/dev/null
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
  done | median)
  printf 'whole command, 1000 x 16000 .%s%s: %.2f s, %d bytes (median of 3)\n' "$format" "$extra" \
    "$seconds" "$(stat -c %s "$work/part.$format")"
done
