#!/bin/sh
# Fails when a tracked C++ source differs from what clang-format makes of it
# with the committed .clang-format, and names each such file.
# Fix with: clang-format -i FILE...
set -eu
cd "$(dirname "$0")/.."
scripts/ensure_packages.sh clang-format >/dev/null

jobs=$(nproc 2>/dev/null || echo 2)
unformatted=$(git ls-files -z -- '*.cpp' '*.h' |
  xargs -0 -r -n 20 -P "$jobs" clang-format --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "not formatted with clang-format:"
  printf '%s\n' "$unformatted" | sed 's/^/  /'
  exit 1
fi
echo "clang-format: every tracked source is formatted"
