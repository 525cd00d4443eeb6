#!/usr/bin/env bash
# The capture service and batches side by side, printed side by side:
#  1. the block page (a 1000 x 3000 body, laid out 1000 wide: a 1000 x 3000
#     picture from each) as a warm request to `tolvane-capture --serve`,
#     against the command from a cold start and against cutycapt from a cold
#     start, timed in turn over nine rounds (target: the warm request at most
#     0.4 of cutycapt's whole command, median of the rounds' ratios);
#  2. a batch of 24 pages that each take 0.4 s to load (the server holds a
#     picture of each back that long) with --jobs 1 and --jobs 8 (target: at
#     least 4x one page at a time, which is 2x --jobs 1: a batch of one job
#     holds two pages at a time), with the peak memory of the whole process
#     tree (the program, its web and network processes).
# With TOLVANE_BEFORE_BUILD_DIR set to another build (an older commit's),
# that build's service answers the block page too, in the same rounds, in
# turn with the others, and its figure is printed beside this build's.
# Usage: bash bench/service.sh   (after scripts/build.sh; cutycapt from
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
command -v curl >/dev/null || { echo "curl is missing: bash scripts/setup.sh bench" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  # One display for every run, so the figures leave out starting a display.
  exec tests/with-display.sh bash "$0" "$@"
fi

# The service refuses to run as root unless told.
root_flag=
[ "$(id -u)" = 0 ] && root_flag=--allow-root

work=$(mktemp -d)
server_pid=
service_pid=
before_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$before_pid" ] && kill "$before_pid" 2>/dev/null && wait "$before_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The pages: the block page, and 24 pages of different sizes and colours,
# each with a picture that the server sends 0.4 s after it is asked for.
mkdir "$work/pages"
cp tests/fixtures/blocks.html "$work/pages/"
for i in $(seq 24); do
  colour=$(printf '%02x%02x%02x' $((i * 10)) $((255 - i * 10)) $((i * 7)))
  printf '%s\n' "<!doctype html><body style='margin:0'>" \
    "<div style='height:$((i * 100))px;background:#$colour'>page $i</div>" \
    "<img src='/color/$colour.png?w=300&h=200&delay=400'></body>" >"$work/pages/p$i.html"
done
"$bin/tolvane-fixture-server" "$work/pages" >"$work/url" </dev/null &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
[ -s "$work/url" ] || { echo "the fixture server did not start" >&2; exit 1; }
base="$(head -n1 "$work/url")fixtures"
blocks="$base/blocks.html"

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }

# The largest sum of resident memory (MB) over the process `pid` and all its
# descendants, sampled every 50 ms until it ends; written to `out`.
peak_tree_mb() {
  local pid=$1 out=$2 peak=0 now_kb
  while kill -0 "$pid" 2>/dev/null; do
    now_kb=$(ps -eo pid=,ppid=,rss= | awk -v root="$pid" '
      { parent[$1] = $2; rss[$1] = $3 }
      END {
        for (p in parent) {
          q = p
          for (depth = 0; depth < 32 && q != root && q > 1; depth++) q = parent[q]
          if (q == root) sum += rss[p]
        }
        print sum + 0
      }')
    [ "$now_kb" -gt "$peak" ] && peak=$now_kb
    sleep 0.05
  done
  echo $((peak / 1024)) >"$out"
}

echo "== the block page, $blocks (a 1000 x 3000 picture, laid out 1000 wide)"

# Starts `program`'s service on a port of its own: started_pid and
# started_port. Options an older build does not know are left out.
start_service() {
  local program=$1 log=$2 flags=()
  "$program" --help 2>&1 | grep -q -- --allow-host && flags+=(--allow-host 127.0.0.1)
  "$program" --help 2>&1 | grep -q -- --allow-root && [ -n "$root_flag" ] && flags+=("$root_flag")
  "$program" --serve 127.0.0.1:0 --jobs 1 "${flags[@]}" 2>"$log" &
  started_pid=$!
  started_port=
  for _ in $(seq 100); do
    started_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$log" | sed 's/.*://' || true)
    [ -n "$started_port" ] && break
    sleep 0.1
  done
  [ -n "$started_port" ] || { cat "$log" >&2; echo "the service did not start" >&2; exit 1; }
}
start_service "$bin/tolvane-capture" "$work/service.log"
service_pid=$started_pid
port=$started_port
before_port=
if [ -n "$before" ]; then
  start_service "$before" "$work/before.log"
  before_pid=$started_pid
  before_port=$started_port
fi
# request FILE [PORT]
request() {
  curl -s -o "$1" -w '%{http_code} %{time_total}\n' --get --data-urlencode "url=$blocks" \
    --data-urlencode "width=1000" "http://127.0.0.1:${2:-$port}/capture"
}
for _ in 1 2 3; do
  request "$work/warm.jpg" >/dev/null  # the engine's caches warm up
  [ -z "$before" ] || request "$work/before.jpg" "$before_port" >/dev/null
done
# Rounds in turn: three warm requests (their median), cutycapt from a cold
# start, the command from a cold start, three warm requests to the before
# build's service; a machine whose speed drifts slows every one of a round
# alike.
echo "load on the machine: $(cut -d' ' -f1-3 /proc/loadavg)"
rounds=$(for _ in $(seq 9); do
  warm=$(for _ in 1 2 3; do request "$work/warm.jpg"; done | awk '$1 == 200 {print $2}' | median)
  cuty=-
  if command -v cutycapt >/dev/null; then
    start=$(now)
    cutycapt --url="$blocks" --min-width=1000 --out="$work/cutycapt.jpg" >/dev/null 2>&1
    cuty=$(elapsed "$start" "$(now)")
  fi
  start=$(now)
  "$bin/tolvane-capture" --width 1000 "$blocks" "$work/cold.jpg" 2>/dev/null
  cold=$(elapsed "$start" "$(now)")
  old=-
  if [ -n "$before" ]; then
    old=$(for _ in 1 2 3; do request "$work/before.jpg" "$before_port"; done |
      awk '$1 == 200 {print $2}' | median)
  fi
  echo "$warm $cuty $cold $old"
done)
kill -TERM "$service_pid"
wait "$service_pid" || true
service_pid=
if [ -n "$before_pid" ]; then
  kill -TERM "$before_pid"
  wait "$before_pid" || true
  before_pid=
fi
warm=$(echo "$rounds" | awk '{print $1}' | median)
cold=$(echo "$rounds" | awk '{print $3}' | median)
same="no"
cmp -s "$work/warm.jpg" "$work/cold.jpg" && same="yes"

printf '%-44s %9s\n' "" "seconds"
printf '%-44s %9.3f\n' "service, warm request (median of 9 rounds)" "$warm"
printf '%-44s %9.3f\n' "tolvane-capture, cold (median of 9)" "$cold"
if command -v cutycapt >/dev/null; then
  cuty=$(echo "$rounds" | awk '{print $2}' | median)
  ratio=$(echo "$rounds" | awk '{print $1 / $2}' | median)
  printf '%-44s %9.3f\n' "cutycapt, cold (median of 9)" "$cuty"
  awk -v r="$ratio" 'BEGIN {
    printf "warm request / cutycapt: %.2f (median of the rounds; target at most 0.40: %s)\n", r, (r <= 0.4 ? "met" : "NOT met") }'
  echo "spread of the rounds' ratios: $(echo "$rounds" | awk '{print $1 / $2}' | sort -n |
    awk '{a[NR] = $1} END {printf "%.2f to %.2f", a[1], a[NR]}')"
  if [ -n "$before" ]; then
    echo "$rounds" | awk '{print $4}' | median | awk -v b="$before" '{
      printf "before (%s), warm request: %.3f s (median of 9 rounds)\n", b, $1 }'
    echo "$rounds" | awk '{print $4 / $2}' | median | awk '{
      printf "before, warm request / cutycapt: %.2f (median of the same rounds)\n", $1 }'
  fi
else
  echo "cutycapt is not installed (bash scripts/setup.sh bench): no comparison"
fi
echo "service's picture is the command's, byte for byte: $same"

echo
echo "== a batch of 24 pages that each take 0.4 s to load"
for jobs in 1 8; do
  mkdir -p "$work/out$jobs"
  for i in $(seq 24); do echo "$base/p$i.html $work/out$jobs/p$i.jpg"; done >"$work/list$jobs"
done
printf '%-10s %9s %9s %14s\n' "" "seconds" "pages/s" "peak memory"
for jobs in 1 8; do
  start=$(now)
  "$bin/tolvane-capture" --jobs "$jobs" --batch "$work/list$jobs" 2>"$work/batch$jobs.log" &
  pid=$!
  peak_tree_mb "$pid" "$work/peak$jobs" &
  sampler=$!
  wait "$pid" || echo "the batch with --jobs $jobs failed: $(cat "$work/batch$jobs.log")" >&2
  end=$(now)
  wait "$sampler"
  seconds=$(elapsed "$start" "$end")
  echo "$seconds" >"$work/seconds$jobs"
  printf '%-10s %9.2f %9.1f %11s MB\n' "--jobs $jobs" "$seconds" \
    "$(awk -v s="$seconds" 'BEGIN {print 24 / s}')" "$(cat "$work/peak$jobs")"
done
# A batch with --jobs 1 holds two pages at a time (the next one loads while
# the one before is drawn), so 4x one page at a time is 2x --jobs 1.
awk -v a="$(cat "$work/seconds1")" -v b="$(cat "$work/seconds8")" 'BEGIN {
  printf "--jobs 8 is %.1fx --jobs 1, which holds 2 pages at a time (target at least 2x, 4x one page at a time: %s)\n",
    a / b, (a / b >= 2 ? "met" : "NOT met") }'
differ=0
for i in $(seq 24); do cmp -s "$work/out1/p$i.jpg" "$work/out8/p$i.jpg" || differ=$((differ + 1)); done
echo "pictures that differ between --jobs 1 and --jobs 8: $differ of 24"
