#!/usr/bin/env bash
# Runs a command on a private virtual X display of its own, so tests can run in
# parallel without sharing windows, focus or the pointer.
# Usage: tests/with-display.sh COMMAND [ARGS...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "with-display: Xvfb is not installed" >&2; exit 1; }

fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/fd"
# -displayfd lets the server pick a free display number and tell us which.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/fd" 2>/dev/null &
xvfb_pid=$!
read -r display_number <"$fifo_dir/fd"
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$fifo_dir"' EXIT

export DISPLAY=":$display_number"
# Keep the engine and GTK from looking for a session bus or accessibility bus.
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
set +e
"$@"
status=$?
set -e
exit "$status"
