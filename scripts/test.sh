#!/usr/bin/env bash
# Builds Tolvane and runs the whole test suite. GUI tests start their own
# virtual X displays, so no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# Each GUI test runs its own X server and web engine; a few at a time keeps
# a two-core machine from timing out.
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" "$@"
