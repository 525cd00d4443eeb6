#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tolvane need.
# Does nothing when they are all present; uses sudo when not run as root.
# Usage: scripts/setup.sh [run|test|bench]   (test also brings the test tools;
# bench the tools the benchmarks compare with)
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config
  libgtkmm-3.0-dev libwebkit2gtk-4.1-dev libjpeg62-turbo-dev libpng-dev libsoup-3.0-dev
  fonts-nanum fonts-dejavu-core bubblewrap xdg-dbus-proxy
  xvfb xauth xdotool xclip)
test_pkgs=(googletest libgtest-dev libjpeg-turbo-progs openssl libx11-dev libxext-dev)
bench_pkgs=(cutycapt curl)

pkgs=("${build_pkgs[@]}")
if [ "${1:-run}" = test ]; then pkgs+=("${test_pkgs[@]}"); fi
if [ "${1:-run}" = bench ]; then pkgs+=("${test_pkgs[@]}" "${bench_pkgs[@]}"); fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
