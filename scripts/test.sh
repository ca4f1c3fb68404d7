#!/usr/bin/env bash
# Builds MOSSGATE and runs every test (the include-cycle check among them).
# Takes the options of scripts/build.sh: with --sanitize the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, with --tsan under
# ThreadSanitizer (a race it reports fails the test), with --clang built by
# clang++, with --werror warnings fail the build. With --cluster (Release
# builds) the cluster test runs too, nodes on two machines sharing a GlusterFS
# volume, whose packages it installs as root (they start a daemon on a
# machine that runs its services, so they are never installed unasked).
set -euo pipefail
cd "$(dirname "$0")/.."

cluster=0
build_options=()
for option in "$@"; do
  if [ "$option" = --cluster ]; then cluster=1; else build_options+=("$option"); fi
done
scripts/build.sh "${build_options[@]}"
# What the tests use besides the build's packages: lintian on the Debian
# package, groff for the manual pages, pyte as a caller's UTF-8 terminal,
# chromium (with a font) for the page of mossgate-view --html, btrfs-progs
# for the full copy-on-write disk of the fault tests, python3-fusepy to serve
# the FUSE mounts whose calls fail on purpose, bindfs for one that keeps locks
# on this machine. As root they are installed like the build's packages;
# elsewhere a test whose tool is missing is skipped.
if [ "$(id -u)" -eq 0 ]; then
  scripts/ensure_packages.sh lintian groff-base python3-pyte chromium fonts-dejavu-core \
    btrfs-progs python3-fusepy bindfs
fi
build_dir=build
for option in "${build_options[@]}"; do
  case "$option" in
    --sanitize) build_dir=build-sanitize ;;
    --tsan) build_dir=build-tsan ;;
    --clang) build_dir=build-clang ;;
  esac
done
# MOSSGATE_TEST_JOBS, when set, is the number of tests run at once (default: MOSSGATE_JOBS).
jobs=${MOSSGATE_TEST_JOBS:-${MOSSGATE_JOBS:-$(nproc 2>/dev/null || echo 2)}}
command -v chromium >/dev/null || [ -n "${MOSSGATE_TEST_CHROMIUM:-}" ] ||
  echo "No chromium on PATH: the browser test of mossgate-view --html is skipped" \
    "(sudo apt-get install chromium fonts-dejavu-core, or MOSSGATE_TEST_CHROMIUM=/path/to/chromium)."
skip_cluster=()
if [ "$cluster" -eq 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then scripts/ensure_packages.sh glusterfs-server glusterfs-client; fi
else
  skip_cluster=(-E '^Cluster\.')
fi
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure "${skip_cluster[@]}"
