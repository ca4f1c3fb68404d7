#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: tools/run_fuzz.sh [SECONDS_PER_TARGET]   (default 30)
set -eu
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOSSGATE_FUZZ_BUILD:-$root/build-fuzz}

"$root/scripts/ensure_packages.sh" cmake clang libclang-rt-14-dev
targets=$(for f in "$root"/fuzz/*.cpp; do basename "$f" .cpp; done)
cmake -S "$root" -B "$build" -DMOSSGATE_FUZZ=ON -DMOSSGATE_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target $targets

status=0
for target in $targets; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  # -timeout: an input that takes more than 10 s counts as an endless loop.
  if ! MOSSGATE_SCREEN=off "$build/$target" "$corpus" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$build/$target-"; then
    echo "$target: FAILED (artifacts in $build)"
    status=1
  fi
done
exit $status
