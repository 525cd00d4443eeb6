#!/usr/bin/env bash
# The window's first Save against the later ones: the time from the Return
# that accepts the save dialog (pressed by bench/press-return.py, which times
# it) to the picture on disk, in the real program on a virtual display, on
# the 1000 x 3000 block page (a 1050 x 3050 picture) served from this
# machine. The window starts the engine's page process when it opens, so
# the first Save should take about as long as the later ones.
# Usage: bash bench/window-saves.sh [RUNS] [SAVES]   (after scripts/build.sh;
#   RUNS program starts, default 5, each with SAVES saves, default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
saves=${2:-4}
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
[ -x "$bin/tolvane" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec tests/with-display.sh bash "$0" "$@"
fi
for tool in xdotool xclip; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid='' prog_pid='' clip_pid=''
cleanup() {
  for pid in "$clip_pid" "$prog_pid" "$server_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/tolvane-fixture-server" >"$work/url" </dev/null &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
[ -s "$work/url" ] || { echo "the fixture server did not start" >&2; exit 1; }
url="$(head -n1 "$work/url")fixtures/blocks.html"

# wait_window TITLE [NOT_ID]: the id of a visible window whose title matches
# the regular expression TITLE, other than NOT_ID (30 s at most).
wait_window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${2:-none}" |
      head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  echo "no window '$1'" >&2
  return 1
}
# The message boxes' title; the main window has it too (earlier builds called
# the main window "Tolvane _ 01").
message_title=Tolvane
set_clipboard() {
  if [ -n "$clip_pid" ]; then kill "$clip_pid" 2>/dev/null || true; fi
  printf '%s' "$1" | xclip -quiet -selection clipboard >/dev/null 2>&1 &
  clip_pid=$!
  until [ "$(timeout 2 xclip -o -selection clipboard 2>/dev/null || true)" = "$1" ]; do sleep 0.02; done
}

echo "window Saves on $url (1050 x 3050 picture): milliseconds from the dialog's Return to the file"
: >"$work/first"
: >"$work/later"
for run in $(seq "$runs"); do
  # The dialog opens in the program's working folder: the scratch folder,
  # so that a Save the name field missed lands there, not in the tree.
  (cd "$work" && exec "$bin/tolvane" "$url" 2>/dev/null) &
  prog_pid=$!
  main=$(wait_window 'Tolvane( _ 01)?')
  # A user takes a moment before the first Save; the window is idle meanwhile.
  sleep 1
  line="run $run:"
  for save in $(seq "$saves"); do
    out="$work/run$run-$save.jpg"
    xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers ctrl+s
    dialog=$(wait_window '다른 이름으로 저장')
    sleep 0.3
    set_clipboard "$out"
    xdotool windowfocus --sync "$dialog"
    # The name field holds the path once selecting all of it makes it the
    # primary selection; a paste the field missed (a busy machine) is made
    # again, so a Return never goes to a name that is not the one meant.
    xdotool key --clearmodifiers ctrl+a ctrl+v
    tries=0
    until xdotool key --clearmodifiers ctrl+a &&
      [ "$(xclip -o -selection primary 2>/dev/null || true)" = "$out" ]; do
      tries=$((tries + 1))
      [ "$tries" -lt 100 ] || { echo "the dialog's name field did not take the path" >&2; exit 1; }
      xdotool windowfocus --sync "$dialog"
      xdotool key --clearmodifiers ctrl+v
      sleep 0.05
    done
    sleep 0.2
    # Timed in one process from the key press to the file: starting xdotool
    # takes 20-25 ms here and a poll from the shell 5 ms, which are not the
    # program's. Waits 20 s at most: a Return the dialog did not take is a
    # failure here.
    ms=$(/usr/bin/python3 bench/press-return.py "$out" 20) ||
      { echo "run $run, Save $save: no file 20 s after Return" >&2; exit 1; }
    line+=" $ms"
    if [ "$save" -eq 1 ]; then echo "$ms" >>"$work/first"; else echo "$ms" >>"$work/later"; fi
    message=$(wait_window "$message_title" "$main")
    xdotool windowfocus --sync "$message"
    xdotool key --clearmodifiers Return
    while xdotool search --onlyvisible --name "^$message_title\$" 2>/dev/null | grep -qvx "$main"; do
      sleep 0.05
    done
  done
  echo "$line"
  kill "$prog_pid" 2>/dev/null || true
  wait "$prog_pid" 2>/dev/null || true
  prog_pid=
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
first=$(median <"$work/first")
later=$(median <"$work/later")
echo "first Save: $first ms (median of $runs); later Saves: $later ms (median of $(wc -l <"$work/later"))"
