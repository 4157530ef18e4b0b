// Sustained stream-out to a simulated Heron over TCP loopback, through the public functions as an
// application would: stream-out 0 plays on DAC0 while AIN0 streams in at the same rate (scan list
// {AIN0, 4800}), at 1,000 to 100,000 scans/s (the library's highest stream-out rate). Two modes:
//   aperiodic  ZEL_InitializeAperiodicStreamOut, a quarter of a second of values queued before the start,
//              then after every ZEL_eStreamRead (a tenth of a second of scans, or one stream packet where
//              that is longer) the application thread tops the queue up with ZEL_WriteAperiodicStreamOut
//              to a quarter of a second plus one read ahead of where the device is by the clock;
//   periodic   ZEL_PeriodicStreamOut with a 1,000-value waveform, then only reading: the baseline, with no
//              sending work after the set-up.
// The sequence written is a fixed function of the value's index, so the simulated device (in a child
// process, this program started again with --sim-child, stopped by its pid) checks every value it
// recorded against it when asked over its socket after the stream stops, and answers with its under-run
// count, the values played and the first value out of order.
//
// Counters: played_per_s (values the device played per second of stream), underruns (scans that found
// the device's buffer empty up to the call to ZEL_eStreamStop: must be 0; the device is asked at the end
// of the run, before the stop), underruns_at_stop (those while ZEL_eStreamStop ran, after the run), played /
// written (values; the difference is what was still queued at the stop), out_of_order (played values that differ
// from the sequence at their place), samples_per_s (from the first read to the last), lost_scans / wrong_values
// and backlog_scans (device + host, after the last read) of the stream in, errors (any non-zero return), cpu_pct
// (CPU of one core of this process, user + system, less the application thread's own work: making
// the values and checking the stream-in), thread_N_pct (each library thread alive at the end, by
// creation order), call_pct (the application thread inside the library's calls), load_1min (the
// machine's load average at the start).
// A summary table is printed at the end with the highest rate sustained for each mode: no under-run,
// every value played in order, nothing lost, no wrong value, no error, at least 95 % of the nominal rate
// played, and less than half a second (plus the one packet reads take in bursts) of stream-in backlog
// at the end.
//
// Run (as root: the simulator takes the standard ports on a loopback address):
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_BENCHMARKS=ON
//   cmake --build build --target bench_StreamOutBench -j2
//   build/bench/bench_StreamOutBench                                   # 10 s per run
//   ZEL_BENCH_STREAM_SECONDS=2 build/bench/bench_StreamOutBench        # quick look
//   build/bench/bench_StreamOutBench --benchmark_filter=aperiodic      # one mode
//   build/bench/bench_StreamOutBench --benchmark_filter=/100000        # one rate, both modes
// Where an under-run came from (the device's fill each millisecond around the first one of each run):
//   ZEL_BENCH_STREAM_OUT_TRACE=/tmp/trace.txt build/bench/bench_StreamOutBench
//       --benchmark_filter=aperiodic/50000 --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StreamBenchSupport.h"
#include "include/ZelmarkDaq.h"
#include "zelsim/SimDevice.h"
#include "zelsim/SimDeviceConfig.h"
#include "zelsim/SimFleet.h"
#include "zelsim/SimRegisterMap.h"
#include "zelsim/StreamSignal.h"

namespace {

using streambench::Clock;
using streambench::Seconds;

constexpr int kDac0 = 1000;
constexpr int kStreamOut0 = 4800;
constexpr int kWaveformValues = 1000;
constexpr double kLeadSeconds = 0.25;
constexpr double kDummy = -9999.0;
// The Heron's largest stream packet, which the library asks for from 1,000 scans/s up: the first read
// returns only once the first packet came, so the values queued before the start cover it.
constexpr int kMaxSamplesPerPacket = 512;
const char kChildFlag[] = "--sim-child";

// Value k of the sequence played on DAC0 (0 to 5 V): steps that never repeat within 50,000 values, so a
// value dropped, repeated or played out of order shows.
inline double OutValue(uint64_t k) {
  return 0.0001 * static_cast<double>((k * 7919) % 50000);
}

enum class Mode { kAperiodic, kPeriodic };

const char* ModeName(Mode mode) {
  return mode == Mode::kAperiodic ? "aperiodic" : "periodic";
}

// ------------------------------------------------------------------ the simulated device's process

// With ZEL_BENCH_STREAM_OUT_TRACE=file, the child samples stream-out 0 every millisecond (values waiting in
// the device, under-runs) and at each check appends to the file the samples from 300 ms before the first
// under-run of the run to 100 ms after it, wall-clock stamped to match the library's debug log.
struct Trace {
  struct Sample {
    double time;
    std::size_t waiting;
    uint64_t underruns;
  };
  std::mutex lock;
  std::vector<Sample> samples;

  void Dump(const char* file, const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    // The count starts again at each enable: the first rise within this run's samples.
    std::size_t first = 1;
    while (first < samples.size() && samples[first].underruns <= samples[first - 1].underruns) {
      ++first;
    }
    if (FILE* f = fopen(file, "a")) {
      fprintf(f, "# %s: %zu samples, first under-run at sample %zu\n", what.c_str(), samples.size(), first);
      if (first < samples.size()) {
        for (const Sample& sample : samples) {
          if (sample.time >= samples[first].time - 0.3 && sample.time <= samples[first].time + 0.1) {
            fprintf(f, "%.6f %zu %llu\n", sample.time, sample.waiting,
                    static_cast<unsigned long long>(sample.underruns));
          }
        }
      }
      fclose(f);
    }
    samples.clear();
  }
};

// "count": stream-out 0's under-runs and values played so far. "check aperiodic" or "check periodic":
// stream-out 0's under-runs, values played, values recorded and
// the index of the first recorded value that is not OutValue of its place (for the periodic waveform,
// of its place modulo its length), -1 when none.
std::string Answer(zelsim::SimDevice& device, const std::string& request) {
  std::istringstream words(request);
  std::string verb;
  std::string mode;
  words >> verb;
  if (verb == "count") {
    return std::to_string(device.StreamOutUnderruns(0)) + " " + std::to_string(device.StreamOutPlayedCount(0));
  }
  if (!(words >> mode) || verb != "check") {
    return "error unknown request";
  }
  const bool periodic = mode == "periodic";
  const uint64_t underruns = device.StreamOutUnderruns(0);
  const uint64_t playedCount = device.StreamOutPlayedCount(0);
  const std::vector<double> played = device.StreamOutPlayed(0);
  long long firstWrong = -1;
  for (std::size_t i = 0; i < played.size(); ++i) {
    const uint64_t k = periodic ? i % kWaveformValues : i;
    if (static_cast<float>(played[i]) != static_cast<float>(OutValue(k))) {
      firstWrong = static_cast<long long>(i);
      break;
    }
  }
  return std::to_string(underruns) + " " + std::to_string(playedCount) + " " + std::to_string(played.size()) +
         " " + std::to_string(firstWrong);
}

// Runs a simulated Ethernet Heron until SIGTERM (or until the parent dies), answering the parent's
// checks on the socket it gave.
int RunSimChild(int fd) {
  if (!streambench::EnterSimChild()) {
    return 1;
  }
  zelsim::SimFleet fleet;
  const char* traceFile = getenv("ZEL_BENCH_STREAM_OUT_TRACE");
  Trace trace;
  std::atomic<bool> tracing{traceFile != nullptr};
  std::thread sampler;
  std::string first;
  zelsim::SimDevice* device = nullptr;
  try {
    zelsim::SimServer& server = fleet.Add(zelsim::SimDeviceConfig());
    device = &server.Device();
    first = server.Address();
    if (tracing) {
      sampler = std::thread([&tracing, &trace, device] {
        while (tracing) {
          const Trace::Sample sample{Seconds(CLOCK_REALTIME), device->StreamOutWaiting(0),
                                     device->StreamOutUnderruns(0)};
          {
            std::lock_guard<std::mutex> hold(trace.lock);
            trace.samples.push_back(sample);
          }
          usleep(1000);
        }
      });
    }
  } catch (const std::exception& e) {
    first = std::string("error ") + e.what();
  }
  const int code = streambench::ServeSimChild(fd, first, [&](const std::string& request) {
    if (device == nullptr) {
      return std::string("error no device");
    }
    const std::string answer = Answer(*device, request);
    if (traceFile != nullptr && request.rfind("check", 0) == 0) {
      trace.Dump(traceFile, request + " -> " + answer);
    }
    return answer;
  });
  tracing = false;
  if (sampler.joinable()) {
    sampler.join();
  }
  fleet.StopAll();
  return code;
}

streambench::SimChildProcess& Sim() {
  static streambench::SimChildProcess child;
  return child;
}

// ------------------------------------------------------------------ through the library

struct Figures {
  int rate = 0;
  double streamSeconds = 0;
  uint64_t written = 0;
  uint64_t played = 0;
  uint64_t recorded = 0;
  uint64_t underruns = 0;        // during the run, up to the call that stops it
  uint64_t underrunsAtStop = 0;  // after that, while ZEL_eStreamStop runs
  long long firstOutOfOrder = -1;
  double playedPerSecond = 0;
  double samplesPerSecond = 0;
  double backlogScans = 0;
  double samplesPerPacket = 0;
  int64_t lostScans = 0;
  int64_t wrongValues = 0;
  int64_t errors = 0;
  double cpuPct = 0;
  double loadAverage = 0;
  bool checked = false;

  bool Held(Mode mode) const {
    return checked && underruns == 0 && firstOutOfOrder < 0 && lostScans == 0 && wrongValues == 0 && errors == 0 &&
           (mode == Mode::kPeriodic || played <= written) && playedPerSecond >= 0.95 * rate &&
           backlogScans < rate / 2.0 + samplesPerPacket;
  }
};

std::map<std::string, Figures>& Results() {
  static std::map<std::string, Figures> results;
  return results;
}

int& Handle() {
  static int handle = -1;
  return handle;
}

bool OpenDevice(benchmark::State& state) {
  if (Handle() >= 0) {
    return true;
  }
  if (!Sim().Running()) {
    state.SkipWithError(("simulated device not running: " + Sim().Error()).c_str());
    return false;
  }
  if (!streambench::ConfigureLibrary()) {
    state.SkipWithError("library configuration refused");
    return false;
  }
  int handle = -1;
  const int code = ZEL_OpenS("ANY", "TCP", Sim().FirstLine().c_str(), &handle);
  if (code != 0) {
    state.SkipWithError(("ZEL_OpenS failed: " + std::to_string(code)).c_str());
    return false;
  }
  Handle() = handle;
  return true;
}

void BM_StreamOut(benchmark::State& state, Mode mode) {
  const int rate = static_cast<int>(state.range(0));
  if (!OpenDevice(state)) {
    return;
  }
  const int handle = Handle();
  const double seconds = streambench::RunSeconds();
  const int scansPerRead = std::max(1, rate / 10);
  std::vector<double> block(static_cast<std::size_t>(scansPerRead));
  std::vector<double> values;
  const int mainTid = static_cast<int>(syscall(SYS_gettid));
  const std::vector<double>& volts = streambench::VoltsTable();

  for (auto _ : state) {
    Figures f;
    f.rate = rate;
    f.loadAverage = streambench::LoadAverage();
    double appCpu = 0;  // the application thread's own work, taken out of the library's CPU
    int code = 0;
    // Queues the values up to index `upTo` of the sequence.
    auto writeUpTo = [&](uint64_t upTo) {
      if (upTo <= f.written) {
        return 0;
      }
      const double makeStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
      values.resize(static_cast<std::size_t>(upTo - f.written));
      for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = OutValue(f.written + i);
      }
      appCpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - makeStart;
      int queueFree = 0;
      const int rc =
          ZEL_WriteAperiodicStreamOut(handle, 0, static_cast<int>(values.size()), values.data(), &queueFree);
      if (rc == 0) {
        f.written = upTo;
      }
      return rc;
    };

    const std::map<int, double> threadsBefore = streambench::ThreadCpu();
    const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double mainStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
    const Clock::time_point wallStart = Clock::now();
    if (mode == Mode::kAperiodic) {
      code = ZEL_InitializeAperiodicStreamOut(handle, 0, kDac0, rate);
      if (code == 0) {
        code = writeUpTo(static_cast<uint64_t>(kLeadSeconds * rate) +
                         static_cast<uint64_t>(std::max(scansPerRead, kMaxSamplesPerPacket)));
      }
    } else {
      std::vector<double> waveform(kWaveformValues);
      for (int k = 0; k < kWaveformValues; ++k) {
        waveform[static_cast<std::size_t>(k)] = OutValue(static_cast<uint64_t>(k));
      }
      code = ZEL_PeriodicStreamOut(handle, 0, kDac0, rate, kWaveformValues, waveform.data());
    }
    if (code != 0) {
      state.SkipWithError((std::string(ModeName(mode)) + " set-up: " + std::to_string(code)).c_str());
      return;
    }
    int scanList[2] = {0, kStreamOut0};
    double scanRate = rate;
    code = ZEL_eStreamStart(handle, scansPerRead, 2, scanList, &scanRate);
    const Clock::time_point streamStart = Clock::now();
    if (code != 0 || scanRate != rate) {
      state.SkipWithError(
          ("ZEL_eStreamStart: " + std::to_string(code) + ", rate " + std::to_string(scanRate)).c_str());
      ZEL_eStreamStop(handle);
      return;
    }
    // Reads return in bursts of one stream packet, so the thread writes only that often: the lead covers
    // the time between writes as well.
    double& samplesPerPacket = f.samplesPerPacket;
    ZEL_eReadAddress(handle, zelsim::SimRegisterMap::kStreamSamplesPerPacket, ZEL_UINT32, &samplesPerPacket);
    state.counters["samples_per_packet"] = samplesPerPacket;
    const uint64_t lead = static_cast<uint64_t>(kLeadSeconds * rate) +
                          static_cast<uint64_t>(std::max<double>(scansPerRead, samplesPerPacket));
    uint64_t scan = 0;
    int64_t reads = 0;
    Clock::time_point firstRead;
    Clock::time_point lastRead;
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
      lastRead = Clock::now();
      if (reads++ == 0) {
        firstRead = lastRead;
      }
      f.backlogScans = deviceBacklog + hostBacklog;
      const double checkStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (int s = 0; s < scansPerRead; ++s, ++scan) {
        const double value = block[static_cast<std::size_t>(s)];
        if (value == kDummy) {
          ++f.lostScans;
        } else if (std::fabs(value - volts[zelsim::StreamSignal::Code(0, scan)]) > 1e-5) {
          ++f.wrongValues;
        }
      }
      appCpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - checkStart;
      if (mode == Mode::kAperiodic) {
        // The device's place by the clock, or by the scans read and waiting if they are ahead of it.
        const double elapsed = std::chrono::duration<double>(Clock::now() - streamStart).count();
        const uint64_t due = std::max(static_cast<uint64_t>(elapsed * rate),
                                      scan + static_cast<uint64_t>(deviceBacklog + hostBacklog));
        code = writeUpTo(due + lead);
        if (code != 0) {
          ++f.errors;
          state.counters["first_write_error"] = code;
          break;
        }
      }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const std::map<int, double> threadsAfter = streambench::ThreadCpu();
    const double mainUsed = Seconds(CLOCK_THREAD_CPUTIME_ID) - mainStart;
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - appCpu;
    std::istringstream counted(Sim().Request("count"));
    const bool countedOk = static_cast<bool>(counted >> f.underruns);
    code = ZEL_eStreamStop(handle);
    f.streamSeconds = std::chrono::duration<double>(Clock::now() - streamStart).count();
    if (code != 0) {
      ++f.errors;
      state.counters["stop_error"] = code;
    }
    std::istringstream answer(Sim().Request(std::string("check ") + ModeName(mode)));
    uint64_t allUnderruns = 0;
    f.checked =
        countedOk && static_cast<bool>(answer >> allUnderruns >> f.played >> f.recorded >> f.firstOutOfOrder);
    f.underrunsAtStop = allUnderruns > f.underruns ? allUnderruns - f.underruns : 0;
    if (!f.checked) {
      ++f.errors;
      state.counters["check_failed"] = 1;
    }
    f.playedPerSecond = static_cast<double>(f.played) / f.streamSeconds;
    // From the first read on: the first waits for the first packet.
    const double readSeconds = std::chrono::duration<double>(lastRead - firstRead).count();
    f.samplesPerSecond = readSeconds > 0 ? static_cast<double>((reads - 1) * scansPerRead) / readSeconds : 0;
    f.cpuPct = 100.0 * cpu / wall;
    state.SetIterationTime(wall);
    state.SetItemsProcessed(static_cast<int64_t>(f.played));
    Results()[std::string(ModeName(mode)) + "/" + std::to_string(rate)] = f;
    state.counters["played_per_s"] = f.playedPerSecond;
    state.counters["underruns"] = static_cast<double>(f.underruns);
    state.counters["underruns_at_stop"] = static_cast<double>(f.underrunsAtStop);
    state.counters["played"] = static_cast<double>(f.played);
    state.counters["written"] = static_cast<double>(f.written);
    state.counters["out_of_order"] = f.firstOutOfOrder < 0 ? 0 : 1;
    state.counters["samples_per_s"] = f.samplesPerSecond;
    state.counters["backlog_scans"] = f.backlogScans;
    state.counters["lost_scans"] = static_cast<double>(f.lostScans);
    state.counters["wrong_values"] = static_cast<double>(f.wrongValues);
    state.counters["errors"] = static_cast<double>(f.errors);
    state.counters["cpu_pct"] = f.cpuPct;
    state.counters["load_1min"] = f.loadAverage;
    state.counters["call_pct"] = 100.0 * (mainUsed - appCpu) / wall;
    int n = 0;
    for (const auto& [tid, after] : threadsAfter) {
      const auto before = threadsBefore.find(tid);
      const double used = after - (before != threadsBefore.end() ? before->second : 0.0);
      if (tid != mainTid && used > 0.0005 * wall) {
        state.counters["thread_" + std::to_string(n++) + "_pct"] = 100.0 * used / wall;
      }
    }
  }
}

constexpr int kRates[] = {1000, 5000, 10000, 25000, 50000, 100000};

void RegisterAll() {
  for (Mode mode : {Mode::kAperiodic, Mode::kPeriodic}) {
    const std::string name = std::string("BM_StreamOut/") + ModeName(mode);
    for (int rate : kRates) {
      benchmark::RegisterBenchmark(name.c_str(), BM_StreamOut, mode)
          ->Arg(rate)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
}

void PrintSummary() {
  if (Results().empty()) {
    return;
  }
  printf("\n%-9s %7s | %9s %9s %9s %9s %7s %5s | %9s %5s %5s %7s %6s | %6s %5s | %4s\n", "mode", "scans/s",
         "played/s", "written", "played", "underruns", "at stop", "order", "in/s", "lost", "wrong", "backlog",
         "errors", "cpu %", "load", "held");
  std::string held;
  for (Mode mode : {Mode::kAperiodic, Mode::kPeriodic}) {
    int highest = 0;
    bool any = false;
    for (int rate : kRates) {
      const auto found = Results().find(std::string(ModeName(mode)) + "/" + std::to_string(rate));
      if (found == Results().end()) {
        continue;
      }
      any = true;
      const Figures& f = found->second;
      printf("%-9s %7d | %9.0f %9llu %9llu %9llu %7llu %5s | %9.0f %5lld %5lld %7.0f %6lld | %6.2f %5.2f | %4s\n",
             ModeName(mode), rate, f.playedPerSecond, static_cast<unsigned long long>(f.written),
             static_cast<unsigned long long>(f.played), static_cast<unsigned long long>(f.underruns),
             static_cast<unsigned long long>(f.underrunsAtStop),
             !f.checked ? "?" : (f.firstOutOfOrder < 0 ? "ok" : "WRONG"), f.samplesPerSecond,
             static_cast<long long>(f.lostScans), static_cast<long long>(f.wrongValues), f.backlogScans,
             static_cast<long long>(f.errors), f.cpuPct, f.loadAverage, f.Held(mode) ? "yes" : "NO");
      if (f.Held(mode)) {
        highest = std::max(highest, rate);
      }
    }
    if (any) {
      held += std::string("  ") + ModeName(mode) + ": " + (highest > 0 ? std::to_string(highest) : "none") +
              " scans/s (DAC0 out, AIN0 in)\n";
    }
  }
  printf(
      "(%.0f s per run; underruns = up to the call to ZEL_eStreamStop, at stop = while it ran; written = values\n"
      " queued (periodic: the waveform only), played = values the device played up to the stop; order = every\n"
      " recorded value checked against the sequence; cpu %% is of one core, user + system, less the\n"
      " application's own work; in/s from the first read to the last; load = load average over 1 min at the "
      "start)\n"
      "Highest stream-out rate sustained (no under-run, every value in order, nothing lost in, no error,\n"
      ">= 95 %% of the rate played, stream-in backlog < 0.5 s + 1 packet):\n%s",
      streambench::RunSeconds(), held.c_str());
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
  Sim().Start("bench_StreamOutBench", kChildFlag);
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  if (Handle() >= 0) {
    ZEL_Close(Handle());
  }
  Sim().Stop();
  streambench::RemoveTempDir();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
