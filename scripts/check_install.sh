#!/usr/bin/env bash
# Installs a build into a staging prefix and builds the examples against the
# installed package, once through pkg-config and once through find_package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$1"
prefix="$(mktemp -d)"
# The library reads the data directory of the prefix it was built for: build
# it for the staging prefix (only the platform's file and the links change),
# and put the build's own prefix back afterwards.
original_prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")"
sim_pid=""
restore() {
  [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; }
  cmake -S "$root" -B "$build_dir" -DCMAKE_INSTALL_PREFIX="${original_prefix:-/usr/local}" >/dev/null &&
    cmake --build "$build_dir" --target ZelmarkDaq >/dev/null || true
  rm -rf "$prefix"
}
trap restore EXIT
cmake -S "$root" -B "$build_dir" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build_dir" --target ZelmarkDaq zelsim zel
cmake --install "$build_dir" >/dev/null
test -x "$prefix/bin/zelsim" && test -x "$prefix/bin/zel" && test -f "$prefix/share/doc/ZelmarkDaq/LICENSE"
# The udev rules: the uaccess one where udev reads packaged rules, the plugdev
# variant in the data directory, both still passing the rules check.
bash "$root/tests/udev/check_udev_rules.sh" uaccess "$prefix/lib/udev/rules.d/60-zelmarkdaq.rules" >/dev/null
bash "$root/tests/udev/check_udev_rules.sh" plugdev \
  "$prefix/share/Zelmark/ZEL/udev/60-zelmarkdaq-plugdev.rules" >/dev/null
echo "install check: udev rules installed in $prefix/lib/udev/rules.d and the data directory"
libdir="$prefix/lib"
[ -d "$libdir" ] || libdir="$(dirname "$(find "$prefix" -name 'libZelmarkDaq.so' | head -1)")"
test -L "$libdir/libZelmarkDaq.so" && test -e "$libdir/libZelmarkDaq.so.1"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
datadir="$(pkg-config --variable=datadir zelmarkdaq)"
[ "$datadir" = "$prefix/share/Zelmark/ZEL" ] || { echo "install check: pkg-config datadir is $datadir" >&2; exit 1; }
[ "$(pkg-config --variable=license zelmarkdaq)" = MIT ]

# The staged constants file gets a register of its own: the library must find
# it without being told where the file is, so it read this prefix's data
# directory and not another install's (such as /usr/local's, where one exists).
sed -i 's/^  "registers": \[$/&\n    {"address": 59990, "name": "ZEL_INSTALL_CHECK_MARKER", "type": "UINT16", "devices": ["HERON"]},/' \
  "$datadir/zel_constants.json"
grep -q ZEL_INSTALL_CHECK_MARKER "$datadir/zel_constants.json"
cat > "$prefix/data_dir_check.c" <<'CSRC'
/* data_dir_check [LOG_FILE]: looks the marker up; with a log file, expects
 * the constants file to be missing (1292) and logs to that file. */
#include <stdio.h>

#include "ZelmarkDaq.h"

int main(int argc, char** argv) {
  int address = -1, type = -1;
  if (argc > 1) {
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, argv[1]);
    ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_MODE_CONTINUOUS);
  }
  int error = ZEL_NameToAddress("ZEL_INSTALL_CHECK_MARKER", &address, &type);
  printf("marker: error %d, address %d\n", error, address);
  if (argc > 1) {
    return error == ZELE_CONSTANTS_FILE_NOT_FOUND ? 0 : 1;
  }
  return error == 0 && address == 59990 ? 0 : 1;
}
CSRC
cc -std=c99 -Wall -Wextra -Werror "$prefix/data_dir_check.c" -o "$prefix/data_dir_check" \
  $(pkg-config --cflags --libs zelmarkdaq)
LD_LIBRARY_PATH="$libdir" "$prefix/data_dir_check"
echo "install check: the staged library reads its own data directory ($datadir)"
# Without its data directory the library says which file it tried.
mv "$datadir" "$datadir.away"
LD_LIBRARY_PATH="$libdir" "$prefix/data_dir_check" "$prefix/missing.log"
grep -q "$datadir/zel_constants.json" "$prefix/missing.log" ||
  { echo "install check: the log does not name the constants file tried" >&2; cat "$prefix/missing.log" >&2; exit 1; }
mv "$datadir.away" "$datadir"
echo "install check: a missing data directory gives 1292 and the log names the path"
# The examples that need a device get the staged simulator's Heron, on an
# address neither the demo nor the test fixtures take.
sim_ip=127.0.100.12
sim_out="$prefix/zelsim.out"
"$prefix/bin/zelsim" --max-seconds 120 --device "heron:$sim_ip:serial=470010112:ethernet" >"$sim_out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
  grep -q "zelsim: ready" "$sim_out" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "zelsim: ready" "$sim_out" || { echo "install check: the simulator did not start" >&2; cat "$sim_out" >&2; exit 1; }
# Every example, built as a user would against the installed package and run.
for src in "$root"/examples/*.c; do
  name="$(basename "$src" .c)"
  cc -std=c99 -Wall -Wextra -Werror "$src" -o "$prefix/$name" $(pkg-config --cflags --libs zelmarkdaq)
  # The staged package's own constants file: the check must not depend on an
  # earlier install under /usr/local.
  args=("$prefix/share/Zelmark/ZEL/zel_constants.json")
  [ "$name" = stream_in ] && args=("$sim_ip" 10000)
  [ "$name" = stream_out_sine ] && args=("$sim_ip" 1000)
  LD_LIBRARY_PATH="$libdir" "$prefix/$name" "${args[@]}" >/dev/null
  echo "install check: example $name built through pkg-config and ran"
done
# The installed command-line tool finds the library of its own prefix by itself.
serial="$("$prefix/bin/zel" --set ZEL_RPC_ENABLE=0 --set ZEL_AUTO_IPS_FILE="$prefix/auto_ips.json" \
  --set ZEL_DEBUG_LOG_FILE="$prefix/zel_cli.log" read "$sim_ip" SERIAL_NUMBER)"
[ "$serial" = "SERIAL_NUMBER = 470010112" ] || { echo "install check: zel read gave '$serial'" >&2; exit 1; }
echo "install check: the installed zel read the simulator's serial number"

mkdir -p "$prefix/consumer"
cat > "$prefix/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.24)
project(consumer C)
find_package(ZelmarkDaq REQUIRED)
if(NOT ZelmarkDaq_DATA_DIR STREQUAL "$prefix/share/Zelmark/ZEL" OR NOT ZelmarkDaq_LICENSE STREQUAL "MIT")
  message(FATAL_ERROR "package variables: data dir \${ZelmarkDaq_DATA_DIR}, license \${ZelmarkDaq_LICENSE}")
endif()
add_executable(example "$root/examples/version_and_conversions.c")
target_link_libraries(example PRIVATE ZelmarkDaq::ZelmarkDaq)
CMAKE
cmake -S "$prefix/consumer" -B "$prefix/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer/build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/consumer/build/example" >/dev/null
echo "install check: find_package consumer built and ran"
