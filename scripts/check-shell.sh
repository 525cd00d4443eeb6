#!/usr/bin/env bash
# Checks the tree's shell scripts (scripts/, bench/, the tests' display
# wrapper and CI's own) with ShellCheck: Debian's, installed by the test
# set-up.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v shellcheck >/dev/null || bash scripts/setup.sh test
mapfile -t files < <(git ls-files '*.sh' .ci/run)
shellcheck "${files[@]}"
echo "shell scripts: ${#files[@]} files pass ShellCheck"
