#!/usr/bin/env bash
# Drives the real program on the current X display as a user would: replaces
# the address, presses Save, names the file in the save dialog, takes a
# picture of the screen while the message box shows, dismisses it and exits.
#
# Usage: scripts/drive-window.sh URL OUT.jpg SHOT.png
#   TOLVANE_BIN    the program (default: ../build/bin/tolvane beside this script)
#   TOLVANE_XSHOT  the screenshot tool (default: tolvane-xshot beside the program)
#   DRIVE_TIMEOUT  seconds each step may take (default 30; the capture gets 4x)
#
# Works without a window manager (a bare Xvfb): windows are focused with
# xdotool windowfocus, and text goes in through the clipboard, since typing
# races the address box's and the file chooser's completion.
# Exits 0 once the program has ended after a message box; otherwise prints
# which step timed out and exits 1.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 URL OUT.jpg SHOT.png" >&2
  exit 2
fi
url=$1
out=$(realpath -m -- "$2")
shot=$(realpath -m -- "$3")

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${TOLVANE_BIN:-$here/../build/bin/tolvane}
xshot=${TOLVANE_XSHOT:-$(dirname "$bin")/tolvane-xshot}
step_timeout=${DRIVE_TIMEOUT:-30}

[ -n "${DISPLAY:-}" ] || { echo "drive-window: DISPLAY is not set" >&2; exit 1; }
for tool in xdotool xclip; do
  command -v "$tool" >/dev/null || { echo "drive-window: $tool is not installed" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "drive-window: no program at $bin" >&2; exit 1; }
[ -x "$xshot" ] || { echo "drive-window: no screenshot tool at $xshot" >&2; exit 1; }

prog_pid=
clip_pid=
cleanup() {
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null || true
  if [ -n "$prog_pid" ] && kill -0 "$prog_pid" 2>/dev/null; then
    kill "$prog_pid" 2>/dev/null || true
    wait "$prog_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

fail() {
  echo "drive-window: $*" >&2
  exit 1
}

# find_window NAME SECONDS: prints the id of the first visible window whose
# title is exactly NAME, waiting up to SECONDS for it.
find_window() {
  local name=$1 limit=$2 id
  local end=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$end" ]; do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    if [ -n "$prog_pid" ] && ! kill -0 "$prog_pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# Puts TEXT on the clipboard; xclip serves it until the next call or the end.
set_clipboard() {
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null || true
  printf '%s' "$1" | xclip -quiet -selection clipboard >/dev/null 2>&1 &
  clip_pid=$!
  local end=$((SECONDS + step_timeout))
  until [ "$(xclip -o -selection clipboard 2>/dev/null || true)" = "$1" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out putting text on the clipboard"
    sleep 0.05
  done
}

# click WINDOW X Y: a left click at (X, Y) inside WINDOW.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# The window's origin on the screen, as "X Y".
origin() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}

"$bin" &
prog_pid=$!

main=$(find_window "Tolvane _ 01" "$step_timeout") ||
  fail "timed out waiting for the main window"
# Let the window finish its first layout before clicking into it.
sleep 0.3

# The address: click into txtURL (63,49 281x19), select all, paste.
set_clipboard "$url"
xdotool windowfocus --sync "$main"
click "$main" $((63 + 140)) $((49 + 9))
xdotool key --clearmodifiers ctrl+a
xdotool key --clearmodifiers ctrl+v
sleep 0.2

# Save (119,105 75x25) opens the file dialog.
click "$main" $((119 + 37)) $((105 + 12))
dialog=$(find_window "다른 이름으로 저장" "$step_timeout") ||
  fail "timed out waiting for the save dialog"
sleep 0.3
set_clipboard "$out"
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers ctrl+a
xdotool key --clearmodifiers ctrl+v
sleep 0.2
xdotool key --clearmodifiers Return

# The capture runs; its end is the message box.
message=$(find_window "Tolvane" $((step_timeout * 4))) ||
  fail "timed out waiting for the message box"
sleep 0.5
read -r mx my mw mh < <(origin "$message")
read -r wx wy ww wh < <(origin "$main")
left=$((mx < wx ? mx : wx)); top=$((my < wy ? my : wy))
right=$((mx + mw > wx + ww ? mx + mw : wx + ww)); bottom=$((my + mh > wy + wh ? my + mh : wy + wh))
"$xshot" "$shot" "$left" "$top" $((right - left)) $((bottom - top)) ||
  fail "could not take the screenshot"

xdotool windowfocus --sync "$message"
xdotool key --clearmodifiers Return
end=$((SECONDS + step_timeout))
while xdotool search --onlyvisible --name '^Tolvane$' >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for the message box to close"
  sleep 0.1
done

# Exit (38,105 75x25).
xdotool windowfocus --sync "$main"
click "$main" $((38 + 37)) $((105 + 12))
end=$((SECONDS + step_timeout))
while kill -0 "$prog_pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for the program to end"
  sleep 0.1
done
status=0
wait "$prog_pid" || status=$?
prog_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "drive-window: saved $out, screenshot $shot"
