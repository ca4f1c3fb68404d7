#!/usr/bin/env bash
# Both manual pages render with groff without a single warning (-ww: every
# kind), as man shows them. Skipped (77) where groff is missing.
# Usage: tests/man_pages_test.sh MAN_DIR
set -euo pipefail
if ! command -v groff >/dev/null; then
  echo "groff is missing: skipped"
  exit 77
fi
failed=0
for page in "$1"/mossgate.1 "$1"/mossgate-view.1; do
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page:"
    printf '%s\n' "$warnings"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "both manual pages render without a warning"
exit "$failed"
