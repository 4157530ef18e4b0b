#!/usr/bin/env bash
# Tests the Python package (python/) against the library and simulator of a
# build folder: makes a fresh virtual environment in BUILD_DIR/python-venv
# on Debian's Python, with its packages (numpy, pytest, matplotlib,
# setuptools) seen through --system-site-packages, installs ./python into it
# offline, and runs pytest with
#   ZELMARKDAQ_LIBRARY = BUILD_DIR/libZelmarkDaq.so.1 and ZELSIM = BUILD_DIR/sim/zelsim.
# Usage: scripts/python_tests.sh BUILD_DIR [pytest arguments]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [pytest arguments]" >&2
  exit 2
fi
build_dir="$(cd "$1" && pwd)"
shift
# Debian's interpreter, whose packages the environment sees, whatever
# python3 comes first on PATH.
python="${ZEL_PYTHON:-/usr/bin/python3}"
library="$build_dir/libZelmarkDaq.so.1"
zelsim="$build_dir/sim/zelsim"
for f in "$library" "$zelsim"; do
  if [ ! -e "$f" ]; then
    echo "$f is missing: build the library and zelsim in $build_dir first" >&2
    exit 1
  fi
done

venv="$build_dir/python-venv"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
# The package builds in a copy, so the source tree gets no build output.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$root/python" "$work/python"
rm -rf "$work/python/build" "$work/python"/*.egg-info
"$venv/bin/pip" install --quiet --no-index --no-build-isolation "$work/python"

echo "== python tests ($("$venv/bin/python" --version), numpy $("$venv/bin/python" -c 'import numpy; print(numpy.__version__)'))"
# From the build folder, so that the installed package is the one imported.
cd "$build_dir"
ZELMARKDAQ_LIBRARY="$library" ZELSIM="$zelsim" \
  timeout --kill-after=30 900 "$venv/bin/python" -m pytest -p no:cacheprovider "$root/python/tests" "$@"
