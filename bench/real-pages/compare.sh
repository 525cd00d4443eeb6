#!/usr/bin/env bash
# Captures every page of the real-pages corpus (bench/real-pages/setup.sh),
# served from 127.0.0.1, with tolvane-capture and with the tools a reader may
# know: Chromium's full-page screenshot (puppeteer's fullPage), CutyCapt and
# wkhtmltoimage, each asked for the whole page in a 1280 x 720 view as PNG.
# Each picture is compared with the page's real extent, read in the page
# itself by tolvane-page-height: "whole" when it is as wide as the page (the
# layout width, or what the page scrolls to sideways; within 2 px) and within
# 3 % (at least 24 px) of its real height. Prints one line per page and tool,
# then for each tool the whole pictures and the time the corpus took.
#
# tolvane-capture runs twice: one batch for the corpus (one engine, as
# Chromium's one browser) and one command per page (as CutyCapt and
# wkhtmltoimage, which capture one page a command). Each capture may take
# 90 s; one that takes longer counts as failed.
#
# Usage: bash bench/real-pages/compare.sh [CORPUS_DIR]
#   (after scripts/build.sh and `bash scripts/setup.sh bench`, which installs
#   chromium, cutycapt and wkhtmltopdf; puppeteer-core comes from npm into
#   $TOLVANE_COMPARE_NODE, /var/tmp/tolvane-compare-node by default)
#   CORPUS_DIR: $TOLVANE_REAL_PAGES or /var/tmp/tolvane-real-pages
#   output:     $TOLVANE_COMPARE_OUT or /var/tmp/tolvane-compare-out
#   TOLVANE_COMPARE_TOOLS: the tools, of "tolvane tolvane-each chromium
#   cutycapt wkhtmltoimage" (all by default)
#   TOLVANE_COMPARE_PAGES=N: the corpus's first N pages only
set -euo pipefail
cd "$(dirname "$0")/../.."
here=$PWD
bin="${TOLVANE_BUILD_DIR:-$PWD/build}/bin"
corpus="${1:-${TOLVANE_REAL_PAGES:-/var/tmp/tolvane-real-pages}}"
out="${TOLVANE_COMPARE_OUT:-/var/tmp/tolvane-compare-out}"
node_dir="${TOLVANE_COMPARE_NODE:-/var/tmp/tolvane-compare-node}"
read -r -a tools <<<"${TOLVANE_COMPARE_TOOLS:-tolvane tolvane-each chromium cutycapt wkhtmltoimage}"
width=1280
height=720
limit=90

for program in "$bin/tolvane-capture" "$bin/tolvane-page-height"; do
  [ -x "$program" ] || { echo "build first: bash scripts/build.sh ($program)" >&2; exit 1; }
done
[ -f "$corpus/pages.tsv" ] || { echo "no corpus in $corpus: bash bench/real-pages/setup.sh" >&2; exit 1; }
for tool in "${tools[@]}"; do
  case "$tool" in
    tolvane | tolvane-each) ;;
    chromium) program=chromium ;;
    cutycapt) program=cutycapt ;;
    wkhtmltoimage) program=wkhtmltoimage ;;
    *) echo "TOLVANE_COMPARE_TOOLS: no tool '$tool'" >&2; exit 2 ;;
  esac
  case "$tool" in
    chromium | cutycapt | wkhtmltoimage)
      command -v "$program" >/dev/null || { echo "$program is missing: bash scripts/setup.sh bench" >&2; exit 1; } ;;
  esac
done
if [[ " ${tools[*]} " == *" chromium "* ]] && [ ! -d "$node_dir/node_modules/puppeteer-core" ]; then
  # The last release that runs on Debian 12's Node 18.
  mkdir -p "$node_dir"
  npm install --no-audit --no-fund --prefix "$node_dir" puppeteer-core@22 >/dev/null
fi

if [ -z "${DISPLAY:-}" ]; then
  # CutyCapt and wkhtmltoimage draw with Qt on an X display.
  exec tests/with-display.sh bash "$0" "$@"
fi

# shellcheck source=bench/real-pages/serve-corpus.sh
source bench/real-pages/serve-corpus.sh
serve_corpus "$corpus/site" "$out"

ids=() urls=()
while IFS=$'\t' read -r id path _origin _kind; do
  [[ "$id" == \#* || -z "$id" ]] && continue
  ids+=("$id") urls+=("$base/$path")
done <"$corpus/pages.tsv"
if [ -n "${TOLVANE_COMPARE_PAGES:-}" ]; then
  ids=("${ids[@]:0:TOLVANE_COMPARE_PAGES}") urls=("${urls[@]:0:TOLVANE_COMPARE_PAGES}")
fi
total=${#ids[@]}
echo "corpus: $corpus ($total pages), served at $base; load: $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
list_for() {
  for i in "${!ids[@]}"; do echo "${urls[$i]} $out/$1/${ids[$i]}.png"; done
}

# capture_each TOOL: one command a page, each timed; "ID SECONDS STATUS".
capture_each() {
  local tool=$1 i file start status
  for i in "${!ids[@]}"; do
    file="$out/$tool/${ids[$i]}.png"
    start=$(now)
    set +e
    case "$tool" in
      tolvane-each)
        timeout "$limit" "$bin/tolvane-capture" --quiet --width "$width" --height "$height" \
          "${urls[$i]}" "$file" ;;
      cutycapt)
        timeout "$limit" cutycapt --url="${urls[$i]}" --out="$file" --min-width="$width" \
          --min-height="$height" --max-wait=$((limit * 1000)) ;;
      wkhtmltoimage)
        timeout "$limit" wkhtmltoimage --quiet --width "$width" --height 0 --format png \
          "${urls[$i]}" "$file" ;;
    esac >>"$out/$tool.err" 2>&1 </dev/null
    status=$?
    set -e
    echo "${ids[$i]} $(elapsed "$start" "$(now)") $status"
  done
}

declare -A seconds
for tool in "${tools[@]}"; do
  mkdir -p "$out/$tool"
  list_for "$tool" >"$out/$tool.list"
  echo "capture: $tool"
  start=$(now)
  case "$tool" in
    tolvane)
      "$bin/tolvane-capture" --quiet --width "$width" --height "$height" --batch "$out/$tool.list" \
        2>"$out/$tool.err" || true ;;
    chromium)
      NODE_PATH="$node_dir/node_modules" timeout $((limit * total)) \
        node "$here/bench/real-pages/chromium-full-page.js" "$out/$tool.list" \
        >"$out/$tool.times" 2>"$out/$tool.err" || true ;;
    *) capture_each "$tool" >"$out/$tool.times" ;;
  esac
  seconds[$tool]=$(elapsed "$start" "$(now)")
done

echo "reading real heights in a $width x $height view of its own"
"$bin/tolvane-page-height" --width "$width" --height "$height" <(list_for heights) \
  >"$out/heights.tsv" 2>"$out/heights.err" || true
declare -A real_height real_width
while IFS=$'\t' read -r url h _method _viewport w; do
  real_height[$url]=$h
  real_width[$url]=${w%% *}
done <"$out/heights.tsv"

# "W H" of a PNG from its header.
picture_size() {
  file -b "$1" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1 \2/p'
}

# verdict W H REAL_H REAL_W: "whole" or what is wrong.
verdict() {
  awk -v w="$1" -v h="$2" -v real="$3" -v rw="$4" -v lw="$width" 'BEGIN {
    if (real == "" || real == "-") { print "unknown (height not read)"; exit }
    if (rw == "" || rw == "-" || rw < lw) rw = lw
    tol = real * 0.03; if (tol < 24) tol = 24
    out = ""
    if (w < rw - 2 || w > rw + 2) out = "width " w " not " rw
    if (h < real - tol) out = out (out ? ", " : "") sprintf("cut (%.0f%% of the height)", 100 * h / real)
    else if (h > real + tol) out = out (out ? ", " : "") sprintf("too tall (%.0f%% of the height)", 100 * h / real)
    print out ? out : "whole"
  }'
}

declare -A whole failed
printf 'id\ttool\tpicture\treal\tresult\n' >"$out/table.tsv"
for tool in "${tools[@]}"; do
  whole[$tool]=0 failed[$tool]=0
done
printf '%-3s %-14s %-13s %-11s %s\n' id tool picture real result
for i in "${!ids[@]}"; do
  url=${urls[$i]}
  real_w=${real_width[$url]:--}
  [[ "$real_w" =~ ^[0-9]+$ ]] && [ "$real_w" -ge "$width" ] || real_w=$width
  real="${real_w}x${real_height[$url]:--}"
  for tool in "${tools[@]}"; do
    picture="$out/$tool/${ids[$i]}.png"
    if [ -s "$picture" ] && read -r pw ph < <(picture_size "$picture") && [ -n "${ph:-}" ]; then
      size="${pw}x${ph}"
      result=$(verdict "$pw" "$ph" "${real_height[$url]:--}" "$real_w")
      [ "$result" = whole ] && whole[$tool]=$((whole[$tool] + 1))
    else
      size=- result="no picture"
      failed[$tool]=$((failed[$tool] + 1))
    fi
    printf '%-3s %-14s %-13s %-11s %s\n' "${ids[$i]}" "$tool" "$size" "$real" "$result"
    printf '%s\t%s\t%s\t%s\t%s\n' "${ids[$i]}" "$tool" "$size" "$real" "$result" >>"$out/table.tsv"
  done
done

median() { sort -n | awk '{v[NR] = $1} END {if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); else print "-"}'; }
echo
for tool in "${tools[@]}"; do
  line="$tool: whole pictures ${whole[$tool]} of $total, no picture ${failed[$tool]}; corpus in ${seconds[$tool]} s"
  if [ -f "$out/$tool.times" ]; then
    line+=", median $(awk '$2 ~ /^[0-9.]+$/ {print $2}' "$out/$tool.times" | median) s a page"
  fi
  echo "$line"
done
echo "pictures and table: $out (table.tsv)"
