#!/usr/bin/env bash
# Builds MOSSGATE and runs every test; with --sanitize, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh "$@"
build_dir=build
[ "${1:-}" = "--sanitize" ] && build_dir=build-sanitize
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure
