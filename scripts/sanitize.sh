#!/usr/bin/env bash
# Builds Tolvane with AddressSanitizer and UBSan (the "sanitize" preset of
# CMakePresets.json: Debug, in build-sanitize/) and runs the test suite there.
# Any report fails the run: an error of either sanitizer, and a leak but those
# of the libraries listed in tests/lsan-suppressions.txt. Extra arguments go
# to ctest (-R TaskLoop, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
cmake --preset sanitize -DTOLVANE_WERROR="${TOLVANE_WERROR:-OFF}" >/dev/null
cmake --build --preset sanitize -j"$(nproc)"
# As scripts/test.sh: each GUI test runs its own X server and web engine.
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
ctest --preset sanitize -j"$jobs" "$@"
