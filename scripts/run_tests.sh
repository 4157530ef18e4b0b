#!/usr/bin/env bash
# Sets everything up and runs the whole test suite, each build in a folder of
# its own so that nothing configured by another script is reused:
#   build-tests     GCC, Release, warnings as errors; then installed into a
#                   staging prefix and the examples built and run against it
#                   through pkg-config and find_package, as a user would;
#   build-asan      GCC, Debug, AddressSanitizer + UndefinedBehaviorSanitizer;
#   build-clang     Clang, RelWithDebInfo, so a second compiler keeps us honest.
# A suite that finds no tests fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install_deps.sh"

run_suite() {
  local build_dir="$1"
  shift
  echo "== suite $(basename "$build_dir")"
  "$root/scripts/build.sh" "$build_dir" -DZEL_WERROR=ON "$@"
  (cd "$build_dir" && ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 300)
}

run_suite "$root/build-tests" -DCMAKE_BUILD_TYPE=Release
"$root/scripts/check_install.sh" "$root/build-tests"

(
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_BUILD_BENCHMARKS=OFF
)

run_suite "$root/build-clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZEL_BUILD_BENCHMARKS=OFF
