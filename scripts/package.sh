#!/usr/bin/env bash
# Builds the Debian package as `dpkg-buildpackage -us -uc -b` does on a clean
# clone of this repository's last commit, then checks it with lintian (which
# must report no errors). The package and lintian's report go to OUT_DIR.
# Usage: scripts/package.sh [OUT_DIR]   (default: out/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh package
out=$(realpath -m -- "${1:-out}")
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q --no-local . "$work/tolvane"
# Uncommitted changes are not in the clone: say so rather than package less.
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "package: uncommitted changes are left out; packaging $(git rev-parse --short HEAD)" >&2
fi
# A few compiler jobs unless told otherwise; the machine may be shared.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=4}"
(cd "$work/tolvane" && dpkg-buildpackage -us -uc -b)

rm -f "$out"/tolvane_*.deb "$out"/tolvane-dbgsym_*.deb "$out"/tolvane_*.changes "$out"/tolvane_*.buildinfo
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
changes=$(find "$out" -maxdepth 1 -name 'tolvane_*.changes')
echo "lintian $changes:"
set +e
lintian --info --display-info --fail-on error "$changes" | tee "$out/lintian.txt"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || { echo "package: lintian reported errors" >&2; exit 1; }
debs=$(find "$out" -maxdepth 1 -name 'tolvane_*_*.deb' | sort)
echo "package: $debs (install with: sudo apt install $(echo "$debs" | head -n 1))"
