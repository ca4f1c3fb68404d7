#!/usr/bin/env bash
# Builds MOSSGATE and runs every test (the include-cycle check among them).
# Takes the options of scripts/build.sh: with --sanitize the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, with --clang built by
# clang++, with --werror warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh "$@"
# lintian checks the Debian package, python3-fusepy serves the FUSE mounts
# whose calls fail on purpose, bindfs one that keeps locks on this machine;
# as root they are installed like the build's packages, elsewhere their
# tests are skipped when they are missing.
if [ "$(id -u)" -eq 0 ]; then scripts/ensure_packages.sh lintian python3-fusepy bindfs; fi
build_dir=build
for option in "$@"; do
  case "$option" in
    --sanitize) build_dir=build-sanitize ;;
    --clang) build_dir=build-clang ;;
  esac
done
jobs=${MOSSGATE_JOBS:-$(nproc 2>/dev/null || echo 2)}
command -v chromium >/dev/null || [ -n "${MOSSGATE_TEST_CHROMIUM:-}" ] ||
  echo "No chromium on PATH: the browser test of mossgate-view --html is skipped."
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure
