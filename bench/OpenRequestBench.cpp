// P4: listing 50 simulated devices through the specific-IPs list with TCP
// initialisation, next to the configured listen time of a broadcast search.
// P6: opening one simulated device by IP on loopback (open and close, per
// iteration), with and without the remembered-addresses file, and the same
// with 50 devices remembered, both ways measured in one run. Broadcasting
// stays off. ZEL_ListAllExtended: the same listing reading a query of eight
// register runs from every device.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "zelsim/SimFleet.h"

namespace {

constexpr int kListedDevices = 50;

std::string& TempDir() {
  static std::string dir = [] {
    char name[] = "/tmp/zel_open_bench_XXXXXX";
    return std::string(mkdtemp(name) != nullptr ? name : "/tmp");
  }();
  return dir;
}

bool Configure(benchmark::State& state, const std::vector<std::string>& specificIPs) {
  std::string path = TempDir() + "/specific_ips.txt";
  std::ofstream file(path);
  for (const std::string& ip : specificIPs) {
    file << ip << "\n";
  }
  file.close();
  std::string constants = std::string(ZEL_SOURCE_DIR) + "/data/zel_constants.json";
  if (ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (TempDir() + "/zel.log").c_str()) != 0 ||
      ZEL_LoadConstantsFromFile(constants.c_str()) != 0 ||
      ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0) != 0 ||
      ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0) != 0 ||
      ZEL_WriteLibraryConfigS(ZEL_LISTALL_UDP_ETHERNET, 0) != 0 ||
      ZEL_WriteLibraryConfigS(ZEL_LISTALL_UDP_WIFI, 0) != 0 ||
      ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, (TempDir() + "/auto_ips.json").c_str()) != 0 ||
      ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, path.c_str()) != 0) {
    state.SkipWithError("configuration refused");
    return false;
  }
  return true;
}

// Starts the listed devices and points the specific-IPs list at them; false
// (the benchmark skipped) when that fails.
bool StartListedDevices(benchmark::State& state, zelsim::SimFleet* fleet) {
  std::vector<std::string> addresses;
  try {
    for (int i = 0; i < kListedDevices; ++i) {
      zelsim::SimDeviceConfig config;
      config.serial = 470020000 + static_cast<uint32_t>(i);
      addresses.push_back(fleet->Add(config).Address());
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
  return Configure(state, addresses);
}

uint64_t CommandsReceived(zelsim::SimFleet& fleet) {
  uint64_t total = 0;
  for (size_t i = 0; i < fleet.Size(); ++i) {
    total += fleet[i].Device().CommandCount();
  }
  return total;
}

void BM_ListAllSpecificIPs(benchmark::State& state) {
  zelsim::SimFleet fleet;
  if (!StartListedDevices(state, &fleet)) {
    return;
  }
  double listenMs = 0;
  ZEL_ReadLibraryConfigS(ZEL_LISTALL_TIMEOUT_MS_ETHERNET, &listenMs);
  int numFound = 0;
  for (auto _ : state) {
    if (ZEL_ListAll(ZEL_dtANY, ZEL_ctANY, &numFound, nullptr, nullptr, nullptr, nullptr) != 0) {
      state.SkipWithError("ZEL_ListAll failed");
      return;
    }
  }
  state.counters["found"] = numFound;
  state.counters["listen_time_ms"] = listenMs;
}
BENCHMARK(BM_ListAllSpecificIPs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same listing reading eight runs of registers from every device: the
// commands per device it costs beyond the plain listing.
void BM_ListAllExtendedSpecificIPs(benchmark::State& state) {
  zelsim::SimFleet fleet;
  if (!StartListedDevices(state, &fleet)) {
    return;
  }
  const int addresses[] = {60028, 65000, 60028, 65000, 60028, 65000, 60028, 65000};
  const int numRegs[] = {2, 1, 2, 1, 2, 1, 2, 1};
  constexpr int kNumAddresses = 8;
  std::vector<unsigned char> bytes(static_cast<size_t>(kListedDevices) * 24);
  int numFound = 0;
  uint64_t plainCommands = 0;
  uint64_t extendedCommands = 0;
  for (auto _ : state) {
    uint64_t before = CommandsReceived(fleet);
    state.PauseTiming();
    ZEL_ListAll(ZEL_dtANY, ZEL_ctANY, &numFound, nullptr, nullptr, nullptr, nullptr);
    uint64_t between = CommandsReceived(fleet);
    state.ResumeTiming();
    if (ZEL_ListAllExtended(ZEL_dtANY, ZEL_ctANY, kNumAddresses, addresses, numRegs, kListedDevices, &numFound,
                            nullptr, nullptr, nullptr, nullptr, bytes.data()) != 0) {
      state.SkipWithError("ZEL_ListAllExtended failed");
      return;
    }
    plainCommands += between - before;
    extendedCommands += CommandsReceived(fleet) - between;
  }
  state.counters["found"] = numFound;
  state.counters["query_commands_per_device"] = static_cast<double>(extendedCommands - plainCommands) /
                                                (static_cast<double>(state.iterations()) * kListedDevices);
}
BENCHMARK(BM_ListAllExtendedSpecificIPs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One simulated Heron and the library configured with no address lists;
// false (the benchmark skipped) when either fails.
bool StartOneDevice(benchmark::State& state, zelsim::SimFleet* fleet, std::string* address) {
  try {
    *address = fleet->Add(zelsim::SimDeviceConfig()).Address();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
  return Configure(state, {});
}

void BM_OpenByIP(benchmark::State& state) {
  zelsim::SimFleet fleet;
  std::string address;
  if (!StartOneDevice(state, &fleet, &address)) {
    return;
  }
  // Argument: remembered addresses on (1, the default; every network request
  // ends in a save, which reads the file only when it changed on disk and
  // writes it only when what it holds changes) or off (0).
  ZEL_WriteLibraryConfigS(ZEL_AUTO_IPS, static_cast<double>(state.range(0)));
  for (auto _ : state) {
    int handle = 0;
    if (ZEL_OpenS("ANY", "ANY", address.c_str(), &handle) != 0) {
      state.SkipWithError("ZEL_OpenS failed");
      return;
    }
    state.PauseTiming();
    ZEL_Close(handle);
    state.ResumeTiming();
  }
  ZEL_WriteLibraryConfigS(ZEL_AUTO_IPS, 1);
}
BENCHMARK(BM_OpenByIP)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// P6 with 50 devices remembered: each iteration opens (and closes) the
// device by IP once with remembered addresses on and once with them off,
// alternating so both see the same machine; the counters give the median of
// each and their ratio. The remembered entries are never contacted (an open
// by IP does not consult them); only the file's upkeep is measured.
constexpr int kRememberedDevices = 50;

std::string RememberedFile(const std::string& device) {
  std::string text = "{\n\t\"autoIPs\" : \n\t[\n";
  for (int i = 0; i < kRememberedDevices; ++i) {
    bool last = i + 1 == kRememberedDevices;
    // The device itself is remembered too, as a save leaves it.
    std::string ip = last ? device : "127.0.9." + std::to_string(i + 1);
    text += "\t\t{\n\t\t\t\"deviceType\" : 7,\n\t\t\t\"errorDaysSinceSuccess\" : [],\n\t\t\t\"ip\" : \"" + ip +
            "\",\n\t\t\t\"port\" : 502\n\t\t}" + (last ? "\n" : ",\n");
  }
  return text + "\t]\n}\n";
}

double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_OpenByIPWith50Remembered(benchmark::State& state) {
  zelsim::SimFleet fleet;
  std::string address;
  if (!StartOneDevice(state, &fleet, &address)) {
    return;
  }
  const std::string file = TempDir() + "/auto_ips_remembered.json";
  std::ofstream(file, std::ios::trunc) << RememberedFile(address);
  ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, file.c_str());
  auto openOnce = [&](bool remembered, double* microseconds) {
    ZEL_WriteLibraryConfigS(ZEL_AUTO_IPS, remembered ? 1 : 0);
    int handle = 0;
    auto started = std::chrono::steady_clock::now();
    int code = ZEL_OpenS("ANY", "ANY", address.c_str(), &handle);
    *microseconds = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    ZEL_Close(handle);
    return code == 0;
  };
  // Warm up both ways: the first open starts what every later one reuses.
  double ignored = 0;
  if (!openOnce(true, &ignored) || !openOnce(false, &ignored)) {
    state.SkipWithError("ZEL_OpenS failed");
    return;
  }
  std::vector<double> on;
  std::vector<double> off;
  for (auto _ : state) {
    double onUs = 0;
    double offUs = 0;
    bool onFirst = state.iterations() % 2 == 0;
    bool ok = onFirst ? openOnce(true, &onUs) && openOnce(false, &offUs)
                      : openOnce(false, &offUs) && openOnce(true, &onUs);
    if (!ok) {
      state.SkipWithError("ZEL_OpenS failed");
      break;
    }
    on.push_back(onUs);
    off.push_back(offUs);
  }
  ZEL_WriteLibraryConfigS(ZEL_AUTO_IPS, 1);
  const double onMedian = Median(on);
  const double offMedian = Median(off);
  state.counters["remembered_on_median_us"] = onMedian;
  state.counters["remembered_off_median_us"] = offMedian;
  state.counters["on_over_off"] = offMedian > 0 ? onMedian / offMedian : 0;
}
BENCHMARK(BM_OpenByIPWith50Remembered)->Iterations(40)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
