#!/usr/bin/env bash
# Builds the libFuzzer programs (Clang, ASan + UBSan) and runs each of them
# for the given number of seconds (default 20), one after the other, each on
# one worker. A working corpus per target grows in the build folder, seeded
# from tests/fuzz/corpus/<Name>/; crash inputs land there as crash-*.
# A crash, a leak, a time-out of one input or a build failure fails the run.
#   scripts/fuzz.sh [seconds] [build-folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
build_dir="${2:-$root/build-fuzz}"

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZEL_BUILD_FUZZERS=ON \
  -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" -j"$(nproc)" --target fuzzers

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=0
summary=""
for program in "$build_dir"/tests/fuzz/fuzz_*; do
  [ -x "$program" ] || continue
  name="$(basename "$program")"
  name="${name#fuzz_}"
  work="$build_dir/fuzz-work/$name"
  mkdir -p "$work/corpus"
  echo "== fuzz $name for ${seconds}s"
  log="$work/last-run.log"
  if (cd "$work" && "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 corpus "$root/tests/fuzz/corpus/$name") >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    summary+="$name: ${runs:-?} executions in ${seconds}s"$'\n'
  else
    tail -60 "$log"
    summary+="$name: FAILED (see $log)"$'\n'
    failed=1
  fi
done
if [ -z "$summary" ]; then
  echo "no fuzz programs found in $build_dir/tests/fuzz" >&2
  exit 1
fi
printf '%s' "$summary"
exit "$failed"
