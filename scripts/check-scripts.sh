#!/usr/bin/env bash
# Checks the page scripts (web_view/scripts/*.js): each must parse (node
# --check) and pass ESLint under web_view/scripts/.eslintrc.json, which
# refuses names declared nowhere (no-undef) and declared names never used.
# Debian's nodejs and eslint, installed by the test set-up.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v node >/dev/null || ! command -v eslint >/dev/null; then
  bash scripts/setup.sh test
fi
mapfile -t files < <(git ls-files 'web_view/scripts/*.js')
for f in "${files[@]}"; do
  node --check "$f"
done
# Debian's eslint keeps its modules in /usr/share/nodejs, where a Node.js
# packaged elsewhere does not look by itself. Its default report format
# needs a module that such a Node.js cannot load; the plain one does not.
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} eslint --format unix "${files[@]}"
echo "page scripts: ${#files[@]} files parse and pass ESLint"
