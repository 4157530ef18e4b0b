// Host-side cost of the command path: building and decoding a feedback
// packet without I/O, one read through the whole stack against an in-memory
// device that answers at once (and the demo device), and the floor of
// hand-encoding and decoding the same packet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "bench/CommandBenchSupport.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/IntentFactory.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "tests/support/FakeModbusConnection.h"

namespace {

using commandbench::LoadSourceTreeConstants;
using commandbench::MinOf;
using commandbench::RegisterFakeDevice;

// A typical mix: a FLOAT32 read, four UINT16 reads, a UINT32 write, a
// 10-character string read and two INT32 reads.
void BM_BuildAndParseFeedbackPacket(benchmark::State& state) {
  // These describe five frames. Only the UINT32 frame is a write, and the counts add up to 18
  // values, which is why `values` holds 18.
  int addresses[5] = {0, 100, 1000, 60500, 2000};
  int types[5] = {ZEL_FLOAT32, ZEL_UINT16, ZEL_UINT32, ZEL_STRING, ZEL_INT32};
  int directions[5] = {0, 0, 1, 0, 0};
  int counts[5] = {1, 4, 1, 10, 2};
  std::vector<double> values(18, 1.0);
  unsigned char command[128];
  // The reply length is 4 + 8 + 10 + 8 = 30. That covers the FLOAT32, the four UINT16s, the
  // 10-byte string and the two INT32s; the write returns no data.
  std::vector<unsigned char> response(4 + 8 + 10 + 8, 0x11);
  for (auto _ : state) {
    // Fresh copies are made each pass so that anything GenerateIntent changes in them does not
    // carry into the next pass.
    int typesCopy[5];
    int countsCopy[5];
    memcpy(typesCopy, types, sizeof(types));
    memcpy(countsCopy, counts, sizeof(counts));
    UserIntent intent;
    intent.SetDoCompressToArrays(false);
    IntentFactory::GenerateIntent(5, addresses, typesCopy, directions, countsCopy, values.data(), &intent);
    OperationalConstraints* constraints = new OperationalConstraints();
    constraints->SetAllowsFeedback(true);
    intent.SetOperationalConstraints(constraints);
    ZKPipeline::PrepareIntent(&intent, 1040);
    intent.GetCommandBytes(command);
    intent.SetResponseDataBytes(response.data(), static_cast<int>(response.size()));
    // The same canned response is parsed every pass, so the cost measured is decoding alone, with
    // no I/O.
    ZKPipeline::ParseResponse(&intent);
    benchmark::DoNotOptimize(values.data());
  }
}
// The minimum is reported through MinOf alongside the usual statistics.
BENCHMARK(BM_BuildAndParseFeedbackPacket)->ComputeStatistics("min", MinOf);

void BM_ReadAddressFloat32InMemoryDevice(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  double value = 0;
  for (auto _ : state) {
    // The first failure stops the run with an error instead of timing failed reads.
    if (ZEL_eReadAddress(handle, 7000, ZEL_FLOAT32, &value) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
}
BENCHMARK(BM_ReadAddressFloat32InMemoryDevice)->ComputeStatistics("min", MinOf);

void BM_SixteenFrameAddressesInMemoryDevice(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  int addresses[16], types[16], directions[16], counts[16];
  double values[16];
  for (int i = 0; i < 16; ++i) {
    addresses[i] = 10 * i;  // not adjacent: no condensing
    types[i] = ZEL_FLOAT32;
    directions[i] = 0;
    counts[i] = 1;
  }
  int failedAddress = 0;
  for (auto _ : state) {
    // Each of the 16 reads is a separate frame in one call, so this measures per-frame cost
    // against the single read above.
    if (ZEL_eAddresses(handle, 16, addresses, types, directions, counts, values, &failedAddress) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
}
BENCHMARK(BM_SixteenFrameAddressesInMemoryDevice)->ComputeStatistics("min", MinOf);

void BM_ReadNameFloat32InMemoryDevice(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  // Name lookups need the constants file, so the benchmark is skipped without it.
  if (!LoadSourceTreeConstants()) {
    state.SkipWithError("constants file did not load");
    return;
  }
  double value = 0;
  for (auto _ : state) {
    if (ZEL_eReadName(handle, "DAC0", &value) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
}
BENCHMARK(BM_ReadNameFloat32InMemoryDevice)->ComputeStatistics("min", MinOf);

void BM_SixteenFrameNamesInMemoryDevice(benchmark::State& state) {
  int handle = RegisterFakeDevice();
  if (!LoadSourceTreeConstants()) {
    state.SkipWithError("constants file did not load");
    return;
  }
  const char** names = commandbench::SixteenFrameNames();
  int directions[16], counts[16];
  double values[16];
  for (int i = 0; i < 16; ++i) {
    directions[i] = 0;
    counts[i] = 1;
  }
  int failedAddress = 0;
  for (auto _ : state) {
    if (ZEL_eNames(handle, 16, names, directions, counts, values, &failedAddress) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
}
BENCHMARK(BM_SixteenFrameNamesInMemoryDevice)->ComputeStatistics("min", MinOf);

void BM_ReadAddressDemoDevice(benchmark::State& state) {
  int handle = 0;
  // If the demo device cannot be opened, the benchmark is skipped. Read results are ignored inside
  // the loop, and the handle is closed after timing.
  if (ZEL_Open(ZEL_dtANY, ZEL_ctANY, "ZEL_DEMO_MODE", &handle) != 0) {
    state.SkipWithError("demo open failed");
    return;
  }
  double value = 0;
  for (auto _ : state) {
    ZEL_eReadAddress(handle, 7000, ZEL_FLOAT32, &value);
  }
  ZEL_Close(handle);
}
BENCHMARK(BM_ReadAddressDemoDevice)->ComputeStatistics("min", MinOf);

void BM_NameToAddress(benchmark::State& state) {
  if (!LoadSourceTreeConstants()) {
    state.SkipWithError("constants file did not load");
    return;
  }
  int address = 0;
  int type = 0;
  for (auto _ : state) {
    // Passing the return value to DoNotOptimize keeps the lookup from being optimized away.
    benchmark::DoNotOptimize(ZEL_NameToAddress("AIN0013_RANGE", &address, &type));
  }
}
BENCHMARK(BM_NameToAddress)->ComputeStatistics("min", MinOf);

// The floor: encode the 12-byte command and decode the 12-byte reply by hand.
void BM_HandEncodeDecodeFloor(benchmark::State& state) {
  unsigned char command[12];
  // The last four bytes are the big-endian FLOAT32 payload decoded below.
  unsigned char reply[12] = {0, 1, 0, 0, 0, 6, 1, 76, 0x3F, 0xC0, 0, 0};
  uint16_t transactionID = 0;
  for (auto _ : state) {
    ++transactionID;
    // Only the first two bytes change each pass: the transaction ID, written big-endian.
    const unsigned char header[12] = {static_cast<unsigned char>(transactionID >> 8),
                                      static_cast<unsigned char>(transactionID),
                                      0,
                                      0,
                                      0,
                                      6,
                                      1,
                                      76,
                                      0,
                                      0x1B,
                                      0x58,
                                      2};
    memcpy(command, header, sizeof(command));
    benchmark::DoNotOptimize(command);
    // The four reply bytes are assembled big-endian into an integer and then copied into a float
    // with `memcpy`, which reinterprets the bits without breaking aliasing rules.
    uint32_t bits = static_cast<uint32_t>(reply[8]) << 24 | reply[9] << 16 | reply[10] << 8 | reply[11];
    float value;
    memcpy(&value, &bits, sizeof(value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_HandEncodeDecodeFloor)->ComputeStatistics("min", MinOf);

}  // namespace

// This provides `main`, which runs every benchmark registered above.
BENCHMARK_MAIN();
