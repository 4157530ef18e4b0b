#!/usr/bin/env bash
# Sets everything up (packages, build, install under /usr/local with the data
# directory /usr/local/share/Zelmark/ZEL/) and runs the demo programs: first
# against the built-in demo device, which needs nothing at all, then against
# simulated devices on loopback (an Ethernet Heron and a WiFi Heron, listed
# through the specific-IPs list with broadcasting off), ending with a second
# of streaming from the Ethernet Heron.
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

echo "== simulated devices: list, open by serial number and by IP, registers by name"
# Addresses the test fixtures never take, so a test run at the same time
# cannot hold them.
ethernet_ip=127.0.100.2
wifi_ip=127.0.100.3
sim_out="$(mktemp)"
"$root/build-demo/sim/zelsim" --max-seconds 120 \
  --device "heron:$ethernet_ip:serial=470010101:ethernet" \
  --device "heron:$wifi_ip:serial=470010102:wifi" >"$sim_out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$sim_out"' EXIT
for _ in $(seq 1 100); do
  grep -q "zelsim: ready" "$sim_out" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "zelsim: ready" "$sim_out"; then
  cat "$sim_out"
  echo "the simulator did not start"
  exit 1
fi
grep "^zelsim: heron" "$sim_out"
"$root/build-demo/examples/example_list_and_open" /usr/local/share/Zelmark/ZEL/zel_constants.json "$ethernet_ip" "$wifi_ip"

echo "== streaming: three inputs of the simulated Ethernet Heron for a second"
"$root/build-demo/examples/example_stream_in" "$ethernet_ip" 10000

echo "== stream-out: a sine on DAC0 of the simulated Ethernet Heron while two inputs stream in"
"$root/build-demo/examples/example_stream_out_sine" "$ethernet_ip" 1000

echo "== the command-line tool: the same Heron through zel"
zel="$root/build-demo/tools/zel"
"$zel" info "$ethernet_ip"
"$zel" read "$ethernet_ip" SERIAL_NUMBER AIN0 AIN1
"$zel" stream "$ethernet_ip" --channels AIN0,AIN1 --rate 1000 --scans 5
