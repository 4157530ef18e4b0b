#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: a normal build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build; then installs the normal
# build into a staging prefix and builds an example against it through
# pkg-config and find_package, as a user would.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install_deps.sh"

run_suite() {
  local build_dir="$1"
  shift
  "$root/scripts/build.sh" "$build_dir" "$@"
  (cd "$build_dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
}

run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$root/scripts/check_install.sh" "$root/build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_BUILD_BENCHMARKS=OFF
