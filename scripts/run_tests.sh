#!/usr/bin/env bash
# Sets everything up and runs the whole test suite, each build in a folder of
# its own so that nothing configured by another script is reused:
#   build-tests     GCC, Release, warnings as errors; the reference
#                   documentation (Doxygen, warnings as errors); then installed into a
#                   staging prefix and the examples built and run against it
#                   through pkg-config and find_package, as a user would;
#                   before that, the Python package installed into a virtual
#                   environment and tested against this build's library
#                   and simulator (scripts/python_tests.sh);
#   build-asan      GCC, Debug, AddressSanitizer + UndefinedBehaviorSanitizer;
#   build-tsan      Clang, RelWithDebInfo, ThreadSanitizer: a second compiler
#                   keeps us honest and any data race fails the run;
#   build-fuzz      Clang, every libFuzzer target for a short fixed time
#                   (scripts/fuzz.sh), so a crash or a build break shows.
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

run_suite "$root/build-tests" -DCMAKE_BUILD_TYPE=Release -DZEL_DOCS_WERROR=ON
# The reference documentation, warnings as errors: an undocumented function,
# parameter, return value or error code in the public header fails the run.
cmake --build "$root/build-tests" --target docs
"$root/scripts/python_tests.sh" "$root/build-tests"
"$root/scripts/check_install.sh" "$root/build-tests"

(
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_BUILD_BENCHMARKS=OFF
)

(
  # Any report fails the run; suppressions only for proven false positives
  # in third-party code, each with its reason (tests/tsan.supp).
  export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
  run_suite "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=thread \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZEL_BUILD_BENCHMARKS=OFF
)

"$root/scripts/fuzz.sh" "${ZEL_FUZZ_SECONDS:-20}" "$root/build-fuzz"
