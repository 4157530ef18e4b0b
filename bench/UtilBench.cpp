// Cost of a thermocouple conversion and wake-up lateness of interval waits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/ThermocoupleConverterManager.h"

namespace {

// Sweeps 0..50 mV so every range of the type is used.
void BM_TCVoltsToTempTypeK(benchmark::State& state) {
  double volts = 0.0;
  double kelvin = 0.0;
  for (auto _ : state) {
    // Each iteration adds 13.7 µV and wraps to 0 once past 50 mV, so one sweep takes about 3650
    // iterations (0.05 / 0.0000137). The cold junction is held at 298.15 K.
    volts += 0.0000137;
    if (volts > 0.05) {
      volts = 0.0;
    }
    // An out-of-range voltage would give an error code, not an exception, so the loop never stops
    // early. Passing both the code and the result to DoNotOptimize keeps the call from being
    // optimised away.
    const int error = ZEL_TCVoltsToTemp(ZEL_ttK, volts, 298.15, &kelvin);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(kelvin);
  }
}
BENCHMARK(BM_TCVoltsToTempTypeK);

void BM_TCVoltsToTempTypeKClass(benchmark::State& state) {
  // The manager is fetched before the timed loop, so only the conversion itself is measured.
  boost::shared_ptr<ThermocoupleConverterManager> manager = ThermocoupleConverterManager::GetInstance();
  double volts = 0.0;
  for (auto _ : state) {
    volts += 0.0000137;
    if (volts > 0.05) {
      volts = 0.0;
    }
    benchmark::DoNotOptimize(manager->TCVoltsToTemp(ZEL_ttK, volts, 298.15));
  }
}
BENCHMARK(BM_TCVoltsToTempTypeKClass);

// One iteration is one wait at a 1 ms period; lateness is measured against
// the grid start + k * period, k counting skipped deadlines too.
void BM_WaitForNextIntervalLateness(benchmark::State& state) {
  const int periodUs = 1000;
  const int handle = 77;
  // The interval starts at some instant inside ZEL_StartInterval. Taking the midpoint of the ticks
  // on either side keeps the start estimate within half the call's duration.
  const long long beforeStart = ZEL_GetHostTick();
  ZEL_StartInterval(handle, periodUs);
  const long long afterStart = ZEL_GetHostTick();
  const long long start = (beforeStart + afterStart) / 2;
  std::vector<long long> latenessUs;
  // max_iterations is 4000, from Iterations below. Reserving that room means push_back never
  // reallocates inside the timed loop.
  latenessUs.reserve(static_cast<size_t>(state.max_iterations));
  long long deadlines = 0;
  long long totalSkipped = 0;
  for (auto _ : state) {
    int skipped = 0;
    ZEL_WaitForNextInterval(handle, &skipped);
    const long long woke = ZEL_GetHostTick();
    // Skipped deadlines move the grid forward too. For example, after two waits deadlines is 2; if
    // the third wait reports 2 skipped, deadlines becomes 5 and the expected wake-up is start +
    // 5000 µs.
    deadlines += 1 + skipped;
    totalSkipped += skipped;
    // Because start is only an estimate, a wake-up can come out slightly negative.
    latenessUs.push_back(woke - (start + deadlines * periodUs));
  }
  ZEL_CleanInterval(handle);
  std::sort(latenessUs.begin(), latenessUs.end());
  const size_t count = latenessUs.size();
  state.counters["lateness_median_us"] = static_cast<double>(latenessUs[count / 2]);
  // With 4000 samples the p99 index is 3960; std::min keeps the index at or below count - 1.
  state.counters["lateness_p99_us"] = static_cast<double>(latenessUs[std::min(count - 1, count * 99 / 100)]);
  state.counters["lateness_max_us"] = static_cast<double>(latenessUs.back());
  state.counters["skipped"] = static_cast<double>(totalSkipped);
}
// A fixed 4000 iterations at a 1 ms period makes one run last about 4 s.
BENCHMARK(BM_WaitForNextIntervalLateness)->Iterations(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
