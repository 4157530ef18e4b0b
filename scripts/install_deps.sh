#!/usr/bin/env bash
# Installs the Debian packages the library, its tests, benchmarks and examples
# need, and those of the Python package (python/) and its tests.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git clang clang-format libclang-rt-14-dev iproute2 binutils
  libboost-dev libboost-thread-dev libboost-chrono-dev libboost-date-time-dev
  libboost-system-dev libboost-atomic-dev
  libjsoncpp-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libusb-1.0-0-dev libboost-program-options-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmodbus-dev
  umockdev libumockdev-dev
  doxygen
  python3 python3-venv python3-pip python3-setuptools python3-wheel
  python3-numpy python3-matplotlib python3-pytest
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
