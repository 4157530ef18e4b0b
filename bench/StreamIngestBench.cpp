// Sustained stream ingest over TCP loopback from a simulated Heron: 8 channels (AIN0, AIN2, ...,
// AIN14) at 12,500, 25,000, 62,500 and 125,000 scans/s (100 k to 1 M samples/s), read through the
// public functions as an application would (ZEL_OpenS, ZEL_eStreamStart, ZEL_eStreamRead in a loop),
// every value checked against the simulator's signal converted with the device's own constants.
// Next to each run, in the same process, the floor: a minimal client that configures the same stream
// with plain register writes, receives the same packets on its own socket with blocking recv and
// converts every word with the same float formula into a preallocated array, nothing else.
//
// The simulated device runs in a child process (this program started again with --sim-child, stopped
// by its pid), so this process's CPU time is the library's (or the floor's) alone. The main thread's
// time spent checking values is measured on its own and taken out.
//
// Counters: samples_per_s (achieved), lost_scans (auto-recovery dummy scans; for the floor, packets
// out of step or sent in auto-recovery), wrong_values (a value off the signal or out of step with
// time), errors (any non-zero return), cpu_pct (CPU of one core, user + system), cpu_ns_per_sample,
// wakeups_per_s (voluntary context switches of the process: a thread that polls shows here); for the
// library also the CPU of each of its threads (thread_N_pct, by creation order: receiving,
// converting, ...) and of the reading thread (read_pct).
// A summary table with the library-to-floor ratio is printed at the end.
//
// Run (as root: the simulator takes the standard ports on a loopback address):
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_BENCHMARKS=ON
//   cmake --build build --target bench_StreamIngestBench -j2
//   build/bench/bench_StreamIngestBench                                   # 10 s per run
//   ZEL_BENCH_STREAM_SECONDS=2 build/bench/bench_StreamIngestBench        # quick look
//   build/bench/bench_StreamIngestBench --benchmark_filter=/12500/        # one rate
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "zelsim/SimBytes.h"
#include "zelsim/SimCalibration.h"
#include "zelsim/SimDeviceConfig.h"
#include "zelsim/SimFleet.h"
#include "zelsim/SimRegisterMap.h"
#include "zelsim/StreamSignal.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelsim::SimRegisterMap;

constexpr int kChannels = 8;
constexpr double kDummy = -9999.0;
constexpr std::size_t kHeaderBytes = 16;
constexpr uint8_t kStreamFunction = 76;
const char kChildFlag[] = "--sim-child";

// ------------------------------------------------------------------ the simulated device's process

// Runs the simulated Heron until SIGTERM (or until the parent dies), after writing its address to
// the descriptor the parent gave.
int RunSimChild(int reportFd) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);  // before the simulator's threads inherit the mask
  if (getppid() == 1) {
    return 1;
  }
  std::string report;
  zelsim::SimFleet fleet;
  try {
    zelsim::SimServer& server = fleet.Add(zelsim::SimDeviceConfig());
    report = server.Address() + " " + std::to_string(server.StreamPort()) + "\n";
  } catch (const std::exception& e) {
    report = std::string("error ") + e.what() + "\n";
  }
  if (write(reportFd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
    return 1;
  }
  close(reportFd);
  int signal = 0;
  sigwait(&term, &signal);
  fleet.StopAll();
  return 0;
}

struct SimChild {
  pid_t pid = -1;
  std::string address;
  int streamPort = -1;
  std::string error;
};

SimChild& Sim() {
  static SimChild child;
  return child;
}

// Starts this program again as the simulated device; waits (bounded) for its address.
bool StartSimChild() {
  SimChild& child = Sim();
  int fds[2];
  if (pipe(fds) != 0) {
    child.error = "pipe failed";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    child.error = "fork failed";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execl("/proc/self/exe", "bench_StreamIngestBench", kChildFlag, fd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  child.pid = pid;
  std::string line;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd entry{fds[0], POLLIN, 0};
    if (poll(&entry, 1, 200) <= 0) {
      continue;
    }
    char buffer[256];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  char address[64] = {0};
  int port = -1;
  if (sscanf(line.c_str(), "%63s %d", address, &port) != 2 || std::string(address) == "error") {
    child.error = line.empty() ? "the simulator did not start" : line;
    return false;
  }
  child.address = address;
  child.streamPort = port;
  return true;
}

void StopSimChild() {
  SimChild& child = Sim();
  if (child.pid <= 0) {
    return;
  }
  kill(child.pid, SIGTERM);
  int status = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (waitpid(child.pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  child.pid = -1;
}

// ------------------------------------------------------------------ measuring

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Times this process's threads went to sleep and were woken again (voluntary context switches).
double Wakeups() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

double RunSeconds() {
  const char* text = getenv("ZEL_BENCH_STREAM_SECONDS");
  const double seconds = text != nullptr ? atof(text) : 10.0;
  return seconds > 0 ? seconds : 10.0;
}

// CPU seconds of every thread of this process by thread id (schedstat's nanoseconds where the kernel
// keeps them, else user + system clock ticks).
std::map<int, double> ThreadCpu() {
  std::map<int, double> cpu;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return cpu;
  }
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* entry = readdir(dir)) {
    const int tid = atoi(entry->d_name);
    if (tid <= 0) {
      continue;
    }
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    if (FILE* f = fopen((base + "/schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      const bool ok = fscanf(f, "%llu", &ns) == 1;
      fclose(f);
      if (ok) {
        cpu[tid] = static_cast<double>(ns) * 1e-9;
        continue;
      }
    }
    if (FILE* f = fopen((base + "/stat").c_str(), "r")) {
      char text[1024] = {0};
      const std::size_t got = fread(text, 1, sizeof text - 1, f);
      fclose(f);
      text[got] = 0;
      // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
      const char* rest = strrchr(text, ')');
      unsigned long long utime = 0;
      unsigned long long stime = 0;
      if (rest != nullptr &&
          sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2) {
        cpu[tid] = static_cast<double>(utime + stime) / tick;
      }
    }
  }
  closedir(dir);
  return cpu;
}

// What the library must make of a raw code on a +-10 V Heron input with the device's HS 10 V
// constants (PSlope, NSlope, Center), computed in float as the device's conversion is.
inline double HeronVolts(uint16_t code) {
  const float* set = zelsim::SimCalibration::kHeronFactory;
  const float value = static_cast<float>(code);
  const float volts = value < set[2] ? (set[2] - value) * set[1] : (value - set[2]) * set[0];
  return static_cast<double>(volts);
}

// Expected volts for every code, so checking a value is one look-up.
const std::vector<double>& VoltsTable() {
  static const std::vector<double> table = [] {
    std::vector<double> t(65536);
    for (unsigned code = 0; code < 65536; ++code) {
      t[code] = HeronVolts(static_cast<uint16_t>(code));
    }
    return t;
  }();
  return table;
}

struct Figures {
  double samplesPerSecond = 0;
  double cpuPct = 0;
  double cpuNsPerSample = 0;
  int64_t lostScans = 0;
  int64_t wrongValues = 0;
  int64_t errors = 0;
  double wakeupsPerSecond = 0;
};

std::map<std::string, Figures>& Results() {
  static std::map<std::string, Figures> results;
  return results;
}

std::map<int, unsigned>& SamplesPerPacketByRate() {
  static std::map<int, unsigned> chosen;
  return chosen;
}

int& Handle() {
  static int handle = -1;
  return handle;
}

std::string TempDir() {
  static const std::string dir = [] {
    char name[] = "/tmp/zel_ingest_bench_XXXXXX";
    return std::string(mkdtemp(name) != nullptr ? name : "/tmp");
  }();
  return dir;
}

// Opens the simulated device once for every benchmark, as an application would.
bool OpenDevice(benchmark::State& state) {
  if (Handle() >= 0) {
    return true;
  }
  if (Sim().pid <= 0) {
    state.SkipWithError(("simulated device not running: " + Sim().error).c_str());
    return false;
  }
  const std::string constants = std::string(ZEL_SOURCE_DIR) + "/data/zel_constants.json";
  if (ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (TempDir() + "/zel.log").c_str()) != 0 ||
      ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, (TempDir() + "/auto_ips.json").c_str()) != 0 ||
      ZEL_LoadConstantsFromFile(constants.c_str()) != 0 ||
      ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0) != 0) {
    state.SkipWithError("library configuration refused");
    return false;
  }
  int handle = -1;
  const int code = ZEL_OpenS("ANY", "TCP", Sim().address.c_str(), &handle);
  if (code != 0) {
    state.SkipWithError(("ZEL_OpenS failed: " + std::to_string(code)).c_str());
    return false;
  }
  Handle() = handle;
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
}

// ------------------------------------------------------------------ through the library

void BM_LibraryIngest(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  if (!OpenDevice(state)) {
    return;
  }
  const int handle = Handle();
  const double seconds = RunSeconds();
  const std::vector<double>& volts = VoltsTable();
  std::vector<int> scanList;
  for (int i = 0; i < kChannels; ++i) {
    scanList.push_back(2 * i);
  }
  const int scansPerRead = std::max(1, rate / 10);
  std::vector<double> block(static_cast<std::size_t>(scansPerRead) * kChannels);
  const int mainTid = static_cast<int>(syscall(SYS_gettid));

  for (auto _ : state) {
    Figures f;
    double checkCpu = 0;
    const std::map<int, double> threadsBefore = ThreadCpu();
    const double wakeupsStart = Wakeups();
    const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point wallStart = Clock::now();
    double scanRate = rate;
    int code = ZEL_eStreamStart(handle, scansPerRead, kChannels, scanList.data(), &scanRate);
    if (code != 0 || scanRate != rate) {
      state.SkipWithError(
          ("ZEL_eStreamStart: " + std::to_string(code) + ", rate " + std::to_string(scanRate)).c_str());
      ZEL_eStreamStop(handle);
      return;
    }
    double samplesPerPacket = 0;
    if (ZEL_eReadAddress(handle, SimRegisterMap::kStreamSamplesPerPacket, ZEL_UINT32, &samplesPerPacket) == 0) {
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
        break;
      }
      const double checkStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (int s = 0; s < scansPerRead; ++s, ++scan) {
        const double* values = block.data() + static_cast<std::size_t>(s) * kChannels;
        if (values[0] == kDummy) {
          ++f.lostScans;
          continue;
        }
        for (int c = 0; c < kChannels; ++c) {
          const uint16_t expected = zelsim::StreamSignal::Code(static_cast<uint16_t>(2 * c), scan);
          if (std::fabs(values[c] - volts[expected]) > 1e-5) {
            ++f.wrongValues;
          }
        }
      }
      samples += static_cast<int64_t>(block.size());
      checkCpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - checkStart;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const std::map<int, double> threadsAfter = ThreadCpu();
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - checkCpu;
    f.wakeupsPerSecond = (Wakeups() - wakeupsStart) / wall;
    if (ZEL_eStreamStop(handle) != 0) {
      ++f.errors;
    }
    f.samplesPerSecond = static_cast<double>(samples) / wall;
    f.cpuPct = 100.0 * cpu / wall;
    f.cpuNsPerSample = samples > 0 ? 1e9 * cpu / static_cast<double>(samples) : 0;
    state.SetIterationTime(wall);
    state.SetItemsProcessed(samples);
    Report(state, "library/" + std::to_string(rate), f);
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
  sa.sin_port = htons(static_cast<uint16_t>(Sim().streamPort));
  inet_pton(AF_INET, Sim().address.c_str(), &sa.sin_addr);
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
  if (!OpenDevice(state)) {
    return;
  }
  const int handle = Handle();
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

void RegisterAll() {
  for (int rate : kRates) {
    benchmark::RegisterBenchmark("BM_LibraryIngest", BM_LibraryIngest)
        ->Arg(rate)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_FloorIngest", BM_FloorIngest)
        ->Arg(rate)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
}

void PrintSummary() {
  if (Results().empty()) {
    return;
  }
  printf("\n%-8s %9s | %10s %5s %5s %6s %8s %7s | %10s %6s %8s %7s | %6s\n", "scans/s", "samples/s", "lib got/s",
         "lost", "wrong", "cpu %", "ns/smpl", "wake/s", "floor/s", "cpu %", "ns/smpl", "wake/s", "ratio");
  for (int rate : kRates) {
    const auto lib = Results().find("library/" + std::to_string(rate));
    const auto floor = Results().find("floor/" + std::to_string(rate));
    if (lib == Results().end() && floor == Results().end()) {
      continue;
    }
    const Figures l = lib != Results().end() ? lib->second : Figures();
    const Figures fl = floor != Results().end() ? floor->second : Figures();
    printf("%-8d %9d | %10.0f %5lld %5lld %6.2f %8.1f %7.0f | %10.0f %6.2f %8.1f %7.0f | %6.2f\n", rate,
           rate * kChannels, l.samplesPerSecond, static_cast<long long>(l.lostScans),
           static_cast<long long>(l.wrongValues + l.errors), l.cpuPct, l.cpuNsPerSample, l.wakeupsPerSecond,
           fl.samplesPerSecond, fl.cpuPct, fl.cpuNsPerSample, fl.wakeupsPerSecond,
           fl.cpuNsPerSample > 0 ? l.cpuNsPerSample / fl.cpuNsPerSample : 0.0);
  }
  printf("(%.0f s per run; cpu %% is of one core, user + system; ratio = library / floor CPU per sample)\n",
         RunSeconds());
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
  if (Handle() >= 0) {
    ZEL_Close(Handle());
  }
  StopSimChild();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
