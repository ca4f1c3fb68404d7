#!/bin/sh
# Builds the libFuzzer targets with clang and runs them all at once, each for
# a bounded time; then shows each target's final statistics, and the report
# of every target that failed. What a run finds stays in build-fuzz/corpus-*
# for the next run, so that runs of an hour or more go on where the last ended.
# Usage: tools/run_fuzz.sh [SECONDS_PER_TARGET [TARGET...]]   (default 30, every target)
#        tools/run_fuzz.sh --build-only                     (builds the targets, runs none)
set -eu
seconds=${1:-30}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOSSGATE_FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$build"
# Absolute: a target may work in a current directory of its own.
build=$(cd "$build" && pwd)

"$root/scripts/ensure_packages.sh" cmake clang libclang-rt-14-dev
targets=$(for f in "$root"/fuzz/*.cpp; do basename "$f" .cpp; done)
cmake -S "$root" -B "$build" -DMOSSGATE_FUZZ=ON -DMOSSGATE_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "${MOSSGATE_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target $targets
[ "$seconds" = --build-only ] && exit 0
[ $# -gt 0 ] && targets=$*

# The record targets write their files below TMPDIR: a tmpfs where there is one.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=/dev/shm
  export TMPDIR
fi

# The longest input of a target: the record targets' inputs hold whole
# records (fuzz/record_inputs.h), the node configuration alone 15,211 bytes.
max_len() {
  case $1 in
    fuzz_board_files) echo 8192 ;;   # CONFER.CFG of ten conferences and BBS.DAT
    fuzz_drop_records) echo 20480 ;; # the drop record and the node configuration
    fuzz_user_file) echo 20480 ;;    # USERS.DAT of eleven users
    *) echo 4096 ;;
  esac
}

for target in $targets; do
  [ -x "$build/$target" ] || { echo "no fuzz target $target" >&2; exit 2; }
  corpus="$build/corpus-$target"
  seeds="$build/seeds-$target"
  mkdir -p "$corpus"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  # The record targets' seeds are committed in fuzz/corpus (tools/make_fuzz_corpus
  # makes them); a target that builds its own seed inputs writes them here and
  # ends; the others run no input (-runs=0).
  [ -d "$root/fuzz/corpus/$target" ] && cp "$root/fuzz/corpus/$target"/* "$seeds"
  MOSSGATE_SCREEN=off MOSSGATE_FUZZ_SEEDS="$seeds" "$build/$target" -runs=0 >/dev/null 2>&1 || true
  rm -f "$build/$target.status"
  # -timeout: an input that takes more than 10 s counts as an endless loop.
  (
    status=0
    MOSSGATE_SCREEN=off "$build/$target" "$corpus" "$seeds" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")" -print_final_stats=1 \
      -artifact_prefix="$build/$target-" >"$build/$target.log" 2>&1 || status=$?
    echo "$status" >"$build/$target.status"
  ) &
done
echo "== running $(echo "$targets" | wc -w) targets for ${seconds}s each, at once"
wait

status=0
for target in $targets; do
  result=$(cat "$build/$target.status" 2>/dev/null || echo "?")
  if [ "$result" = 0 ]; then
    runs=$(awk '/^stat::number_of_executed_units:/ { print $2 }' "$build/$target.log")
    rate=$(awk '/^stat::average_exec_per_sec:/ { print $2 }' "$build/$target.log")
    longest=$(find "$build/corpus-$target" -type f -printf '%s\n' | sort -n | tail -n 1)
    echo "== $target: ok, $runs inputs, $rate/s, longest input ${longest:-0} bytes"
  else
    echo "== $target: FAILED (status $result; log $build/$target.log, artifacts in $build)"
    tail -n 40 "$build/$target.log"
    status=1
  fi
done
exit $status
