#!/usr/bin/env bash
# The Debian package that tests/install_test.sh built passes lintian with no
# error, no warning, and none of the unneeded-section tags nor, for a
# hardened build, the hardening tags (lintian shows both only as
# information). Skipped (77) where lintian or the package is missing.
# Usage: tests/lintian_test.sh BUILD_DIR [--hardened]
set -euo pipefail
deb=$(ls "$1"/package-check/*.deb 2>/dev/null || true)
if ! command -v lintian >/dev/null || [ -z "$deb" ]; then
  echo "lintian or the package is missing: skipped"
  exit 77
fi
# The user's own lintian configuration must not hide a tag.
status=0
report=$(lintian --no-cfg --ignore-lintian-env --no-user-dirs --display-info \
  --fail-on error,warning "$deb") || status=$?
printf '%s\n' "$report"
[ "$status" -eq 0 ] || exit "$status"
tags='binary-has-unneeded-section'
[ "${2:-}" = --hardened ] && tags="$tags|hardening-"
if printf '%s\n' "$report" | grep -E ": ($tags)"; then
  echo "the package's programs are not built as Debian builds its own"
  exit 1
fi
echo "lintian passed"
