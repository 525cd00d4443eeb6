#!/usr/bin/env bash
# Drives the real program on the current X display as a user would: replaces
# the address, presses Save, names the file in the save dialog, takes a
# picture of the screen while the message box shows, dismisses it and exits.
#
# Usage: scripts/drive-window.sh URL OUT.jpg SHOT.png
#   TOLVANE_BIN    the program (default: ../build/bin/tolvane beside this script)
#   TOLVANE_XSHOT  the screenshot tool (default: tolvane-xshot beside the program)
#   TOLVANE_PROGRAM_STDERR  a file for the program's standard error (default: this script's)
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
  if [ -n "$clip_pid" ]; then kill "$clip_pid" 2>/dev/null || true; fi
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

# find_window NAME SECONDS [NOT_ID]: prints the id of the first visible window
# other than NOT_ID whose title is exactly NAME, waiting up to SECONDS for it.
find_window() {
  local name=$1 limit=$2 other=${3:-none} id
  local end=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$end" ]; do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | grep -vx "$other" |
      head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    if [ -n "$prog_pid" ] && ! kill -0 "$prog_pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# A selection's text: "clipboard" or "primary". Bounded: xclip waits for the
# owner's answer without end, and an answer has been seen never to come (the
# next look asks again).
selection() {
  timeout 2 xclip -o -selection "$1" 2>/dev/null || true
}

# Puts TEXT on the clipboard; xclip serves it until the next call or the end.
set_clipboard() {
  if [ -n "$clip_pid" ]; then kill "$clip_pid" 2>/dev/null || true; fi
  printf '%s' "$1" | xclip -quiet -selection clipboard >/dev/null 2>&1 &
  clip_pid=$!
  local end=$((SECONDS + step_timeout))
  until [ "$(selection clipboard)" = "$1" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out putting text on the clipboard"
    sleep 0.05
  done
}

# click WINDOW X Y: a left click at (X, Y) inside WINDOW.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# control_centre NAME: the centre of the control NAME (kButton1Rect, ...) in
# the main window, as "X Y", read from the window's table of controls.
control_centre() {
  local numbers
  numbers=$(sed -n "s/.*ControlRect $1{\([-0-9, ]*\)}.*/\1/p" "$here/../app/ControlRects.h")
  [ -n "$numbers" ] || fail "no $1 in app/ControlRects.h"
  local left top width height
  IFS=', ' read -r left top width height <<<"$numbers"
  echo "$((left + width / 2)) $((top + height / 2))"
}

# The main window's client size from the same header.
client_size() {
  local sizes
  sizes=$(sed -n 's/.*constexpr int kHost\(Width\|Height\) = \([0-9]*\);.*/\2/p' \
    "$here/../web_view/ViewPlacement.h" | tr '\n' ' ')
  [ -n "$sizes" ] || fail "no client size in web_view/ViewPlacement.h"
  echo "$sizes"
}

# wait_size WINDOW W H: waits until WINDOW is W x H on the screen (its first
# layout is done); W and H may be 0 for "any size larger than 1 x 1".
wait_size() {
  # xdotool's --shell output sets all five; SCREEN is not needed here.
  # shellcheck disable=SC2034
  local end=$((SECONDS + step_timeout)) X Y WIDTH HEIGHT SCREEN
  while :; do
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null || true)"
    if [ "$2" -eq 0 ]; then
      [ "${WIDTH:-0}" -gt 1 ] && [ "${HEIGHT:-0}" -gt 1 ] && return 0
    elif [ "${WIDTH:-0}" -eq "$2" ] && [ "${HEIGHT:-0}" -eq "$3" ]; then
      return 0
    fi
    [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for window $1 to take its size"
    sleep 0.05
  done
}

# paste_into WINDOW TEXT: replaces the text of the entry that has the focus in
# WINDOW with TEXT through the clipboard, and waits until the entry holds it:
# selecting all of it makes it the primary selection, which is read back.
paste_into() {
  set_clipboard "$2"
  xdotool windowfocus --sync "$1"
  local end=$((SECONDS + step_timeout))
  xdotool key --clearmodifiers ctrl+a ctrl+v
  while :; do
    xdotool key --clearmodifiers ctrl+a
    [ "$(selection primary)" = "$2" ] && return 0
    [ "$SECONDS" -lt "$end" ] || fail "timed out typing into window $1"
    # The paste may have gone to an entry that was not ready yet: again.
    xdotool key --clearmodifiers ctrl+v
    sleep 0.05
  done
}

# The window's origin on the screen, as "X Y".
origin() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}

if [ -n "${TOLVANE_PROGRAM_STDERR:-}" ]; then
  "$bin" 2>"$TOLVANE_PROGRAM_STDERR" &
else
  "$bin" &
fi
prog_pid=$!

main=$(find_window "Tolvane" "$step_timeout") ||
  fail "timed out waiting for the main window"
read -r client_width client_height < <(client_size)
wait_size "$main" "$client_width" "$client_height"

# The address: click into txtURL, paste over what it holds.
read -r x y < <(control_centre kTxtURLRect)
xdotool windowfocus --sync "$main"
click "$main" "$x" "$y"
paste_into "$main" "$url"

# Save opens the file dialog.
read -r x y < <(control_centre kButton1Rect)
click "$main" "$x" "$y"
dialog=$(find_window "다른 이름으로 저장" "$step_timeout") ||
  fail "timed out waiting for the save dialog"
wait_size "$dialog" 0 0
paste_into "$dialog" "$out"
# The chooser ignores Return while it still looks up what was typed (a key
# pressed at once goes nowhere): press it until the dialog has gone.
end=$((SECONDS + step_timeout))
while xdotool search --onlyvisible --name '^다른 이름으로 저장$' >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for the save dialog to take the name"
  xdotool key --clearmodifiers Return
  for _ in $(seq 20); do
    xdotool search --onlyvisible --name '^다른 이름으로 저장$' >/dev/null 2>&1 || break
    sleep 0.05
  done
done

# The capture runs; its end is the message box, the other window of the
# program's name.
message=$(find_window "Tolvane" $((step_timeout * 4)) "$main") ||
  fail "timed out waiting for the message box"
wait_size "$message" 0 0
xdotool windowfocus --sync "$message"
read -r mx my mw mh < <(origin "$message")
read -r wx wy ww wh < <(origin "$main")
left=$((mx < wx ? mx : wx)); top=$((my < wy ? my : wy))
right=$((mx + mw > wx + ww ? mx + mw : wx + ww)); bottom=$((my + mh > wy + wh ? my + mh : wy + wh))
"$xshot" "$shot" "$left" "$top" $((right - left)) $((bottom - top)) ||
  fail "could not take the screenshot"

xdotool windowfocus --sync "$message"
xdotool key --clearmodifiers Return
end=$((SECONDS + step_timeout))
while xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | grep -qvx "$main"; do
  [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for the message box to close"
  sleep 0.1
done

# Exit.
read -r x y < <(control_centre kBtEndRect)
xdotool windowfocus --sync "$main"
click "$main" "$x" "$y"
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
