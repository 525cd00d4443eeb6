#!/usr/bin/env bash
# Several capture services behind HAProxy on this machine, as an operator
# would run them on several: three instances of `tolvane-capture --serve` on
# loopback ports, HAProxy in front with health checks and retries on a failed
# connection (bench/haproxy.cfg), and 600 requests from 24 clients at once,
# three times:
#   1. one instance behind HAProxy,
#   2. three instances,
#   3. three instances, one of them killed with SIGKILL halfway.
# Each run prints the requests answered (200 with a JPEG), failed and the
# throughput; the end compares three instances with one (target: no request
# lost, and three at least 2.5 times one where the machine has the cores).
# The machine's cores and load are printed first and last: other work on it
# takes from the figures.
# Usage: bash bench/cluster.sh [VIEWS_PER_INSTANCE]   (default 2; after
# scripts/build.sh; HAProxy from `bash scripts/setup.sh bench`)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
views="${1:-2}"
[ -x "$bin/tolvane-capture" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
command -v haproxy >/dev/null || { echo "haproxy is missing: bash scripts/setup.sh bench" >&2; exit 1; }

root_flag=()
[ "$(id -u)" = 0 ] && root_flag=(--allow-root)

work=$(mktemp -d)
server_pid=
haproxy_pid=
service_pids=()
cleanup() {
  for pid in "${service_pids[@]}" $haproxy_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  # TOLVANE_KEEP=1 keeps the logs and HAProxy's configuration.
  if [ -n "${TOLVANE_KEEP:-}" ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A port on 127.0.0.1 that is free now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The pages come from the fixture server: the block page, a 1000 x 3000
# picture of each request.
exec 3> >("$bin/tolvane-fixture-server" >"$work/fixtures.url")
server_pid=$!
for _ in $(seq 100); do [ -s "$work/fixtures.url" ] && break; sleep 0.05; done
page="$(head -1 "$work/fixtures.url")fixtures/blocks.html"

# Starts instance $1 on a port of its own; its port goes to $work/port$1.
start_instance() {
  # Each with a private display of its own, as on a machine of its own (one
  # X server for all would be the one they wait for); it ends with its
  # instance, however that ends.
  env -u DISPLAY -u WAYLAND_DISPLAY "$bin/tolvane-capture" --serve 127.0.0.1:0 --jobs "$views" \
    --queue 16 --allow-host 127.0.0.1 "${root_flag[@]}" 2>"$work/service$1.log" &
  service_pids[$1]=$!
  # Killed on purpose later: no word from the shell about it.
  disown "${service_pids[$1]}"
  for _ in $(seq 300); do
    if grep -q 'listening on' "$work/service$1.log"; then
      grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/service$1.log" | sed 's/.*://' \
        >"$work/port$1"
      return 0
    fi
    sleep 0.1
  done
  cat "$work/service$1.log" >&2
  echo "instance $1 did not start" >&2
  exit 1
}

# HAProxy in front of instances "$@"; returns once it answers.
start_haproxy() {
  listen=$(free_port)
  servers=
  for i in "$@"; do
    servers+="    server capture$i 127.0.0.1:$(cat "$work/port$i") check"$'\n'
  done
  sed -e "s/@LISTEN@/127.0.0.1:$listen/" -e "s/@MAXCONN@/$((views * 2))/" bench/haproxy.cfg |
    awk -v servers="$servers" '/^@SERVERS@$/ { printf "%s", servers; next } { print }' \
      >"$work/haproxy.cfg"
  haproxy -f "$work/haproxy.cfg" -db >"$work/haproxy.log" 2>&1 &
  haproxy_pid=$!
  for _ in $(seq 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$listen/healthz"; then return 0; fi
    sleep 0.1
  done
  cat "$work/haproxy.log" >&2
  echo "HAProxy did not start" >&2
  exit 1
}

stop_haproxy() {
  kill "$haproxy_pid" 2>/dev/null || true
  wait "$haproxy_pid" 2>/dev/null || true
  haproxy_pid=
}

# 600 requests from 24 clients through HAProxy; with "kill", instance 1 is
# killed with SIGKILL once half are answered. Prints one line of figures.
load() {
  python3 - "$listen" "$page" "$1" "${service_pids[1]}" <<'EOF'
import http.client, os, signal, sys, threading, time, urllib.parse
port, page, label, victim = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
REQUESTS, CLIENTS = 600, 24
target = "/capture?" + urllib.parse.urlencode({"url": page, "width": "1000"})
lock = threading.Lock()
sent = answered = failed = 0
killed = False
statuses = {}
first_refusal = None

def client():
    global sent, answered, failed, killed, first_refusal
    while True:
        with lock:
            if sent >= REQUESTS:
                return
            sent += 1
        status = 0
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            connection.request("GET", target)
            reply = connection.getresponse()
            body = reply.read()
            status = reply.status
            ok = status == 200 and body[:2] == b"\xff\xd8"
            connection.close()
            if status != 200 and first_refusal is None:
                first_refusal = f"{status} {body[:200]!r}"
        except Exception as error:
            ok = False
            status = type(error).__name__
        with lock:
            statuses[status] = statuses.get(status, 0) + 1
            if ok:
                answered += 1
            else:
                failed += 1
            if label == "kill" and not killed and answered + failed >= REQUESTS // 2:
                killed = True
                os.kill(victim, signal.SIGKILL)

start = time.monotonic()
threads = [threading.Thread(target=client) for _ in range(CLIENTS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
seconds = time.monotonic() - start
others = ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items(), key=str) if k != 200)
print(f"{answered} {failed} {seconds:.1f} {answered / seconds:.2f} {others or '-'}")
if first_refusal:
    print(f"first failed answer: {first_refusal}", file=sys.stderr)
EOF
}

report() {
  read -r answered failed seconds rate others <<<"$2"
  printf '%-34s %8s %6s %8s s %8s/s   %s\n' "$1" "$answered" "$failed" "$seconds" "$rate" "$others"
}

echo "== $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $views views an instance; 600 requests of the block page (1000 x 3000) from 24 clients"
printf '%-34s %8s %6s %10s %10s   %s\n' "run" "answered" "failed" "time" "throughput" "other answers"

start_instance 1
start_haproxy 1
figures_one=$(load plain)
report "one instance" "$figures_one"
stop_haproxy

start_instance 2
start_instance 3
start_haproxy 1 2 3
figures_three=$(load plain)
report "three instances" "$figures_three"
figures_kill=$(load kill)
report "three, one killed (SIGKILL) halfway" "$figures_kill"
stop_haproxy

read -r _ _ _ rate_one _ <<<"$figures_one"
read -r _ _ _ rate_three _ <<<"$figures_three"
read -r _ failed_kill _ _ _ <<<"$figures_kill"
awk -v a="$rate_three" -v b="$rate_one" -v lost="$failed_kill" 'BEGIN {
  printf "three instances are %.2fx one (target at least 2.5x: %s); lost with one killed: %d (target 0: %s)\n",
    a / b, (a / b >= 2.5 ? "met" : "NOT met"), lost, (lost == 0 ? "met" : "NOT met") }'
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
