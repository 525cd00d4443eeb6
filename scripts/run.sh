#!/usr/bin/env bash
# Builds Tolvane and starts it. On a desktop it opens the window. Without a
# display it shows what the program does: it starts a virtual display, runs
# the real window there, captures the sample page as a user would (address,
# Save, the file dialog, the message box) and says where the results are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/tolvane
fi

echo "No display here: running Tolvane on a virtual display to capture its sample page."
out="$PWD/out"
mkdir -p "$out"
rm -f "$out/sample.jpg" "$out/window.png"
sample="file://$PWD/build/share/tolvane/sample.html"
tests/with-display.sh scripts/drive-window.sh "$sample" "$out/sample.jpg" "$out/window.png"
echo "The captured page:      $out/sample.jpg"
echo "The window, as it was:  $out/window.png"
