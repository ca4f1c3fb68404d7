#!/usr/bin/env bash
# The Debian package that tests/install_test.sh built passes lintian with no
# error and no warning. Skipped (77) where lintian or the package is missing.
# Usage: tests/lintian_test.sh BUILD_DIR
set -euo pipefail
deb=$(ls "$1"/package-check/*.deb 2>/dev/null || true)
if ! command -v lintian >/dev/null || [ -z "$deb" ]; then
  echo "lintian or the package is missing: skipped"
  exit 77
fi
# The user's own lintian configuration must not hide a tag.
lintian --no-cfg --ignore-lintian-env --no-user-dirs --fail-on error,warning "$deb"
echo "lintian passed"
