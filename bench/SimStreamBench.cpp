// Whether a simulated device sustains 1,000,000 samples/s of auto-response stream (8 channels x
// 125,000 scans/s, 1040-byte packets of 512 samples) over TCP loopback to a raw client that only
// receives and checks headers, and what that costs in CPU. The device paces itself, so
// items_per_second near 1e6 means it keeps up; recoveries and late packets show where it does not.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "zelsim/SimBytes.h"
#include "zelsim/SimFleet.h"

namespace {

using zelsim::SimBytes;
using zelsim::SimRegisterMap;

constexpr int kChannels = 8;
constexpr float kScanRate = 125000.0f;
constexpr uint32_t kSamplesPerPacket = 512;
// Each packet is a 16-byte header plus 2 bytes per sample: 16 + 2 * 512 = 1040.
constexpr std::size_t kPacketBytes = 16 + 2 * kSamplesPerPacket;
constexpr int kPacketsPerIteration = 500;  // 256,000 samples, about a quarter of a second

bool WriteU32(zelsim::SimDevice& device, uint16_t address, uint32_t value) {
  uint8_t data[4];
  SimBytes::Put32(data, value);
  return device.WriteRegisters(address, 2, data).Ok();
}

int ConnectStream(const zelsim::SimServer& server) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(server.StreamPort()));
  inet_pton(AF_INET, server.Address().c_str(), &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void StreamMillionSamples(benchmark::State& state) {
  zelsim::SimFleet fleet;
  zelsim::SimServer& server = fleet.Add(zelsim::SimDeviceConfig(), zelsim::SimFleet::PortMode::kEphemeral);
  zelsim::SimDevice& device = server.Device();
  const int fd = ConnectStream(server);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  // The stream is configured by writing directly into the simulated device's registers, not over
  // the network. Each value is a 32-bit, two-register write. The chained && stops at the first
  // refused write.
  bool ok = WriteU32(device, SimRegisterMap::kStreamNumAddresses, kChannels);
  for (int i = 0; i < kChannels; ++i)
    ok = ok && WriteU32(device, static_cast<uint16_t>(SimRegisterMap::kStreamScanList0 + 2 * i), 2 * i);
  ok = ok && WriteU32(device, SimRegisterMap::kStreamScanRate, SimBytes::FloatBits(kScanRate)) &&
       WriteU32(device, SimRegisterMap::kStreamSamplesPerPacket, kSamplesPerPacket) &&
       WriteU32(device, SimRegisterMap::kStreamTarget, 1) && WriteU32(device, SimRegisterMap::kStreamEnable, 1);
  if (!ok) {
    state.SkipWithError("stream configuration refused");
    close(fd);
    return;
  }
  // The buffer holds up to 64 packets; each recv appends after whatever partial packet is left
  // over.
  std::vector<uint8_t> buffer(kPacketBytes * 64);
  std::size_t held = 0;
  uint16_t expectedTid = 0;
  int64_t packets = 0;
  int64_t badPackets = 0;
  const double cpuStart = CpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // done can overshoot 500 slightly, because one recv may complete several packets at once.
    for (int done = 0; done < kPacketsPerIteration;) {
      const ssize_t r = recv(fd, buffer.data() + held, buffer.size() - held, 0);
      if (r <= 0) {
        state.SkipWithError("stream ended");
        // break leaves only the packet loop; after SkipWithError, the benchmark's range loop ends
        // at its next check.
        break;
      }
      held += static_cast<std::size_t>(r);
      std::size_t at = 0;
      // Only whole packets are consumed. A packet counts as bad when its first two bytes are not
      // the expected id or bytes 12-13 are not zero. expectedTid then follows the packet's own id,
      // so a gap counts once rather than for every later packet.
      for (; held - at >= kPacketBytes; at += kPacketBytes, ++done) {
        const uint8_t* p = buffer.data() + at;
        if (SimBytes::Get16(p) != expectedTid || SimBytes::Get16(p + 12) != 0)
          ++badPackets;
        expectedTid = static_cast<uint16_t>(SimBytes::Get16(p) + 1);
        ++packets;
      }
      // The trailing partial packet moves to the front so the next recv completes it.
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                buffer.begin() + static_cast<std::ptrdiff_t>(held), buffer.begin());
      held -= at;
    }
  }
  // Wall and CPU time span the whole loop, across all iterations. cpu_cores is process CPU seconds
  // per wall second, summed over every thread of the process.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = CpuSeconds() - cpuStart;
  state.SetItemsProcessed(packets * kSamplesPerPacket);
  state.counters["samples_per_s"] = static_cast<double>(packets * kSamplesPerPacket) / wall;
  state.counters["cpu_cores"] = cpu / wall;
  state.counters["bad_packets"] = static_cast<double>(badPackets);
  state.counters["recoveries"] = static_cast<double>(device.Stream().Recoveries());
  // The stream is disabled before the socket closes.
  WriteU32(device, SimRegisterMap::kStreamEnable, 0);
  close(fd);
}

}  // namespace

BENCHMARK(StreamMillionSamples)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

BENCHMARK_MAIN();
