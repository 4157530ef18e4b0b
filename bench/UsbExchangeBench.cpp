// One register read over USB through NixUSBConnection against the simulator's
// emulated USB bus, counting what our side allocates per exchange. Needs
// umockdev's preload library:
//   LD_PRELOAD=libumockdev-preload.so.0 build/bench/bench_UsbExchangeBench
// The round trip is the emulation's (about 2,000 URBs/s), not the library's;
// the allocation count is the point.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "posix/NixUSBConnection.h"
#include "posix/ZKUSB.h"
#include "zelsim/SimUsbBus.h"

namespace {
// Allocations through operator new made by the benchmark's own thread (the
// emulation answers on threads of its own).
thread_local long long allocationsOnThisThread = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocationsOnThisThread;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
// GCC takes the replaced operators' free for a mismatch with new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

void BM_UsbRegisterReadRoundTrip(benchmark::State& state) {
  if (!zelsim::SimUsbBus::PreloadActive()) {
    state.SkipWithError("run with LD_PRELOAD=libumockdev-preload.so.0");
    return;
  }
  ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_MODE_NEVER);
  zelsim::SimUsbBus bus;
  zelsim::SimDeviceConfig config;
  bus.Plug(config);
  libusb_device_handle* handle = nullptr;
  if (ZKUSB_OpenDevice(1, 7, &handle) != 0 || handle == nullptr) {
    state.SkipWithError("cannot open the emulated device");
    return;
  }
  NixUSBConnection connection(0, 1, 1, LowLevelHandle(handle), 0);
  // Serial number, plain Modbus read of two registers.
  uint8_t command[12] = {0, 1, 0, 0, 0, 6, 1, 3, 0xEA, 0x7C, 0, 2};
  uint8_t reply[13] = {0};
  int numRead = 0;
  // The first exchange makes the connection's transfer slots.
  connection.WriteBytes(command, 12, 1000);
  connection.ReadBytes(reply, 13, &numRead, 1000);
  long long allocationsBefore = allocationsOnThisThread;
  long long exchanges = 0;
  for (auto _ : state) {
    connection.WriteBytes(command, 12, 1000);
    connection.ReadBytes(reply, 13, &numRead, 1000);
    ++exchanges;
  }
  state.counters["allocations_per_exchange"] =
      exchanges > 0 ? static_cast<double>(allocationsOnThisThread - allocationsBefore) / exchanges : 0.0;
  connection.CloseAnyConnections();
}
BENCHMARK(BM_UsbRegisterReadRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
