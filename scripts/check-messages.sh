#!/usr/bin/env bash
# Fails when a Korean text is typed outside the messages layers: every
# message the program shows is a function (or a text) in the Messages.h and
# Messages.cpp of its level (base/, platform/, codec/, web_view/, capture/,
# host/, app/), so that each is typed once. Comments may quote them.
set -euo pipefail
cd "$(dirname "$0")/.."
found=$(grep -rnP --include='*.cpp' --include='*.h' '"[^"\n]*[\x{AC00}-\x{D7A3}][^"\n]*"' \
  app base capture cli codec host platform service web_view |
  grep -v '/Messages\.\(h\|cpp\):' | grep -vP '^[^:]+:\d+:\s*//' || true)
if [ -n "$found" ]; then
  echo "Korean texts outside the messages layers (move each into its level's Messages.h):"
  echo "$found"
  exit 1
fi
echo "messages: every Korean text is in its level's messages layer"
