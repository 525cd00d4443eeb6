#!/usr/bin/env bash
# Installs Tolvane into a scratch DESTDIR with `cmake --install` and checks what
# lands there: exactly the expected files, a desktop entry, metainfo and icon
# that agree on one name and validate, manual pages that format without
# warnings, and installed programs that run from where they are (the
# command's page-process extension included).
#
# Usage: scripts/check-install.sh [BUILD_DIR]   (default build/, built first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ $# -eq 0 ]; then bash scripts/build.sh; fi
for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || { echo "check-install: $tool is not installed" >&2; exit 1; }
done

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null

failures=0
fail() {
  echo "check-install: $*" >&2
  failures=$((failures + 1))
}

id=org.tolvane.Tolvane
# Libraries go where the build was configured to put them (lib, or Debian's
# multiarch folder under /usr).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
expected=(
  "usr/${libdir:-lib}/tolvane/web-extensions/tolvane-request-headers.so"
  usr/bin/tolvane
  usr/bin/tolvane-capture
  usr/share/tolvane/sample.html
  "usr/share/applications/$id.desktop"
  "usr/share/metainfo/$id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  usr/share/man/man1/tolvane.1
  usr/share/man/man1/tolvane-capture.1
  usr/share/bash-completion/completions/tolvane-capture
)
for size in 16 24 32 48 64 72 96 128; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done

# Exactly these files: nothing missing, nothing else (tests, benchmarks, tools).
actual=$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
while read -r f; do fail "missing: $f"; done < <(comm -13 <(echo "$actual") <(echo "$wanted"))
while read -r f; do fail "not expected: $f"; done < <(comm -23 <(echo "$actual") <(echo "$wanted"))

desktop=$dest/usr/share/applications/$id.desktop
metainfo=$dest/usr/share/metainfo/$id.metainfo.xml
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
  field() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
  [ "$(field Icon)" = "$id" ] || fail "the desktop entry's icon is '$(field Icon)', not $id"
  [ "$(field StartupWMClass)" = Tolvane ] || fail "StartupWMClass is not the window's class, Tolvane"
  exec_line=$(field Exec)
  [ "$exec_line" = "tolvane %u" ] || fail "Exec is '$exec_line'"
  [ -x "$dest/usr/bin/${exec_line%% *}" ] || fail "Exec names no installed program"
  for key in GenericName Keywords StartupNotify Comment 'Comment\[ko\]' Categories; do
    [ -n "$(field "$key")" ] || fail "the desktop entry has no $key"
  done
fi
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "the metainfo does not validate"
  grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
fi
for page in tolvane tolvane-capture; do
  file=$dest/usr/share/man/man1/$page.1
  [ -f "$file" ] || continue
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -l "$file" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$page(1) formats with warnings: $warnings"
done

# The installed programs run from where they are (their libraries found, the
# window's usage check before any display is needed).
if [ -x "$dest/usr/bin/tolvane" ]; then
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$dest/usr/bin/tolvane" one two 2>/dev/null || status=$?
  [ "$status" -eq 2 ] || fail "installed tolvane with two arguments ended with $status, not 2"
fi
if [ -x "$dest/usr/bin/tolvane-capture" ]; then
  "$dest/usr/bin/tolvane-capture" --version >/dev/null || fail "installed tolvane-capture --version failed"
fi

if [ "$failures" -ne 0 ]; then
  echo "check-install: $failures problem(s)" >&2
  exit 1
fi
echo "check-install: ${#expected[@]} files installed as expected into a DESTDIR"
