#!/usr/bin/env bash
# The stress run: the capture service under 2,000 requests from 32 clients, a
# tenth of them hostile (a tight-loop page, a page that never loads, a client
# that never reads, one that leaves at once), then 200 cold commands 8 at a
# time. Prints requests answered, wrong, lost, process deaths and peak memory
# (target: none lost, none wrong, no death). Not part of the test suite.
# Usage: bash bench/stress.sh   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
[ -x "$bin/tolvane-capture" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  # One display for the service and the commands; each command would
  # otherwise start its own.
  exec tests/with-display.sh bash "$0" "$@"
fi
exec python3 bench/stress.py "$bin"
