#!/usr/bin/env bash
# Runs a command on a D-Bus session bus of its own (dbus-run-session), with a
# runtime folder of its own: the accessibility bus that starts on demand
# there puts its socket in $XDG_RUNTIME_DIR/at-spi/ (~/.cache/at-spi/ when
# that is unset), so tests run side by side, by this tree's suite or
# another's, would otherwise share one socket and reach each other's buses.
# Usage: tests/with-session-bus.sh COMMAND [ARGS...]
set -euo pipefail
command -v dbus-run-session >/dev/null || {
  echo "with-session-bus: dbus-run-session is not installed" >&2
  exit 1
}
runtime_dir=$(mktemp -d)
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir"
set +e
dbus-run-session -- "$@"
status=$?
set -e
exit "$status"
