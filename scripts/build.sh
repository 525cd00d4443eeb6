#!/usr/bin/env bash
# Configures and builds Tolvane in build/ (after installing what it needs).
# TOLVANE_WERROR=ON in the environment makes compiler warnings errors (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_WERROR="${TOLVANE_WERROR:-OFF}" >/dev/null
jobs=$(nproc)
cmake --build build -j"$jobs"
