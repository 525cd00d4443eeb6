#!/usr/bin/env bash
# Captures every page of the real-pages corpus (bench/real-pages/setup.sh),
# served from 127.0.0.1, with two measures: the command line's own (a
# 1280 x 720 layout viewport) and the window's (--window, the window's bytes),
# each in one tolvane-capture batch. Compares each picture with the page's real
# height, read in the page itself by tolvane-page-height (a web view of its
# own, apart from the capture, at 1280 x 720). Prints one table per measure,
# one line per page, and, at the end, how many pictures of each are whole and
# how long each batch took. A second pass of each captures the same batch
# again with --jobs 4 and names every page whose picture differs from the
# first pass's (a capture must give the same picture every time, alone or
# beside others). Writes thumbnails and contact sheets of the pictures into
# the output folder, whose path it prints.
#
# Usage: bash bench/real-pages/run.sh [CORPUS_DIR]   (after scripts/build.sh)
#   CORPUS_DIR: $TOLVANE_REAL_PAGES or /var/tmp/tolvane-real-pages
#   output:     $TOLVANE_REAL_PAGES_OUT or /var/tmp/tolvane-real-pages-out
#   TOLVANE_MARGIN=N overrides the margin the command line is taken to add.
#   TOLVANE_MEASURES="command window" (the default), or either one alone.
#   TOLVANE_BUILD_DIR=DIR captures with another build's tolvane-capture (an
#   earlier one, to compare); the heights are read with this tree's reader
#   unless TOLVANE_PAGE_HEIGHT names another.
#
# "Whole", for the command line: the picture is as wide as the page (the
# layout width, or what the page scrolls to sideways beyond it; plus the
# command's margin) and, less the margin, within 3 % (at least 24 px) of the
# real height. For the window: a picture the page's width wide is a fluid
# page, measured as a reader sees it with no margin, and is whole as the
# command line's is, and at least 800 px wide; any other is a page the window
# took as one of fixed width, with its 50-px margin, and is whole when its
# height less that margin is. Pages taller than a JPEG can be (65,500 px) are
# expected to be refused with a message and are counted apart, and so are
# pages wider than one snapshot (32,767 px) or of more than 300 megapixels.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
reader="${TOLVANE_PAGE_HEIGHT:-$PWD/build/bin/tolvane-page-height}"
corpus="${1:-${TOLVANE_REAL_PAGES:-/var/tmp/tolvane-real-pages}}"
out="${TOLVANE_REAL_PAGES_OUT:-/var/tmp/tolvane-real-pages-out}"
read -r -a measures <<<"${TOLVANE_MEASURES:-command window}"
layout_width=1280
layout_height=720
window_margin=50
min_fluid_width=800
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
for measure in "${measures[@]}"; do
  case "$measure" in
    command | window) ;;
    *) echo "TOLVANE_MEASURES: 'command' or 'window', not '$measure'" >&2; exit 2 ;;
  esac
done

if [ -z "${DISPLAY:-}" ]; then
  # One display for the capture and the height reader alike.
  exec tests/with-display.sh bash "$0" "$@"
fi

# shellcheck source=bench/real-pages/serve-corpus.sh
source bench/real-pages/serve-corpus.sh
serve_corpus "$corpus/site" "$out"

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
echo "corpus: $corpus ($total pages), served at $base"

# The options of each measure's batches.
options_of() {
  case "$1" in
    command) echo "${size_options[*]}" ;;
    window) echo "--window" ;;
  esac
}

declare -A seconds seconds_2 status status_2
for measure in "${measures[@]}"; do
  dir="$out/$measure"
  mkdir -p "$dir/pictures" "$dir/pictures-2" "$dir/thumbs" "$dir/sheets"
  for i in "${!ids[@]}"; do
    echo "$base/${paths[$i]} $dir/pictures/${ids[$i]}.jpg"
  done >"$dir/batch.txt"
  sed "s|$dir/pictures/|$dir/pictures-2/|" "$dir/batch.txt" >"$dir/batch-2.txt"
  read -r -a options <<<"$(options_of "$measure")"

  echo "capture ($measure): tolvane-capture ${options[*]} --batch"
  start=$(date +%s.%N)
  set +e
  "$bin/tolvane-capture" "${options[@]}" --batch "$dir/batch.txt" 2>"$dir/capture.err"
  status[$measure]=$?
  set -e
  end=$(date +%s.%N)
  seconds[$measure]=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}')

  echo "capture again ($measure): tolvane-capture ${options[*]} --jobs 4 --batch"
  start=$(date +%s.%N)
  set +e
  "$bin/tolvane-capture" "${options[@]}" --jobs 4 --batch "$dir/batch-2.txt" 2>"$dir/capture-2.err"
  status_2[$measure]=$?
  set -e
  end=$(date +%s.%N)
  seconds_2[$measure]=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}')
done

echo "reading real heights in a ${layout_width} x ${layout_height} view of its own"
"$reader" --width "$layout_width" --height "$layout_height" "$out/${measures[0]}/batch.txt" \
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

# The page's width as a reader sees it: the layout width, or what the page
# scrolls to sideways beyond it.
page_width() {
  local w=$1
  [[ "$w" =~ ^[0-9]+$ ]] && [ "$w" -ge "$layout_width" ] || w=$layout_width
  echo "$w"
}

# layout_of MEASURE PICTURE_W REAL_W: the layout a measure gave the page. The
# command line's is always a reader's; the window's is fluid when its picture
# is the page's width wide.
layout_of() {
  local rw
  rw=$(page_width "$3")
  if [ "$1" = command ]; then echo reader
  elif [ "$2" -ge $((rw - 2)) ] && [ "$2" -le $((rw + 2)) ]; then echo fluid
  else echo fixed
  fi
}

# verdict MEASURE LAYOUT PICTURE_W PICTURE_H REAL_H REAL_W: "whole" or what is
# wrong.
verdict() {
  local m=$margin min_width=0 check_width=1
  if [ "$1" = window ]; then
    if [ "$2" = fluid ]; then m=0 min_width=$min_fluid_width; else m=$window_margin check_width=0; fi
  fi
  awk -v w="$3" -v h="$4" -v real="$5" -v rw="$6" -v m="$m" -v lw="$layout_width" \
    -v minw="$min_width" -v cw="$check_width" 'BEGIN {
    if (real == "-") { print "unknown (height not read)"; exit }
    tol = real * 0.03; if (tol < 24) tol = 24
    if (rw == "" || rw == "-" || rw < lw) rw = lw
    page_h = h - m; page_w = w - m; out = ""
    if (cw && (page_w < rw - 2 || page_w > rw + 2)) out = "width " page_w " not " rw
    if (page_w < minw) out = out (out ? ", " : "") "narrow (" page_w " px)"
    if (page_h < real - tol) out = out (out ? ", " : "") sprintf("cut (%.0f%% of the height)", 100 * page_h / real)
    else if (page_h > real + tol) out = out (out ? ", " : "") sprintf("too tall (%.0f%% of the height)", 100 * page_h / real)
    print out ? out : "whole"
  }'
}

declare -A whole refused wrong width_only failed fluid_pages fluid_wide fixed_pages differs
declare -A page_whole  # "MEASURE ID" -> 1 when that picture is whole
for measure in "${measures[@]}"; do
  dir="$out/$measure"
  whole[$measure]=0 refused[$measure]=0 wrong[$measure]=0 width_only[$measure]=0
  failed[$measure]=0 fluid_pages[$measure]=0 fluid_wide[$measure]=0 fixed_pages[$measure]=0
  differ=()
  table="$dir/table.tsv"
  echo
  echo "$measure: tolvane-capture $(options_of "$measure")"
  printf 'id\tpage\tpicture\treal height\tmeasured as\tlayout\tresult\n' >"$table"
  printf '%-3s %-52s %-13s %-8s %-9s %-6s %s\n' id page picture real read layout result
  for i in "${!ids[@]}"; do
    id=${ids[$i]} url="$base/${paths[$i]}" picture="$dir/pictures/$id.jpg"
    real=${real_height[$url]:--}
    real_w=${real_width[$url]:--}
    method=${how[$url]:-not read}
    read_as=${method%%:*}
    [ "$real" = "-" ] && read_as=-
    if [ -f "$picture" ]; then
      read -r pw ph < <(picture_size "$picture") || { pw=0 ph=0; }
      size="${pw}x${ph}"
      layout=$(layout_of "$measure" "$pw" "$real_w")
      result=$(verdict "$measure" "$layout" "$pw" "$ph" "$real" "$real_w")
      case "$layout" in
        fluid)
          fluid_pages[$measure]=$((fluid_pages[$measure] + 1))
          [ "$pw" -ge "$min_fluid_width" ] && fluid_wide[$measure]=$((fluid_wide[$measure] + 1))
          ;;
        fixed) fixed_pages[$measure]=$((fixed_pages[$measure] + 1)) ;;
      esac
      case "$result" in
        whole) whole[$measure]=$((whole[$measure] + 1)) page_whole["$measure $id"]=1 ;;
        width*[0-9]) width_only[$measure]=$((width_only[$measure] + 1)) wrong[$measure]=$((wrong[$measure] + 1)) ;;
        *) wrong[$measure]=$((wrong[$measure] + 1)) ;;
      esac
    else
      size=- layout=-
      message=$(grep -F -- " $url: " "$dir/capture.err" | head -n1 | sed "s|.* $url: ||")
      rw=$(page_width "$real_w")
      if [ "$real" != "-" ] && [ -n "$message" ] &&
        { [ $((real + margin)) -gt $max_side ] || [ $((rw + margin)) -gt $max_wide ] ||
          [ $(((real + margin) * (rw + margin))) -gt $max_pixels ]; }; then
        result="refused as too large (expected): $message"
        refused[$measure]=$((refused[$measure] + 1))
      else
        result="failed: ${message:-no picture and no message}"
        failed[$measure]=$((failed[$measure] + 1))
      fi
    fi
    # The second pass's picture: the same bytes, or the page differs.
    again="$dir/pictures-2/$id.jpg"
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
    printf '%-3s %-52s %-13s %-8s %-9s %-6s %s\n' "$id" "${paths[$i]:0:52}" "$size" "$real" \
      "$read_as" "$layout" "$result"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "${paths[$i]}" "$size" "$real" "$method" "$layout" \
      "$result" >>"$table"
  done
  differs[$measure]=${#differ[@]}
  for line in "${differ[@]}"; do echo "  differs: $line"; done

  # Thumbnails of the whole picture and of its top (about the first 2000 px),
  # and contact sheets of 16 pages each, for a person to look at. The JPEG is
  # decoded at a quarter or an eighth of its size, which also keeps the
  # tallest pictures within ImageMagick's limits.
  labels=()
  for i in "${!ids[@]}"; do
    id=${ids[$i]} picture="$dir/pictures/$id.jpg"
    [ -f "$picture" ] || continue
    # A picture too narrow to be decoded at a fraction of its height can be
    # beyond ImageMagick's limits: it goes without a thumbnail.
    "$convert" -define jpeg:size=200x200 "$picture" -thumbnail '240x960>' \
      "$dir/thumbs/$id-whole.png" 2>>"$dir/thumbs.err" || continue
    "$convert" -define jpeg:size=200x200 "$picture" -thumbnail '240x' -crop '240x360+0+0' +repage \
      "$dir/thumbs/$id-top.png" 2>>"$dir/thumbs.err" || continue
    labels+=("$id")
  done
  for kind in whole top; do
    for ((first = 0; first < ${#labels[@]}; first += 16)); do
      args=()
      for id in "${labels[@]:first:16}"; do
        size=$(picture_size "$dir/pictures/$id.jpg" | tr ' ' x)
        path=$(awk -F'\t' -v id="$id" '$1 == id {print $2}' "$corpus/pages.tsv")
        args+=(-label "$id ${path%%/*} $size" "$dir/thumbs/$id-$kind.png")
      done
      "$montage" -depth 8 -font DejaVu-Sans -pointsize 11 -background '#d0d0d0' -tile 8x \
        -geometry '+4+4' "${args[@]}" "$dir/sheets/$kind-$(printf '%02d' $((first / 16 + 1))).png"
    done
  done
done

echo
for measure in "${measures[@]}"; do
  fits=$((total - refused[$measure]))
  line="$measure: whole pictures: ${whole[$measure]} of $total (${whole[$measure]} of $fits that fit in a JPEG)"
  line+="; refused as too large (expected): ${refused[$measure]}; wrong: ${wrong[$measure]}"
  line+=" (${width_only[$measure]} of them only in width); failed: ${failed[$measure]}"
  echo "$line"
  if [ "$measure" = window ]; then
    echo "window: fluid pages: ${fluid_pages[$measure]} (at least $min_fluid_width px wide: ${fluid_wide[$measure]}); fixed width: ${fixed_pages[$measure]}"
  fi
  echo "$measure: batch of $total pages in ${seconds[$measure]} s (exit status ${status[$measure]}); with --jobs 4: ${seconds_2[$measure]} s (exit status ${status_2[$measure]})"
  echo "$measure: pictures that differ between the two passes: ${differs[$measure]} of $total"
done
if [ ${#measures[@]} -eq 2 ]; then
  both=0 command_only=()
  for id in "${ids[@]}"; do
    [ -n "${page_whole["command $id"]:-}" ] || continue
    if [ -n "${page_whole["window $id"]:-}" ]; then both=$((both + 1)); else command_only+=("$id"); fi
  done
  echo "window whole where the command line is whole: $both of $((both + ${#command_only[@]}))${command_only[*]:+ (not: ${command_only[*]})}"
fi
echo "pictures, thumbnails and contact sheets: $out/{$(IFS=,; echo "${measures[*]}")} (sheets/, table.tsv)"
