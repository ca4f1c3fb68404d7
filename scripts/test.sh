#!/usr/bin/env bash
# Builds MOSSGATE and runs every test (the include-cycle check among them).
# Takes the options of scripts/build.sh: with --sanitize the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, with --clang built by
# clang++, with --werror warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh "$@"
# What the tests use besides the build's packages: lintian on the Debian
# package, groff for the manual pages, pyte as a caller's UTF-8 terminal,
# chromium (with a font) for the page of mossgate-view --html. As root they
# are installed like the build's packages; elsewhere a test whose tool is
# missing is skipped.
if [ "$(id -u)" -eq 0 ]; then
  scripts/ensure_packages.sh lintian groff-base python3-pyte chromium fonts-dejavu-core
fi
build_dir=build
for option in "$@"; do
  case "$option" in
    --sanitize) build_dir=build-sanitize ;;
    --clang) build_dir=build-clang ;;
  esac
done
jobs=${MOSSGATE_JOBS:-$(nproc 2>/dev/null || echo 2)}
command -v chromium >/dev/null || [ -n "${MOSSGATE_TEST_CHROMIUM:-}" ] ||
  echo "No chromium on PATH: the browser test of mossgate-view --html is skipped" \
    "(sudo apt-get install chromium fonts-dejavu-core, or MOSSGATE_TEST_CHROMIUM=/path/to/chromium)."
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure
