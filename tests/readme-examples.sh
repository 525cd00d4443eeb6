#!/usr/bin/env bash
# Runs the README's examples as a reader would copy them, against a local
# site (tests/support/readme-pages.py), so the README cannot drift from the
# program. An example is a ```sh block right after a line that starts with
# "<!-- example". Each block runs in a folder of its own, one command (a line,
# with its continuation lines) at a time, and each must end with status 0;
# then every picture the block names (NAME.jpg, .jpeg, .png, .webp) must be
# in that folder, as a picture of the kind its name says.
#
# What is changed on the way, and only that: the commands run from BIN_DIR
# (on PATH, and in place of build/bin/); https://example.org is the local
# site (also URL-encoded, as curl's query strings carry it, and the bare host
# name, as a cookies.txt line names it, becomes 127.0.0.1); the service's
# port 127.0.0.1:8321 is a free one, and a service started in the background
# ("... --serve ... &") is told --allow-host 127.0.0.1, since it refuses this
# machine's pages by default (and --allow-root when this runs as root, as CI
# does), and is waited for until it answers /healthz.
#
# Usage: tests/readme-examples.sh BIN_DIR [README]   (on a display: CTest
# runs it through tests/with-display.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath -- "${1:?usage: $0 BIN_DIR [README]}")
readme=$(realpath -- "${2:-$here/../README.md}")
[ -x "$bin/tolvane-capture" ] || { echo "readme-examples: no tolvane-capture in $bin" >&2; exit 1; }

work=$(mktemp -d)
pages_pid=
service_pids=()
cleanup() {
  local pid
  for pid in "${service_pids[@]}" $pages_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The local site, held by a pipe: it ends when this script does.
mkfifo "$work/hold"
/usr/bin/python3 -u "$here/support/readme-pages.py" <"$work/hold" >"$work/pages.out" 2>&1 &
pages_pid=$!
# shellcheck disable=SC2034  # held open until this script ends
exec {hold}>"$work/hold"
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/pages.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "readme-examples: the local site did not start" >&2; cat "$work/pages.out" >&2; exit 1; }
site="http://127.0.0.1:$port"

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The blocks, one file each: the lines between the fence after a marker and
# its end.
awk -v dir="$work" '
  /^<!-- example/ { marked = 1; next }
  marked && /^```sh/ { n++; file = sprintf("%s/block-%02d.sh", dir, n); inside = 1; marked = 0; next }
  inside && /^```/ { inside = 0; close(file); next }
  inside { print > file; next }
  NF { marked = 0 }
' "$readme"
mapfile -t blocks < <(find "$work" -maxdepth 1 -name 'block-*.sh' | sort)
[ ${#blocks[@]} -gt 0 ] || { echo "readme-examples: no example blocks in $readme" >&2; exit 1; }

# is_picture FILE: FILE starts as its extension says.
is_picture() {
  local magic
  magic=$(od -An -tx1 -N12 -- "$1" 2>/dev/null | tr -d ' \n')
  case "$1" in
    *.jpg | *.jpeg) [[ "$magic" == ffd8ff* ]] ;;
    *.png) [[ "$magic" == 89504e470d0a1a0a* ]] ;;
    *.webp) [[ "$magic" == 52494646????????57454250 ]] ;;
    *) return 1 ;;
  esac
}

# wait_service PORT PID: until the service answers /healthz, or has ended.
wait_service() {
  for _ in $(seq 300); do
    curl -fsS -o /dev/null "http://127.0.0.1:$1/healthz" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

failures=0
commands=0
for block in "${blocks[@]}"; do
  name=$(basename "$block" .sh)
  dir="$work/$name"
  mkdir -p "$dir"
  service_port=$(free_port)
  # Continuation lines joined, comments and blank lines dropped.
  mapfile -t lines < <(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$block" | grep -v '^[[:space:]]*\(#\|$\)')
  for line in "${lines[@]}"; do
    command=${line//https:\/\/example.org/$site}
    command=${command//https%3A%2F%2Fexample.org/http%3A%2F%2F127.0.0.1%3A$port}
    command=${command//example.org/127.0.0.1}
    command=${command//127.0.0.1:8321/127.0.0.1:$service_port}
    command=${command//build\/bin\//$bin/}
    commands=$((commands + 1))
    if [[ "$command" =~ --serve.*\&[[:space:]]*$ ]]; then
      command="${command%&*} --allow-host 127.0.0.1"
      [ "$(id -u)" -ne 0 ] || command+=" --allow-root"
      (cd "$dir" && PATH="$bin:$PATH" exec bash -c "exec $command") >>"$dir/service.log" 2>&1 </dev/null &
      service_pids+=($!)
      if ! wait_service "$service_port" "$!"; then
        echo "FAILED ($name): the service did not answer: $line" >&2
        cat "$dir/service.log" >&2
        failures=$((failures + 1))
      fi
      continue
    fi
    set +e
    (cd "$dir" && PATH="$bin:$PATH" bash -o pipefail -c "$command") >"$dir/out" 2>"$dir/err" </dev/null
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
      echo "FAILED ($name, status $status): $line" >&2
      tail -n 5 "$dir/err" | sed 's/^/  /' >&2
      failures=$((failures + 1))
    else
      echo "ok ($name): $line"
    fi
  done
  for pid in "${service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  service_pids=()
  # Every picture the block names.
  mapfile -t pictures < <(grep -o '[A-Za-z0-9_.-]*\.\(jpg\|jpeg\|png\|webp\)\b' "$block" | sort -u)
  for picture in "${pictures[@]}"; do
    if is_picture "$dir/$picture"; then
      echo "ok ($name): $picture is a picture ($(stat -c %s "$dir/$picture") bytes)"
    else
      echo "FAILED ($name): $picture is not a picture of its kind" >&2
      [ -f "$dir/$picture" ] && head -c 300 "$dir/$picture" | sed 's/^/  /' >&2
      failures=$((failures + 1))
    fi
  done
done
echo "readme-examples: ${#blocks[@]} blocks, $commands commands, $failures failed"
[ "$failures" -eq 0 ]
