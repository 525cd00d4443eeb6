#!/usr/bin/env bash
# The capture service and batches side by side, printed side by side:
#  1. the block page (a 1000 x 3000 body, laid out 1000 wide: a 1000 x 3000
#     picture from each) as a warm request to `tolvane-capture --serve`,
#     against the command from a cold start and against cutycapt from a cold
#     start, timed in turn over nine rounds (target: the warm request at most
#     0.4 of cutycapt's whole command, median of the rounds' ratios);
#  2. a batch of 24 pages that each take 0.4 s to load (the server holds a
#     picture of each back that long) with --jobs 1 and --jobs 8 (target: at
#     least 4x), with the peak memory of the whole process tree (the program,
#     its web and network processes).
# Usage: bash bench/service.sh   (after scripts/build.sh; cutycapt from
# `bash scripts/setup.sh bench`)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
[ -x "$bin/tolvane-capture" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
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
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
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

"$bin/tolvane-capture" --serve 127.0.0.1:0 --jobs 1 --allow-host 127.0.0.1 $root_flag 2>"$work/service.log" &
service_pid=$!
port=
for _ in $(seq 100); do
  port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/service.log" | sed 's/.*://' || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/service.log" >&2; echo "the service did not start" >&2; exit 1; }
request() {
  curl -s -o "$1" -w '%{http_code} %{time_total}\n' --get --data-urlencode "url=$blocks" \
    --data-urlencode "width=1000" "http://127.0.0.1:$port/capture"
}
for _ in 1 2 3; do request "$work/warm.jpg" >/dev/null; done  # the engine's caches warm up
# Rounds in turn: three warm requests (their median), cutycapt from a cold
# start, the command from a cold start; a machine whose speed drifts slows
# every one of a round alike.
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
  echo "$warm $cuty $(elapsed "$start" "$(now)")"
done)
kill -TERM "$service_pid"
wait "$service_pid" || true
service_pid=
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
awk -v a="$(cat "$work/seconds1")" -v b="$(cat "$work/seconds8")" 'BEGIN {
  printf "--jobs 8 is %.1fx --jobs 1 (target at least 4x: %s)\n", a / b, (a / b >= 4 ? "met" : "NOT met") }'
differ=0
for i in $(seq 24); do cmp -s "$work/out1/p$i.jpg" "$work/out8/p$i.jpg" || differ=$((differ + 1)); done
echo "pictures that differ between --jobs 1 and --jobs 8: $differ of 24"
