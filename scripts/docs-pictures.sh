#!/usr/bin/env bash
# Draws the README's pictures again from the program itself, on a private
# virtual display: docs/window.png, the window as it opens with an address
# given, and docs/sample-page.jpg, its sample page as the window saved it
# (scripts/drive-window.sh presses Save and answers the dialog), made small.
# Usage: bash scripts/docs-pictures.sh   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
convert=/usr/bin/convert  # Debian's ImageMagick (bench/real-pages/setup.sh installs it)
for program in "$bin/tolvane" "$bin/tolvane-xshot"; do
  [ -x "$program" ] || { echo "build first: bash scripts/build.sh ($program)" >&2; exit 1; }
done
[ -x "$convert" ] || { echo "ImageMagick is missing: apt-get install imagemagick" >&2; exit 1; }
command -v xdotool >/dev/null || bash scripts/setup.sh

if [ -z "${DISPLAY:-}" ] || [ -z "${TOLVANE_DOCS_DISPLAY:-}" ]; then
  # A display of its own, so no other window is in the picture.
  TOLVANE_DOCS_DISPLAY=1 exec tests/with-display.sh bash "$0" "$@"
fi

work=$(mktemp -d)
prog_pid=
cleanup() {
  if [ -n "$prog_pid" ]; then
    kill "$prog_pid" 2>/dev/null || true
    wait "$prog_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The window as it opens: wait for it to take its size, then a moment for
# its first drawing.
"$bin/tolvane" https://example.org/ 2>"$work/tolvane.err" &
prog_pid=$!
window=
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n 1 || true)
  if [ -n "$window" ]; then
    # shellcheck disable=SC2034  # --shell sets all five
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" -gt 1 ] && break
  fi
  sleep 0.1
done
[ -n "$window" ] || { echo "docs-pictures: the window did not open" >&2; cat "$work/tolvane.err" >&2; exit 1; }
sleep 1
mkdir -p docs
"$bin/tolvane-xshot" docs/window.png "$X" "$Y" "$WIDTH" "$HEIGHT"
kill "$prog_pid"
wait "$prog_pid" 2>/dev/null || true
prog_pid=

# The sample page, saved through the window as a user saves it.
sample="file://$PWD/build/share/tolvane/sample.html"
scripts/drive-window.sh "$sample" "$work/sample.jpg" "$work/saved.png" >/dev/null
"$convert" "$work/sample.jpg" -resize 320x -strip -quality 80 docs/sample-page.jpg
echo "docs/window.png: $(file -b docs/window.png)"
echo "docs/sample-page.jpg: $(file -b docs/sample-page.jpg), from a $(identify -format '%wx%h' "$work/sample.jpg") capture"
