// A USB device handed back and forth between two library processes: the time
// from the asker's open request to its success, while the other process holds
// the device in auto-yield mode. Both are registry probes
// (tests/support/RegistryProbe.cpp) on this program's emulated USB bus, so it
// needs umockdev's preload library (inherited by the probes):
//   LD_PRELOAD=libumockdev-preload.so.0 build/bench/bench_HandOverBench
// Each swap includes the asker's failed claim, one request to the holder, the
// holder's yield close and the asker's second open with its initialisation
// exchanges over the emulation (about 2,000 URBs/s).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/RegistryProbeProcess.h"
#include "zelsim/SimUsbBus.h"

namespace {

using testsupport::RegistryProbeProcess;

const int kSwaps = 20;
const int kRpcTimeoutMs = 1000;
const int kRegisterBoundMs = 2000 + kRpcTimeoutMs + 4000;

// The lock files and logs of the two probes, removed afterwards.
struct ScratchFolder {
  ScratchFolder() {
    char pattern[] = "/tmp/zel_handover_bench_XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      path = pattern;
    }
  }
  ~ScratchFolder() {
    if (!path.empty()) {
      std::string command = "rm -rf '" + path + "'";
      if (system(command.c_str()) != 0) {
        path.clear();
      }
    }
  }
  std::string path;
};

void BM_UsbHandOver(benchmark::State& state) {
  if (!zelsim::SimUsbBus::PreloadActive()) {
    state.SkipWithError("run with LD_PRELOAD=libumockdev-preload.so.0");
    return;
  }
  ScratchFolder folder;
  zelsim::SimUsbBus bus;
  zelsim::SimDeviceConfig config;
  config.model = "heron";
  bus.Plug(config);
  const int port = testsupport::FreeLoopbackPort();
  RegistryProbeProcess first(ZEL_REGISTRY_PROBE, port, folder.path, true, kRpcTimeoutMs);
  RegistryProbeProcess second(ZEL_REGISTRY_PROBE, port, folder.path, true, kRpcTimeoutMs);
  if (first.Ready() != "ready 0" || second.Ready() != "ready 0" ||
      !RegistryProbeProcess::AllSeeEachOther({&first, &second}, kRegisterBoundMs)) {
    state.SkipWithError("the probes did not start or did not register");
    return;
  }
  if (first.Ask("open 3").compare(0, 9, "opened 0 ") != 0 || first.Ask("read").compare(0, 7, "read 0 ") != 0) {
    state.SkipWithError("the first probe could not open the device");
    return;
  }
  RegistryProbeProcess* probes[2] = {&second, &first};
  std::vector<double> swapMs;
  for (auto _ : state) {
    RegistryProbeProcess& asker = *probes[swapMs.size() % 2];
    // Its handle from the swap before last is a yielded one, which an open
    // would give back as it is.
    if (swapMs.size() >= 2) {
      asker.Ask("close");
    }
    auto start = std::chrono::steady_clock::now();
    std::string opened = asker.Ask("open 3");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (opened.compare(0, 9, "opened 0 ") != 0 || asker.Ask("read").compare(0, 7, "read 0 ") != 0) {
      state.SkipWithError(("swap " + std::to_string(swapMs.size()) + ": " + opened).c_str());
      break;
    }
    state.SetIterationTime(took.count());
    swapMs.push_back(took.count() * 1000.0);
  }
  if (!swapMs.empty()) {
    std::sort(swapMs.begin(), swapMs.end());
    state.counters["median_ms"] = swapMs[swapMs.size() / 2];
    state.counters["max_ms"] = swapMs.back();
  }
}
BENCHMARK(BM_UsbHandOver)->UseManualTime()->Iterations(kSwaps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
