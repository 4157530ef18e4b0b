// Heap allocations and mutex acquisitions per call on the command path, so
// that a regression shows as a number. The program interposes malloc,
// calloc, realloc, free and pthread_mutex_lock/trylock (the library is linked
// into it statically, so its calls, Boost's and the C++ runtime's land
// here); counting is switched on only around the measured calls. Each
// benchmark reports allocs_per_call, frees_per_call and lock_pairs_per_call
// (successful mutex acquisitions, each paired with its release). The
// in-memory device guards itself with a spin lock, so the lock count is the
// library's alone. Sanitizer builds bring their own allocator: there the
// hook is left out and the counters are not reported.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bench/CommandBenchSupport.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "tests/support/FakeModbusConnection.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_COUNTING_HOOK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZEL_COUNTING_HOOK 0
#endif
#endif
#ifndef ZEL_COUNTING_HOOK
#define ZEL_COUNTING_HOOK 1
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
std::atomic<long> lockPairs{0};

}  // namespace

#if ZEL_COUNTING_HOOK
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* pointer, size_t size) noexcept;
void __libc_free(void* pointer) noexcept;

void* malloc(size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept {
  if (pointer != nullptr && counting.load(std::memory_order_relaxed)) {
    releases.fetch_add(1, std::memory_order_relaxed);
  }
  __libc_free(pointer);
}

using MutexFunction = int (*)(pthread_mutex_t*);

static MutexFunction Next(const char* name) {
  return reinterpret_cast<MutexFunction>(dlsym(RTLD_NEXT, name));
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
  static MutexFunction next = Next("pthread_mutex_lock");
  int result = next(mutex);
  if (result == 0 && counting.load(std::memory_order_relaxed)) {
    lockPairs.fetch_add(1, std::memory_order_relaxed);
  }
  return result;
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
  static MutexFunction next = Next("pthread_mutex_trylock");
  int result = next(mutex);
  if (result == 0 && counting.load(std::memory_order_relaxed)) {
    lockPairs.fetch_add(1, std::memory_order_relaxed);
  }
  return result;
}
}
#endif

namespace {

using commandbench::LoadSourceTreeConstants;
using commandbench::MinOf;
using commandbench::RegisterFakeDevice;

constexpr int kCallsPerRound = 1000;
// More than the in-memory device's bounded record holds.
constexpr int kWarmUpCalls = 5000;

// Warms the call up (first-use work, and filling the in-memory device's
// bounded record, are not steady state), then counts kCallsPerRound calls
// per iteration.
template <class Call>
void CountPerCall(benchmark::State& state, Call call) {
  for (int i = 0; i < kWarmUpCalls; ++i) {
    if (call() != 0) {
      state.SkipWithError("call failed");
      return;
    }
  }
  allocations.store(0);
  releases.store(0);
  lockPairs.store(0);
  long calls = 0;
  for (auto _ : state) {
    counting.store(true);
    for (int i = 0; i < kCallsPerRound; ++i) {
      benchmark::DoNotOptimize(call());
    }
    counting.store(false);
    calls += kCallsPerRound;
  }
  if (ZEL_COUNTING_HOOK && calls > 0) {
    state.counters["allocs_per_call"] = static_cast<double>(allocations.load()) / static_cast<double>(calls);
    state.counters["frees_per_call"] = static_cast<double>(releases.load()) / static_cast<double>(calls);
    state.counters["lock_pairs_per_call"] = static_cast<double>(lockPairs.load()) / static_cast<double>(calls);
  }
}

void BM_CountReadNameFloat32(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  double value = 0;
  CountPerCall(state, [&] { return ZEL_eReadName(handle, "DAC0", &value); });
}
BENCHMARK(BM_CountReadNameFloat32)->ComputeStatistics("min", MinOf);

void BM_CountReadAddressFloat32(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  double value = 0;
  CountPerCall(state, [&] { return ZEL_eReadAddress(handle, 7000, ZEL_FLOAT32, &value); });
}
BENCHMARK(BM_CountReadAddressFloat32)->ComputeStatistics("min", MinOf);

void BM_CountWriteAddressFloat32(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  CountPerCall(state, [&] { return ZEL_eWriteAddress(handle, 1000, ZEL_FLOAT32, 1.5); });
}
BENCHMARK(BM_CountWriteAddressFloat32)->ComputeStatistics("min", MinOf);

void BM_CountSixteenFrameNames(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  const char** names = commandbench::SixteenFrameNames();
  int directions[16] = {0};
  int counts[16];
  double values[16];
  for (int i = 0; i < 16; ++i) {
    counts[i] = 1;
  }
  int failedAddress = 0;
  CountPerCall(state, [&] { return ZEL_eNames(handle, 16, names, directions, counts, values, &failedAddress); });
}
BENCHMARK(BM_CountSixteenFrameNames)->ComputeStatistics("min", MinOf);

void BM_CountReadAddressDemoDevice(benchmark::State& state) {
  static int handle = [] {
    int opened = 0;
    return ZEL_Open(ZEL_dtANY, ZEL_ctANY, "ZEL_DEMO_MODE", &opened) == 0 ? opened : -1;
  }();
  if (handle < 0) {
    state.SkipWithError("demo open failed");
    return;
  }
  double value = 0;
  CountPerCall(state, [&] { return ZEL_eReadAddress(handle, 7000, ZEL_FLOAT32, &value); });
}
BENCHMARK(BM_CountReadAddressDemoDevice)->ComputeStatistics("min", MinOf);

void BM_CountNameToAddress(benchmark::State& state) {
  LoadSourceTreeConstants();
  int address = 0;
  int type = 0;
  CountPerCall(state, [&] { return ZEL_NameToAddress("AIN0013_RANGE", &address, &type); });
}
BENCHMARK(BM_CountNameToAddress)->ComputeStatistics("min", MinOf);

// Raw address reads while the configured constants file is missing: they
// work without a register map, and the failed load is not repeated by each
// of them. Runs last: it takes the map away, and gives it back afterwards.
void BM_CountReadAddressWithoutConstantsFile(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  const std::string missing = std::string(ZEL_SOURCE_DIR) + "/data/no_such_constants_file.json";
  if (ZEL_LoadConstantsFromFile(missing.c_str()) != ZELE_CONSTANTS_FILE_NOT_FOUND) {
    state.SkipWithError("the missing constants file loaded");
    return;
  }
  double value = 0;
  CountPerCall(state, [&] { return ZEL_eReadAddress(handle, 7000, ZEL_FLOAT32, &value); });
  if (ZEL_LoadConstantsFromFile(commandbench::SourceTreeConstantsFile().c_str()) != 0) {
    state.SkipWithError("constants file did not load again");
  }
}
BENCHMARK(BM_CountReadAddressWithoutConstantsFile)->ComputeStatistics("min", MinOf);

}  // namespace

BENCHMARK_MAIN();
