# shellcheck shell=bash
# Sourced by run.sh and compare.sh: a fresh output folder and the corpus's
# site served on 127.0.0.1 for as long as the script runs.
#
#   serve_corpus SITE_DIR OUT_DIR    sets base=http://127.0.0.1:PORT
serve_corpus() {
  local site=$1 out_dir=$2
  rm -rf "$out_dir"
  mkdir -p "$out_dir"
  server_pid=
  trap stop_corpus_server EXIT
  # Debian's own interpreter; port 0 lets the kernel pick a free port.
  /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$site" 0 \
    >"$out_dir/server.log" 2>&1 </dev/null &
  server_pid=$!
  local port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$out_dir/server.log")
    [ -n "$port" ] && break
    sleep 0.05
  done
  if [ -z "$port" ]; then
    echo "the page server did not start:" >&2
    cat "$out_dir/server.log" >&2
    exit 1
  fi
  # shellcheck disable=SC2034  # read by the script that sources this one
  base="http://127.0.0.1:$port"
}

stop_corpus_server() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
