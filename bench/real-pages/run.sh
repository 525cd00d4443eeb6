#!/usr/bin/env bash
# Captures every page of the real-pages corpus (bench/real-pages/setup.sh) in
# one tolvane-capture batch at a 1280 x 720 layout viewport, served from
# 127.0.0.1, and compares each picture with the page's real height, read in the
# page itself by tolvane-page-height (a web view of its own, apart from the
# capture). Prints one line per page and, at the end, how many pictures are
# whole and how long the batch took. A second pass captures the same batch
# again with --jobs 4 and prints every page whose picture differs from the
# first pass's (a capture must give the same picture every time, alone or
# beside others). Writes thumbnails and contact sheets of the pictures into
# the output folder, whose path it prints.
#
# Usage: bash bench/real-pages/run.sh [CORPUS_DIR]   (after scripts/build.sh)
#   CORPUS_DIR: $TOLVANE_REAL_PAGES or /var/tmp/tolvane-real-pages
#   output:     $TOLVANE_REAL_PAGES_OUT or /var/tmp/tolvane-real-pages-out
#   TOLVANE_MARGIN=N overrides the margin the command is taken to add.
#   TOLVANE_BUILD_DIR=DIR captures with another build's tolvane-capture (an
#   earlier one, to compare); the heights are read with this tree's reader
#   unless TOLVANE_PAGE_HEIGHT names another.
#
# "Whole": the picture is as wide as the page (the layout width, or what the
# page scrolls to sideways beyond it; plus the command's margin) and, less the
# margin, within 3 % (at least 24 px) of the real height. Pages
# taller than a JPEG can be (65,500 px) are expected to be refused with a
# message and are counted apart, and so are pages wider than one snapshot
# (32,767 px) or of more than 300 megapixels.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
reader="${TOLVANE_PAGE_HEIGHT:-$PWD/build/bin/tolvane-page-height}"
corpus="${1:-${TOLVANE_REAL_PAGES:-/var/tmp/tolvane-real-pages}}"
out="${TOLVANE_REAL_PAGES_OUT:-/var/tmp/tolvane-real-pages-out}"
layout_width=1280
layout_height=720
max_side=65500     # a JPEG's side
max_wide=32767     # one snapshot's width
max_pixels=300000000
convert=/usr/bin/convert  # Debian's ImageMagick, not a stand-in earlier on PATH
montage=/usr/bin/montage

for program in "$bin/tolvane-capture" "$reader"; do
  [ -x "$program" ] || { echo "build first: bash scripts/build.sh ($program)" >&2; exit 1; }
done
[ -f "$corpus/pages.tsv" ] || { echo "no corpus in $corpus: bash bench/real-pages/setup.sh" >&2; exit 1; }
[ -x "$montage" ] || { echo "ImageMagick is missing: bash bench/real-pages/setup.sh" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  # One display for the capture and the height reader alike.
  exec tests/with-display.sh bash "$0" "$@"
fi

rm -rf "$out"
mkdir -p "$out/pictures" "$out/pictures-2" "$out/thumbs" "$out/sheets"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Debian's own interpreter; port 0 lets the kernel pick a free port.
/usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$corpus/site" 0 \
  >"$out/server.log" 2>&1 </dev/null &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$out/server.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the page server did not start:" >&2; cat "$out/server.log" >&2; exit 1; }
base="http://127.0.0.1:$port"

help=$("$bin/tolvane-capture" --help)
if grep -q -- '--height' <<<"$help"; then
  size_options=(--width "$layout_width" --height "$layout_height")
else
  size_options=(--width "$layout_width")
fi
# The command adds a margin around the page: today's fixed 50 px, or what its
# --margin option says by default once it has one.
if [ -n "${TOLVANE_MARGIN:-}" ]; then
  margin=$TOLVANE_MARGIN
elif margin_line=$(grep -- '--margin' <<<"$help"); then
  margin=$(sed -n 's/.*default[: ]*\([0-9][0-9]*\).*/\1/p' <<<"$margin_line")
  margin=${margin:-0}
else
  margin=50
fi

ids=() paths=() kinds=()
while IFS=$'\t' read -r id path _origin kind; do
  [[ "$id" == \#* || -z "$id" ]] && continue
  ids+=("$id") paths+=("$path") kinds+=("$kind")
done <"$corpus/pages.tsv"
total=${#ids[@]}

for i in "${!ids[@]}"; do
  echo "$base/${paths[$i]} $out/pictures/${ids[$i]}.jpg"
done >"$out/batch.txt"
sed "s|$out/pictures/|$out/pictures-2/|" "$out/batch.txt" >"$out/batch-2.txt"

echo "corpus: $corpus ($total pages), served at $base"
echo "capture: tolvane-capture ${size_options[*]} --batch (margin taken as $margin px)"
start=$(date +%s.%N)
set +e
"$bin/tolvane-capture" "${size_options[@]}" --batch "$out/batch.txt" 2>"$out/capture.err"
capture_status=$?
set -e
end=$(date +%s.%N)
batch_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}')

echo "capture again: tolvane-capture ${size_options[*]} --jobs 4 --batch"
start=$(date +%s.%N)
set +e
"$bin/tolvane-capture" "${size_options[@]}" --jobs 4 --batch "$out/batch-2.txt" 2>"$out/capture-2.err"
capture_status_2=$?
set -e
end=$(date +%s.%N)
batch_seconds_2=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}')

echo "reading real heights in a ${layout_width} x ${layout_height} view of its own"
"$reader" --width "$layout_width" --height "$layout_height" "$out/batch.txt" \
  >"$out/heights.tsv" 2>"$out/heights.err" || true

declare -A real_height real_width how
while IFS=$'\t' read -r url height method _viewport width; do
  real_height[$url]=$height
  real_width[$url]=${width%% *}
  how[$url]=$method
done <"$out/heights.tsv"

# "W H" of a JPEG from its header (ImageMagick's policy refuses to open
# pictures as tall as these pages); file(1) prints sides over 32767 as
# negative 16-bit numbers.
picture_size() {
  file -b "$1" | sed -n 's/.*, \([0-9][0-9]*\)x\(-*[0-9][0-9]*\), components.*/\1 \2/p' |
    awk '{ if ($1 < 0) $1 += 65536; if ($2 < 0) $2 += 65536; print $1, $2 }'
}

# verdict PICTURE_W PICTURE_H REAL_H REAL_W: "whole" or what is wrong.
verdict() {
  awk -v w="$1" -v h="$2" -v real="$3" -v rw="$4" -v m="$margin" -v lw="$layout_width" 'BEGIN {
    if (real == "-") { print "unknown (height not read)"; exit }
    tol = real * 0.03; if (tol < 24) tol = 24
    if (rw == "" || rw == "-" || rw < lw) rw = lw
    page_h = h - m; page_w = w - m; out = ""
    if (page_w < rw - 2 || page_w > rw + 2) out = "width " page_w " not " rw
    if (page_h < real - tol) out = out (out ? ", " : "") sprintf("cut (%.0f%% of the height)", 100 * page_h / real)
    else if (page_h > real + tol) out = out (out ? ", " : "") sprintf("too tall (%.0f%% of the height)", 100 * page_h / real)
    print out ? out : "whole"
  }'
}

whole=0 refused=0 wrong=0 width_only=0 failed=0
table="$out/table.tsv"
printf 'id\tpage\tpicture\treal height\tmeasured as\tresult\n' >"$table"
printf '%-3s %-52s %-13s %-8s %-9s %s\n' id page picture real read result
differ=()
for i in "${!ids[@]}"; do
  id=${ids[$i]} url="$base/${paths[$i]}" picture="$out/pictures/$id.jpg"
  real=${real_height[$url]:--}
  method=${how[$url]:-not read}
  read_as=${method%%:*}
  [ "$real" = "-" ] && read_as=-
  if [ -f "$picture" ]; then
    read -r pw ph < <(picture_size "$picture") || { pw=0 ph=0; }
    size="${pw}x${ph}"
    result=$(verdict "$pw" "$ph" "$real" "${real_width[$url]:--}")
    case "$result" in
      whole) whole=$((whole + 1)) ;;
      width*[0-9]) width_only=$((width_only + 1)) wrong=$((wrong + 1)) ;;
      *) wrong=$((wrong + 1)) ;;
    esac
  else
    size=-
    message=$(grep -F -- " $url: " "$out/capture.err" | head -n1 | sed "s|.* $url: ||")
    real_w=${real_width[$url]:-$layout_width}
    [[ "$real_w" =~ ^[0-9]+$ ]] && [ "$real_w" -ge "$layout_width" ] || real_w=$layout_width
    if [ "$real" != "-" ] && [ -n "$message" ] &&
      { [ $((real + margin)) -gt $max_side ] || [ $((real_w + margin)) -gt $max_wide ] ||
        [ $(((real + margin) * (real_w + margin))) -gt $max_pixels ]; }; then
      result="refused as too large (expected): $message"
      refused=$((refused + 1))
    else
      result="failed: ${message:-no picture and no message}"
      failed=$((failed + 1))
    fi
  fi
  # The second pass's picture: the same bytes, or the page differs.
  again="$out/pictures-2/$id.jpg"
  if [ -f "$picture" ] && [ -f "$again" ]; then
    if ! cmp -s "$picture" "$again"; then
      read -r aw ah < <(picture_size "$again") || { aw=0 ah=0; }
      differ+=("$id ${paths[$i]}: ${size} and ${aw}x${ah} with --jobs 4")
      result="$result; differs with --jobs 4 (${aw}x${ah})"
    fi
  elif [ -f "$picture" ] || [ -f "$again" ]; then
    differ+=("$id ${paths[$i]}: a picture in one pass only")
    result="$result; a picture in one pass only"
  fi
  printf '%-3s %-52s %-13s %-8s %-9s %s\n' "$id" "${paths[$i]:0:52}" "$size" "$real" "$read_as" "$result"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "${paths[$i]}" "$size" "$real" "$method" "$result" >>"$table"
done

# Thumbnails of the whole picture and of its top (about the first 2000 px),
# and contact sheets of 16 pages each, for a person to look at. The JPEG is
# decoded at a quarter or an eighth of its size, which also keeps the tallest
# pictures within ImageMagick's limits.
labels=()
for i in "${!ids[@]}"; do
  id=${ids[$i]} picture="$out/pictures/$id.jpg"
  [ -f "$picture" ] || continue
  "$convert" -define jpeg:size=200x200 "$picture" -thumbnail '240x960>' "$out/thumbs/$id-whole.png"
  "$convert" -define jpeg:size=200x200 "$picture" -thumbnail '240x' -crop '240x360+0+0' +repage \
    "$out/thumbs/$id-top.png"
  labels+=("$id")
done
for kind in whole top; do
  for ((first = 0; first < ${#labels[@]}; first += 16)); do
    args=()
    for id in "${labels[@]:first:16}"; do
      size=$(picture_size "$out/pictures/$id.jpg" | tr ' ' x)
      path=$(awk -F'\t' -v id="$id" '$1 == id {print $2}' "$corpus/pages.tsv")
      args+=(-label "$id ${path%%/*} $size" "$out/thumbs/$id-$kind.png")
    done
    "$montage" -depth 8 -font DejaVu-Sans -pointsize 11 -background '#d0d0d0' -tile 8x -geometry '+4+4' \
      "${args[@]}" "$out/sheets/$kind-$(printf '%02d' $((first / 16 + 1))).png"
  done
done

fits=$((total - refused))
echo "whole pictures: $whole of $total ($whole of $fits that fit in a JPEG); refused as too large (expected): $refused; wrong: $wrong ($width_only of them only in width); failed: $failed"
echo "batch: $total pages in $batch_seconds s (tolvane-capture exit status $capture_status); with --jobs 4: $batch_seconds_2 s (exit status $capture_status_2)"
echo "pictures that differ between the two passes: ${#differ[@]} of $total"
for line in "${differ[@]}"; do echo "  differs: $line"; done
echo "pictures, thumbnails and contact sheets: $out (sheets/, table.tsv)"
