#!/usr/bin/env bash
# Configures and builds MOSSGATE.
# Usage: scripts/build.sh [--sanitize | --tsan | --clang] [--werror]
#   (none)       build/ with the system compiler (g++), Release
#   --sanitize   build-sanitize/ under AddressSanitizer and UndefinedBehaviorSanitizer, Debug
#   --tsan       build-tsan/ under ThreadSanitizer, Debug at -O1
#   --clang      build-clang/ with clang++, Release
#   --werror     compiler warnings are errors (as in CI)
# Release (-O3) is what GCC's flow warnings see deepest into; the Debug
# build under the sanitizers keeps the assertions.
# MOSSGATE_JOBS sets the number of parallel compile jobs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure_packages.sh cmake g++ make pkg-config libgtest-dev libvterm-dev libncurses-dev dpkg-dev \
  libpng-dev zlib1g-dev console-data

usage() {
  echo "usage: scripts/build.sh [--sanitize | --tsan | --clang] [--werror]" >&2
  exit 2
}
build_dir=build
build_type=Release
werror=OFF
cmake_args=()
for option in "$@"; do
  case "$option" in
    --sanitize | --tsan | --clang) [ "$build_dir" = build ] || usage ;;&
    --sanitize)
      build_dir=build-sanitize
      build_type=Debug
      cmake_args+=(-DMOSSGATE_SANITIZE=ON)
      ;;
    --tsan)
      build_dir=build-tsan
      build_type=Debug
      cmake_args+=(-DMOSSGATE_TSAN=ON)
      ;;
    --clang)
      scripts/ensure_packages.sh clang
      build_dir=build-clang
      cmake_args+=(-DCMAKE_CXX_COMPILER=clang++)
      ;;
    --werror) werror=ON ;;
    *) usage ;;
  esac
done
# Given every time, so that a build directory keeps its type and one
# configured for CI does not keep failing on warnings in a developer's later
# build.
cmake_args+=(-DMOSSGATE_WERROR="$werror" -DCMAKE_BUILD_TYPE="$build_type")
jobs=${MOSSGATE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs"
