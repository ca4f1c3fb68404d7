#!/usr/bin/env bash
# Builds MOSSGATE and runs every test (the include-cycle check among them).
# Takes the options of scripts/build.sh: with --sanitize the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, with --tsan under
# ThreadSanitizer (a race it reports fails the test), with --clang built by
# clang++, with --werror warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh "$@"
# lintian checks the Debian package; as root it is installed like the
# build's packages, elsewhere its test is skipped when it is missing.
if [ "$(id -u)" -eq 0 ]; then scripts/ensure_packages.sh lintian; fi
build_dir=build
for option in "$@"; do
  case "$option" in
    --sanitize) build_dir=build-sanitize ;;
    --tsan) build_dir=build-tsan ;;
    --clang) build_dir=build-clang ;;
  esac
done
# MOSSGATE_TEST_JOBS, when set, is the number of tests run at once (default: MOSSGATE_JOBS).
jobs=${MOSSGATE_TEST_JOBS:-${MOSSGATE_JOBS:-$(nproc 2>/dev/null || echo 2)}}
command -v chromium >/dev/null || [ -n "${MOSSGATE_TEST_CHROMIUM:-}" ] ||
  echo "No chromium on PATH: the browser test of mossgate-view --html is skipped."
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure
