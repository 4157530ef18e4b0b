// Sustained stream ingest from simulated devices over loopback, read through the public functions as
// an application would (ZEL_OpenS, ZEL_eStreamStart, ZEL_eStreamRead in a loop), every value checked
// against the simulator's signal converted with the device's own constants. Three paths:
//   heron   type-16 packets over TCP from a Heron: 8 channels (AIN0, AIN2, ..., AIN14) at 12,500,
//           25,000, 62,500 and 125,000 scans/s (100 k to 1 M samples/s);
//   osprey  type-17 packets over TCP from an Osprey: the same 8 inputs (one interleaved 24-bit block
//           per scan, range 11 V, the factory constants of each input) at the same rates;
//   cr      the command-response stream of a Heron reached over WiFi (the library polls
//           STREAM_DATA_CR on the command connection): 2 channels (AIN0, AIN2) at 1,000 to 200,000
//           scans/s.
// Next to each Heron run, in the same process, the floor: a minimal client that configures the same
// stream with plain register writes, receives the same packets on its own socket with blocking recv
// and converts every word with the same float formula into a preallocated array, nothing else.
//
// The simulated devices run in a child process (this program started again with --sim-child, stopped
// by its pid), so this process's CPU time is the library's (or the floor's) alone. The main thread's
// time spent checking values is measured on its own and taken out.
//
// Counters: samples_per_s (achieved), lost_scans (auto-recovery dummy scans; for the floor, packets
// out of step or sent in auto-recovery), wrong_values (a value off the signal or out of step with
// time), errors (any non-zero return), cpu_pct (CPU of one core, user + system), cpu_ns_per_sample
// (= ms of CPU per million samples), wakeups_per_s (voluntary context switches of the process: a
// thread that polls shows here), backlog_scans (device + host backlog after the last read: a path
// that falls behind shows a growing one), load_1min (the machine's load average at the start); for
// the library also the CPU of each of its threads (thread_N_pct, by creation order: receiving,
// converting, ...) and of the reading thread (read_pct).
// A summary table is printed at the end: every run, the library-to-floor ratio of the Heron, and the
// highest rate each path held (nothing lost, no wrong value, no error, at least 95 % of the nominal
// samples/s and less than half a second of backlog at the end).
//
// Run (as root: the simulator takes the standard ports on loopback addresses):
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_BENCHMARKS=ON
//   cmake --build build --target bench_StreamIngestBench -j2
//   build/bench/bench_StreamIngestBench                                   # 10 s per run
//   ZEL_BENCH_STREAM_SECONDS=2 build/bench/bench_StreamIngestBench        # quick look
//   build/bench/bench_StreamIngestBench --benchmark_filter=/12500/        # one rate, every path
//   build/bench/bench_StreamIngestBench --benchmark_filter=osprey         # one path
//   build/bench/bench_StreamIngestBench --benchmark_filter=Cr             # the command-response ladder
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "StreamBenchSupport.h"
#include "include/ZelmarkDaq.h"
#include "zelsim/SimBytes.h"
#include "zelsim/SimCalibration.h"
#include "zelsim/SimDeviceConfig.h"
#include "zelsim/SimFleet.h"
#include "zelsim/SimRegisterMap.h"
#include "zelsim/StreamSignal.h"

namespace {

using streambench::Clock;
using streambench::ConfigureLibrary;
using streambench::LoadAverage;
using streambench::RemoveTempDir;
using streambench::RunSeconds;
using streambench::Seconds;
using streambench::ThreadCpu;
using streambench::VoltsTable;
using streambench::Wakeups;
using zelsim::SimRegisterMap;

constexpr int kChannels = 8;
constexpr int kCrChannels = 2;
constexpr double kDummy = -9999.0;
constexpr std::size_t kHeaderBytes = 16;
constexpr uint8_t kStreamFunction = 76;
const char kChildFlag[] = "--sim-child";

// ------------------------------------------------------------------ the simulated device's process

// The simulated devices, in the child's order.
enum class Path { kHeron, kOsprey, kCr };
constexpr int kNumDevices = 3;

const char* PathName(Path path) {
  switch (path) {
    case Path::kHeron:
      return "heron";
    case Path::kOsprey:
      return "osprey";
    case Path::kCr:
      return "cr";
  }
  return "?";
}

// Runs the simulated devices (an Ethernet Heron, an Ethernet Osprey, a WiFi Heron) until SIGTERM (or
// until the parent dies), after sending their addresses and stream ports on the socket the parent gave.
int RunSimChild(int fd) {
  if (!streambench::EnterSimChild()) {
    return 1;
  }
  std::string report;
  zelsim::SimFleet fleet;
  try {
    zelsim::SimDeviceConfig configs[kNumDevices];
    configs[static_cast<int>(Path::kOsprey)].model = "osprey";
    configs[static_cast<int>(Path::kCr)].medium = zelsim::SimMedium::kWifi;
    for (const zelsim::SimDeviceConfig& config : configs) {
      zelsim::SimServer& server = fleet.Add(config);
      report += server.Address() + " " + std::to_string(server.StreamPort()) + " ";
    }
  } catch (const std::exception& e) {
    report = std::string("error ") + e.what();
  }
  const int code = streambench::ServeSimChild(fd, report, [](const std::string&) { return std::string(); });
  fleet.StopAll();
  return code;
}

struct SimChild {
  streambench::SimChildProcess process;
  std::string address[kNumDevices];
  int streamPort[kNumDevices] = {-1, -1, -1};
  std::string error;
  bool Running() const { return process.Running() && error.empty(); }
};

SimChild& Sim() {
  static SimChild child;
  return child;
}

// Starts this program again as the simulated devices; waits (bounded) for their addresses.
bool StartSimChild() {
  SimChild& child = Sim();
  if (!child.process.Start("bench_StreamIngestBench", kChildFlag)) {
    child.error = child.process.Error();
    return false;
  }
  std::istringstream words(child.process.FirstLine());
  for (int i = 0; i < kNumDevices; ++i) {
    if (!(words >> child.address[i] >> child.streamPort[i])) {
      child.error = child.process.FirstLine();
      return false;
    }
  }
  return true;
}

void StopSimChild() {
  Sim().process.Stop();
}

// ------------------------------------------------------------------ expected values and figures

// What the library must make of input n's 24-bit code on the Osprey's 11 V range (index 0) with that
// input's factory set, in float as the device's conversion is.
constexpr float kOspreyRange = 11.0f;
using CalSet = zelsim::SimCalibration::CalSet;

const CalSet* OspreySets() {
  static const std::vector<CalSet> sets = [] {
    std::vector<CalSet> s;
    for (int input = 0; input < kChannels; ++input) {
      s.push_back(zelsim::SimCalibration::OspreyFactorySet(static_cast<std::size_t>(input) *
                                                           zelsim::SimCalibration::kOspreyRanges));
    }
    return s;
  }();
  return sets.data();
}

inline double OspreyVolts(const CalSet& s, uint16_t input, uint64_t scan) {
  const float v = static_cast<float>(zelsim::StreamSignal::Code24(input, scan)) / 256.0f;
  return static_cast<double>(v < s.center ? (s.center - v) * s.nSlope : (v - s.center) * s.pSlope);
}

struct Figures {
  double nominalSamplesPerSecond = 0;
  double samplesPerSecond = 0;
  double cpuPct = 0;
  double cpuNsPerSample = 0;
  int64_t lostScans = 0;
  int64_t wrongValues = 0;
  int64_t errors = 0;
  double wakeupsPerSecond = 0;
  double backlogScans = 0;
  double backlogLimit = 0;  // scans: half a second at the rate
  double loadAverage = 0;

  bool Held() const {
    return lostScans == 0 && wrongValues == 0 && errors == 0 &&
           samplesPerSecond >= 0.95 * nominalSamplesPerSecond && backlogScans < backlogLimit;
  }
};

std::map<std::string, Figures>& Results() {
  static std::map<std::string, Figures> results;
  return results;
}

std::map<int, unsigned>& SamplesPerPacketByRate() {
  static std::map<int, unsigned> chosen;
  return chosen;
}

int& Handle(Path path) {
  static int handles[kNumDevices] = {-1, -1, -1};
  return handles[static_cast<int>(path)];
}

// Opens a simulated device once for every benchmark, as an application would; the Osprey's inputs go
// to the 11 V range whatever the device held.
bool OpenDevice(benchmark::State& state, Path path) {
  if (Handle(path) >= 0) {
    return true;
  }
  if (!Sim().Running()) {
    state.SkipWithError(("simulated device not running: " + Sim().error).c_str());
    return false;
  }
  if (!ConfigureLibrary()) {
    state.SkipWithError("library configuration refused");
    return false;
  }
  int handle = -1;
  const int index = static_cast<int>(path);
  const int code = ZEL_OpenS("ANY", path == Path::kCr ? "WIFI" : "TCP", Sim().address[index].c_str(), &handle);
  if (code != 0) {
    state.SkipWithError(("ZEL_OpenS failed: " + std::to_string(code)).c_str());
    return false;
  }
  if (path == Path::kOsprey) {
    for (int input = 0; input < kChannels; ++input) {
      if (ZEL_eWriteAddress(handle, 40000 + 2 * input, ZEL_FLOAT32, kOspreyRange) != 0) {
        state.SkipWithError("the Osprey refused its range");
        ZEL_Close(handle);
        return false;
      }
    }
  }
  Handle(path) = handle;
  return true;
}

void Report(benchmark::State& state, const std::string& key, const Figures& f) {
  Results()[key] = f;
  state.counters["samples_per_s"] = f.samplesPerSecond;
  state.counters["cpu_pct"] = f.cpuPct;
  state.counters["cpu_ns_per_sample"] = f.cpuNsPerSample;
  state.counters["lost_scans"] = static_cast<double>(f.lostScans);
  state.counters["wrong_values"] = static_cast<double>(f.wrongValues);
  state.counters["errors"] = static_cast<double>(f.errors);
  state.counters["wakeups_per_s"] = f.wakeupsPerSecond;
  state.counters["backlog_scans"] = f.backlogScans;
  state.counters["load_1min"] = f.loadAverage;
}

// ------------------------------------------------------------------ through the library

// The wrong values among one scan's (AIN0, AIN2, ... in order) from the path's device.
inline int64_t WrongInScan(Path path, const double* values, int channels, uint64_t scan) {
  int64_t wrong = 0;
  if (path == Path::kOsprey) {
    const CalSet* sets = OspreySets();
    for (int c = 0; c < channels; ++c) {
      const double expected = OspreyVolts(sets[c], static_cast<uint16_t>(c), scan);
      if (std::fabs(values[c] - expected) > 1e-6 * std::fabs(expected) + 1e-9) {
        ++wrong;
      }
    }
    return wrong;
  }
  const std::vector<double>& volts = VoltsTable();
  for (int c = 0; c < channels; ++c) {
    const uint16_t expected = zelsim::StreamSignal::Code(static_cast<uint16_t>(2 * c), scan);
    if (std::fabs(values[c] - volts[expected]) > 1e-5) {
      ++wrong;
    }
  }
  return wrong;
}

void BM_LibraryIngest(benchmark::State& state, Path path) {
  const int rate = static_cast<int>(state.range(0));
  if (!OpenDevice(state, path)) {
    return;
  }
  const int handle = Handle(path);
  const double seconds = RunSeconds();
  const int channels = path == Path::kCr ? kCrChannels : kChannels;
  std::vector<int> scanList;
  for (int i = 0; i < channels; ++i) {
    scanList.push_back(2 * i);
  }
  const int scansPerRead = std::max(1, rate / 10);
  std::vector<double> block(static_cast<std::size_t>(scansPerRead) * channels);
  const int mainTid = static_cast<int>(syscall(SYS_gettid));

  for (auto _ : state) {
    Figures f;
    f.loadAverage = LoadAverage();
    f.nominalSamplesPerSecond = static_cast<double>(rate) * channels;
    f.backlogLimit = rate / 2.0;
    double checkCpu = 0;
    const std::map<int, double> threadsBefore = ThreadCpu();
    const double wakeupsStart = Wakeups();
    const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point wallStart = Clock::now();
    double scanRate = rate;
    int code = ZEL_eStreamStart(handle, scansPerRead, channels, scanList.data(), &scanRate);
    if (code != 0 || scanRate != rate) {
      state.SkipWithError(
          ("ZEL_eStreamStart: " + std::to_string(code) + ", rate " + std::to_string(scanRate)).c_str());
      ZEL_eStreamStop(handle);
      return;
    }
    double samplesPerPacket = 0;
    if (path == Path::kHeron &&
        ZEL_eReadAddress(handle, SimRegisterMap::kStreamSamplesPerPacket, ZEL_UINT32, &samplesPerPacket) == 0) {
      SamplesPerPacketByRate()[rate] = static_cast<unsigned>(samplesPerPacket);
    }
    uint64_t scan = 0;
    int64_t samples = 0;
    const Clock::time_point end =
        wallStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
      int deviceBacklog = 0;
      int hostBacklog = 0;
      code = ZEL_eStreamRead(handle, block.data(), &deviceBacklog, &hostBacklog);
      if (code != 0) {
        ++f.errors;
        state.counters["first_error"] = code;
        break;
      }
      f.backlogScans = deviceBacklog + hostBacklog;
      const double checkStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (int s = 0; s < scansPerRead; ++s, ++scan) {
        const double* values = block.data() + static_cast<std::size_t>(s) * channels;
        if (values[0] == kDummy) {
          ++f.lostScans;
          continue;
        }
        f.wrongValues += WrongInScan(path, values, channels, scan);
      }
      samples += static_cast<int64_t>(block.size());
      checkCpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - checkStart;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const std::map<int, double> threadsAfter = ThreadCpu();
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - checkCpu;
    f.wakeupsPerSecond = (Wakeups() - wakeupsStart) / wall;
    code = ZEL_eStreamStop(handle);
    if (code != 0) {
      ++f.errors;
      state.counters["stop_error"] = code;
    }
    f.samplesPerSecond = static_cast<double>(samples) / wall;
    f.cpuPct = 100.0 * cpu / wall;
    f.cpuNsPerSample = samples > 0 ? 1e9 * cpu / static_cast<double>(samples) : 0;
    state.SetIterationTime(wall);
    state.SetItemsProcessed(samples);
    Report(state, std::string(PathName(path)) + "/" + std::to_string(rate), f);
    // Where the time goes: the reading thread (less its checking) and every thread the stream
    // started, in creation order (thread ids grow), alive at the end of the run.
    int n = 0;
    for (const auto& [tid, after] : threadsAfter) {
      const auto before = threadsBefore.find(tid);
      const double used = after - (before != threadsBefore.end() ? before->second : 0.0);
      if (tid == mainTid) {
        state.counters["read_pct"] = 100.0 * (used - checkCpu) / wall;
      } else if (used > 0.0005 * wall) {
        state.counters["thread_" + std::to_string(n++) + "_pct"] = 100.0 * used / wall;
      }
    }
  }
}

// ------------------------------------------------------------------ the floor

int ConnectStream() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(Sim().streamPort[static_cast<int>(Path::kHeron)]));
  inet_pton(AF_INET, Sim().address[static_cast<int>(Path::kHeron)].c_str(), &sa.sin_addr);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool ConfigureDeviceStream(int handle, int rate, unsigned samplesPerPacket) {
  // Not streaming yet, so the device may refuse the disable: only the writes after it count.
  ZEL_eWriteAddress(handle, SimRegisterMap::kStreamEnable, ZEL_UINT32, 0);
  bool ok = ZEL_eWriteAddress(handle, SimRegisterMap::kStreamNumAddresses, ZEL_UINT32, kChannels) == 0;
  for (int i = 0; i < kChannels; ++i) {
    ok = ok && ZEL_eWriteAddress(handle, SimRegisterMap::kStreamScanList0 + 2 * i, ZEL_UINT32, 2 * i) == 0;
  }
  return ok && ZEL_eWriteAddress(handle, SimRegisterMap::kStreamDataType, ZEL_UINT32, 0) == 0 &&
         ZEL_eWriteAddress(handle, SimRegisterMap::kStreamScanRate, ZEL_FLOAT32, rate) == 0 &&
         ZEL_eWriteAddress(handle, SimRegisterMap::kStreamSamplesPerPacket, ZEL_UINT32, samplesPerPacket) == 0 &&
         ZEL_eWriteAddress(handle, SimRegisterMap::kStreamTarget, ZEL_UINT32, 1) == 0 &&
         ZEL_eWriteAddress(handle, SimRegisterMap::kStreamEnable, ZEL_UINT32, 1) == 0;
}

void BM_FloorIngest(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  if (!OpenDevice(state, Path::kHeron)) {
    return;
  }
  const int handle = Handle(Path::kHeron);
  const double seconds = RunSeconds();
  const auto chosen = SamplesPerPacketByRate().find(rate);
  const unsigned samplesPerPacket = chosen != SamplesPerPacketByRate().end() ? chosen->second : 512;
  const std::size_t packetBytes = kHeaderBytes + 2 * samplesPerPacket;
  const std::size_t blockSamples = static_cast<std::size_t>(std::max(1, rate / 10)) * kChannels;
  const float* set = zelsim::SimCalibration::kHeronFactory;
  const float pSlope = set[0];
  const float nSlope = set[1];
  const float center = set[2];

  for (auto _ : state) {
    Figures f;
    f.loadAverage = LoadAverage();
    f.nominalSamplesPerSecond = static_cast<double>(rate) * kChannels;
    f.backlogLimit = rate / 2.0;  // the floor keeps no backlog
    std::vector<uint8_t> buffer(packetBytes * 64);
    std::vector<double> out(blockSamples + samplesPerPacket);
    const double wakeupsStart = Wakeups();
    const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point wallStart = Clock::now();
    const int fd = ConnectStream();
    if (fd < 0 || !ConfigureDeviceStream(handle, rate, samplesPerPacket)) {
      state.SkipWithError("floor: stream connection or configuration failed");
      if (fd >= 0) {
        close(fd);
      }
      return;
    }
    const Clock::time_point end =
        wallStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::size_t held = 0;
    std::size_t outAt = 0;
    uint16_t expectedTid = 0;
    int64_t samples = 0;
    while (Clock::now() < end) {
      const ssize_t got = recv(fd, buffer.data() + held, buffer.size() - held, 0);
      if (got <= 0) {
        ++f.errors;
        break;
      }
      held += static_cast<std::size_t>(got);
      std::size_t at = 0;
      for (; held - at >= packetBytes; at += packetBytes) {
        const uint8_t* p = buffer.data() + at;
        if (zelsim::SimBytes::Get16(p) != expectedTid || p[7] != kStreamFunction ||
            zelsim::SimBytes::Get16(p + 12) != 0) {
          ++f.lostScans;  // out of step or in auto-recovery: the floor keeps no finer count
        }
        expectedTid = static_cast<uint16_t>(zelsim::SimBytes::Get16(p) + 1);
        const uint8_t* words = p + kHeaderBytes;
        for (unsigned i = 0; i < samplesPerPacket; ++i) {
          const float value = static_cast<float>((words[2 * i] << 8) | words[2 * i + 1]);
          out[outAt++] =
              static_cast<double>(value < center ? (center - value) * nSlope : (value - center) * pSlope);
        }
        if (outAt >= blockSamples) {
          outAt = 0;
        }
        samples += samplesPerPacket;
      }
      if (at > 0) {
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
      }
    }
    benchmark::DoNotOptimize(out.data());
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    f.wakeupsPerSecond = (Wakeups() - wakeupsStart) / wall;
    ZEL_eWriteAddress(handle, SimRegisterMap::kStreamEnable, ZEL_UINT32, 0);
    close(fd);
    f.samplesPerSecond = static_cast<double>(samples) / wall;
    f.cpuPct = 100.0 * cpu / wall;
    f.cpuNsPerSample = samples > 0 ? 1e9 * cpu / static_cast<double>(samples) : 0;
    state.SetIterationTime(wall);
    state.SetItemsProcessed(samples);
    Report(state, "floor/" + std::to_string(rate), f);
  }
}

constexpr int kRates[] = {12500, 25000, 62500, 125000};
constexpr int kCrRates[] = {1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000};

benchmark::internal::Benchmark* OneRun(benchmark::internal::Benchmark* b, int rate) {
  return b->Arg(rate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

void RegisterAll() {
  for (int rate : kRates) {
    OneRun(benchmark::RegisterBenchmark("BM_LibraryIngest/heron", BM_LibraryIngest, Path::kHeron), rate);
    OneRun(benchmark::RegisterBenchmark("BM_FloorIngest", BM_FloorIngest), rate);
    OneRun(benchmark::RegisterBenchmark("BM_LibraryIngest/osprey", BM_LibraryIngest, Path::kOsprey), rate);
  }
  for (int rate : kCrRates) {
    OneRun(benchmark::RegisterBenchmark("BM_CrIngest/wifi_heron", BM_LibraryIngest, Path::kCr), rate);
  }
}

void PrintRow(const char* path, int rate, int channels, const Figures& f, double ratio) {
  printf("%-7s %8d %9d | %10.0f %6lld %6lld %6lld | %6.2f %8.1f %7.0f %8.0f | %4s", path, rate, rate * channels,
         f.samplesPerSecond, static_cast<long long>(f.lostScans), static_cast<long long>(f.wrongValues),
         static_cast<long long>(f.errors), f.cpuPct, f.cpuNsPerSample, f.wakeupsPerSecond, f.backlogScans,
         f.Held() ? "yes" : "NO");
  if (ratio > 0) {
    printf("  %5.2f", ratio);
  }
  printf("\n");
}

void PrintSummary() {
  if (Results().empty()) {
    return;
  }
  struct Ladder {
    const char* path;
    const int* rates;
    std::size_t count;
    int channels;
  };
  const Ladder ladders[] = {{"heron", kRates, std::size(kRates), kChannels},
                            {"floor", kRates, std::size(kRates), kChannels},
                            {"osprey", kRates, std::size(kRates), kChannels},
                            {"cr", kCrRates, std::size(kCrRates), kCrChannels}};
  printf("\n%-7s %8s %9s | %10s %6s %6s %6s | %6s %8s %7s %8s | %4s  %5s\n", "path", "scans/s", "samples/s",
         "got/s", "lost", "wrong", "errors", "cpu %", "ns/smpl", "wake/s", "backlog", "held", "ratio");
  std::string held;
  for (const Ladder& ladder : ladders) {
    int highest = 0;
    bool any = false;
    for (std::size_t i = 0; i < ladder.count; ++i) {
      const int rate = ladder.rates[i];
      const auto found = Results().find(std::string(ladder.path) + "/" + std::to_string(rate));
      if (found == Results().end()) {
        continue;
      }
      any = true;
      double ratio = 0;
      if (std::string(ladder.path) == "floor") {
        const auto lib = Results().find("heron/" + std::to_string(rate));
        if (lib != Results().end() && found->second.cpuNsPerSample > 0) {
          ratio = lib->second.cpuNsPerSample / found->second.cpuNsPerSample;
        }
      }
      PrintRow(ladder.path, rate, ladder.channels, found->second, ratio);
      if (found->second.Held()) {
        highest = std::max(highest, rate);
      }
    }
    if (any) {
      held += std::string("  ") + ladder.path + ": " + (highest > 0 ? std::to_string(highest) : "none") +
              " scans/s x " + std::to_string(ladder.channels) + " channels\n";
    }
  }
  printf(
      "(%.0f s per run; cpu %% is of one core, user + system; ns/smpl = ms of CPU per million samples; backlog =\n"
      " device + host scans after the last read; ratio = Heron library / floor CPU per sample)\n"
      "Highest rate held (nothing lost, no wrong value, no error, >= 95 %% of the samples, backlog < 0.5 s):\n%s",
      RunSeconds(), held.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], kChildFlag) == 0) {
    return RunSimChild(atoi(argv[2]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  StartSimChild();
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  for (int i = 0; i < kNumDevices; ++i) {
    if (Handle(static_cast<Path>(i)) >= 0) {
      ZEL_Close(Handle(static_cast<Path>(i)));
    }
  }
  StopSimChild();
  RemoveTempDir();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
