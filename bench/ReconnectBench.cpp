// Time from a lost device's return to the first command that succeeds under
// its old handle, with the library's default reconnection settings, against
// the simulator on loopback. Each repetition: the device goes away (a
// pulled cable: its connections are reset and its ports close), a command
// fails and queues it for the reconnect thread, the device stays away for a
// varying time (so it returns at different moments of the thread's passes),
// then comes back; the clock runs from its return until a read succeeds.
// Over USB (emulated bus, run with LD_PRELOAD=libumockdev-preload.so.0) the
// device is unplugged and plugged in again instead.
// Reported: median and max of 20 repetitions, in milliseconds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "include/ZelmarkDaq.h"
#include "zelsim/SimFleet.h"
#ifdef ZEL_BENCH_USB_SIM
#include "posix/NamedMutexGuard.h"
#include "zelsim/SimUsbBus.h"
#endif

namespace {

const int kRepetitions = 20;

// Hermetic settings: no broadcast, no installed address lists, files in a
// folder of our own. Reconnection settings stay at their defaults.
class Setup {
 public:
  Setup() {
    char dir[] = "/tmp/zel_reconnect_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      abort();
    }
    tempDir = dir;
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (tempDir + "/zel.log").c_str());
    std::string constants = std::string(ZEL_SOURCE_DIR) + "/data/zel_constants.json";
    ZEL_LoadConstantsFromFile(constants.c_str());
    ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0);
    ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0);
    ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, (tempDir + "/auto_ips.json").c_str());
    std::string specific = tempDir + "/specific_ips.txt";
    std::ofstream(specific).close();
    ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, specific.c_str());
  }
  ~Setup() {
    std::string command = "rm -rf '" + tempDir + "'";
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", tempDir.c_str());
    }
  }
  std::string tempDir;
};

// From the device's return to the first read that succeeds under the old
// handle, polled every millisecond for at most 10 s; false (and the
// benchmark skipped) when it never comes back as itself.
bool TimeFirstCommand(benchmark::State& state, int handle) {
  auto back = std::chrono::steady_clock::now();
  auto limit = back + std::chrono::seconds(10);
  double serial = 0;
  int code = -1;
  while ((code = ZEL_eReadName(handle, "SERIAL_NUMBER", &serial)) != 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto first = std::chrono::steady_clock::now();
  if (code != 0 || serial != 470010001.0) {
    state.SkipWithError("the device did not come back under its handle");
    return false;
  }
  state.SetIterationTime(std::chrono::duration<double>(first - back).count());
  return true;
}

void ReturnToFirstCommand(benchmark::State& state, const char* connectionType) {
  static Setup setup;
  zelsim::SimFleet fleet;
  zelsim::SimDeviceConfig config;
  config.model = "heron";
  config.serial = 470010001;
  zelsim::SimServer& device = fleet.Add(config);
  int handle = 0;
  if (ZEL_OpenS("HERON", connectionType, device.Address().c_str(), &handle) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  int repetition = 0;
  for (auto _ : state) {
    double serial = 0;
    device.GoAway();
    if (ZEL_eReadName(handle, "SERIAL_NUMBER", &serial) != ZELE_RECONNECT_FAILED) {
      state.SkipWithError("the lost device did not fail with 1239");
      break;
    }
    // Away for 0.2 to 1.4 s: the return falls at a different point of the
    // reconnect thread's passes each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + (repetition++ * 613) % 1200));
    device.ComeBack();
    if (!TimeFirstCommand(state, handle)) {
      break;
    }
  }
  ZEL_Close(handle);
}

double Max(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void BM_ReconnectTCP(benchmark::State& state) {
  ReturnToFirstCommand(state, "ETHERNET");
}
void BM_ReconnectUDP(benchmark::State& state) {
  ReturnToFirstCommand(state, "ETHERNET_UDP");
}

#ifdef ZEL_BENCH_USB_SIM
void BM_ReconnectUSB(benchmark::State& state) {
  static Setup setup;
  if (!zelsim::SimUsbBus::PreloadActive()) {
    state.SkipWithError("run with LD_PRELOAD=libumockdev-preload.so.0");
    return;
  }
  NamedMutexGuard::SetLockDirectory(setup.tempDir);
  zelsim::SimUsbBus bus;
  zelsim::SimDeviceConfig config;
  config.model = "heron";
  config.serial = 470010001;
  size_t index = bus.Plug(config);
  int handle = 0;
  if (ZEL_OpenS("HERON", "USB", "ANY", &handle) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  int repetition = 0;
  for (auto _ : state) {
    double serial = 0;
    bus.Unplug(index);
    if (ZEL_eReadName(handle, "SERIAL_NUMBER", &serial) != ZELE_RECONNECT_FAILED) {
      state.SkipWithError("the lost device did not fail with 1239");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + (repetition++ * 613) % 1200));
    index = bus.Replug(index);
    if (!TimeFirstCommand(state, handle)) {
      break;
    }
  }
  ZEL_Close(handle);
  NamedMutexGuard::SetLockDirectory("");
}
#endif

// Each repetition times one return, so the median and worst are over returns.
void OneReturnPerRepetition(benchmark::internal::Benchmark* run) {
  run->UseManualTime()
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("max", Max)
      ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_ReconnectTCP)->Apply(OneReturnPerRepetition);
BENCHMARK(BM_ReconnectUDP)->Apply(OneReturnPerRepetition);

#ifdef ZEL_BENCH_USB_SIM
BENCHMARK(BM_ReconnectUSB)->Apply(OneReturnPerRepetition);
#endif

BENCHMARK_MAIN();
