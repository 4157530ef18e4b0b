#!/usr/bin/env bash
# Installs a build into a staging prefix and builds the examples against the
# installed package, once through pkg-config and once through find_package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --build "$build_dir" --target ZelmarkDaq
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir="$prefix/lib"
[ -d "$libdir" ] || libdir="$(dirname "$(find "$prefix" -name 'libZelmarkDaq.so' | head -1)")"
test -L "$libdir/libZelmarkDaq.so" && test -e "$libdir/libZelmarkDaq.so.1"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# Every example, built as a user would against the installed package and run.
for src in "$root"/examples/*.c; do
  name="$(basename "$src" .c)"
  cc -std=c99 -Wall -Wextra -Werror "$src" -o "$prefix/$name" $(pkg-config --cflags --libs zelmarkdaq)
  # The staged package's own constants file: the check must not depend on an
  # earlier install under /usr/local.
  LD_LIBRARY_PATH="$libdir" "$prefix/$name" "$prefix/share/Zelmark/ZEL/zel_constants.json" >/dev/null
  echo "install check: example $name built through pkg-config and ran"
done

mkdir -p "$prefix/consumer"
cat > "$prefix/consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.24)
project(consumer C)
find_package(ZelmarkDaq REQUIRED)
add_executable(example "$root/examples/version_and_conversions.c")
target_link_libraries(example PRIVATE ZelmarkDaq::ZelmarkDaq)
CMAKE
cmake -S "$prefix/consumer" -B "$prefix/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer/build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/consumer/build/example" >/dev/null
echo "install check: find_package consumer built and ran"
