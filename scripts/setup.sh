#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tolvane need.
# Does nothing when they are all present; uses sudo when not run as root.
# Usage: scripts/setup.sh [run|test|package|bench]
#   test     also the test tools (the accessibility test's bus and AT-SPI)
#   package  also what building and checking the Debian package takes
#   bench    also the tools the benchmarks compare with and run behind
# (The test tools include prometheus for its promtool, which checks the
# service's metrics; its own server is not started by the tests.)
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config locales
  libglib2.0-dev libglib2.0-dev-bin libcairo2-dev libgtk-3-dev libgtkmm-3.0-dev libwebkit2gtk-4.1-dev
  libsoup-3.0-dev libjpeg62-turbo-dev libpng-dev libwebp-dev libjson-glib-dev
  fonts-nanum fonts-dejavu-core bubblewrap xdg-dbus-proxy
  xvfb xauth xdotool xclip)
test_pkgs=(googletest libgtest-dev libjpeg-turbo-progs openssl libx11-dev libxext-dev clang-format
  dbus-bin dbus-daemon dbus-session-bus-common at-spi2-core libatspi2.0-dev nodejs eslint
  shellcheck prometheus python3 curl)
package_pkgs=(debhelper dpkg-dev lintian devscripts git appstream desktop-file-utils man-db)
bench_pkgs=(cutycapt curl haproxy chromium wkhtmltopdf)

pkgs=("${build_pkgs[@]}")
case "${1:-run}" in
  test) pkgs+=("${test_pkgs[@]}") ;;
  package) pkgs+=("${test_pkgs[@]}" "${package_pkgs[@]}") ;;
  bench) pkgs+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
esac

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The window asks for its toolkit's texts in Korean (the file chooser's own
# labels), which takes a Korean locale; Debian builds locales on request.
korean_locale() {
  locale -a 2>/dev/null | grep -qix 'ko_KR\.utf-\?8' && return 0
  echo "Building the ko_KR.UTF-8 locale"
  "${sudo[@]}" localedef -i ko_KR -c -f UTF-8 ko_KR.UTF-8
}

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
korean_locale
