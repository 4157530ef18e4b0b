#!/usr/bin/env bash
# Sets everything up (packages, build, install under /usr/local with the data
# directory /usr/local/share/Zelmark/ZEL/) and runs the demo programs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install_deps.sh"
"$root/scripts/build.sh" "$root/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF
cmake --install "$root/build-demo" >/dev/null
ldconfig
echo "== version and conversions"
"$root/build-demo/examples/example_version_and_conversions"
echo "== registers of the demo device"
"$root/build-demo/examples/example_read_write_registers"
