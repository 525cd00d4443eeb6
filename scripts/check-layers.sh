#!/usr/bin/env bash
# Checks that the source folders' #include lines say what the build says.
# Each folder that the top CMakeLists.txt adds holds one layer: its libraries
# (tolvane_FOLDER) may link only those of folders added before it, so no
# library runs back up. A source file of a folder may then include headers of
# its own folder and of the folders its libraries reach through their links,
# and no others: not a sibling's, not a layer above. The tests and the
# benchmarks sit over everything and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t folders < <(sed -n 's/^add_subdirectory(\([a-z_]*\))$/\1/p' CMakeLists.txt |
  grep -vx 'tests\|bench')
declare -A reach=() added=()
failed=0

for folder in "${folders[@]}"; do
  # The tolvane_* libraries this folder's targets link, itself aside.
  links=$(tr '\n' ' ' <"$folder/CMakeLists.txt" |
    grep -o 'target_link_libraries([^)]*)' |
    grep -o 'tolvane_[a-z_]*' | sed 's/^tolvane_//' | sort -u || true)
  reached=" $folder "
  for linked in $links; do
    [[ $linked == "$folder" || ! -d $linked ]] && continue
    if [[ -z ${added[$linked]:-} ]]; then
      echo "$folder/CMakeLists.txt links tolvane_$linked, a folder added after it" >&2
      failed=1
      continue
    fi
    reached+="${reach[$linked]} "
  done
  reach[$folder]=$(tr " " "\n" <<<"$reached" | sort -u | xargs)
  added[$folder]=1
done

for folder in "${folders[@]}"; do
  while IFS=: read -r file line text; do
    [[ $text =~ include\ \"([a-z_]*)/ ]] || continue
    included=${BASH_REMATCH[1]}
    [[ -z ${added[$included]:-} ]] && continue  # not a layer's folder
    if [[ " ${reach[$folder]} " != *" $included "* ]]; then
      echo "$file:$line: $folder includes $included, which its libraries do not link" >&2
      failed=1
    fi
  done < <(find "$folder" \( -name '*.cpp' -o -name '*.h' \) -exec \
    grep -Hn '^[[:space:]]*#[[:space:]]*include "[a-z_]*/' {} + || true)
done

if [[ $failed != 0 ]]; then
  exit 1
fi
for folder in "${folders[@]}"; do
  echo "layers: $folder may include: ${reach[$folder]}"
done
echo "layers: ${#folders[@]} folders, every include goes down or stays"
