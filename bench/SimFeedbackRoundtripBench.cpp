// Round trips per second of single-register feedback reads against one simulated device over
// loopback, with a minimal raw client: the floor the library's command latency is compared with.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "zelsim/SimFleet.h"

namespace {

// Opens a TCP or UDP socket to the server's matching port and returns its descriptor, or -1 when
// the connect fails. For UDP, connect fixes the peer, so the plain send and recv calls below need
// no address.
int Connect(const zelsim::SimServer& server, bool tcp) {
  const int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(tcp ? server.TcpPort() : server.UdpPort()));
  inet_pton(AF_INET, server.Address().c_str(), &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  if (tcp)
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // With a two-second receive timeout, a missing answer makes recv fail instead of blocking the
  // benchmark forever.
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// TCP may deliver one answer in several pieces, so this loops until exactly n bytes have arrived.
// It returns false on an error, on a timeout, or when the peer closes (recv returning 0).
bool ReadExactly(int fd, uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, buf + got, n - got, 0);
    if (r <= 0)
      return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

void RoundTrips(benchmark::State& state, bool tcp, uint16_t address, uint8_t registers) {
  zelsim::SimFleet fleet;
  zelsim::SimServer& server = fleet.Add(zelsim::SimDeviceConfig(), zelsim::SimFleet::PortMode::kEphemeral);
  const int fd = Connect(server, tcp);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  // The layout is a two-byte transaction id (set each iteration), two zero bytes, and a length of
  // 6 counting the bytes from the unit byte (1) on. Then come function 76, a zero byte, the
  // big-endian address and the register count.
  uint8_t cmd[12] = {
      0, 0, 0, 0, 0, 6, 1, 76, 0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), registers};
  // The expected answer is 8 header bytes plus two per register: 25 registers give 58 bytes.
  std::vector<uint8_t> answer(8 + 2 * registers);
  uint16_t tid = 0;
  for (auto _ : state) {
    // The id wraps from 65535 to 0; only its echo in the answer's first two bytes is checked.
    ++tid;
    cmd[0] = static_cast<uint8_t>(tid >> 8);
    cmd[1] = static_cast<uint8_t>(tid);
    // Over UDP the whole answer must arrive as one datagram of exactly the expected size.
    const bool ok = send(fd, cmd, sizeof cmd, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof cmd) &&
                    (tcp ? ReadExactly(fd, answer.data(), answer.size())
                         : recv(fd, answer.data(), answer.size(), 0) == static_cast<ssize_t>(answer.size()));
    if (!ok || answer[0] != cmd[0] || answer[1] != cmd[1]) {
      state.SkipWithError("bad or missing answer");
      break;
    }
  }
  // kIsRate divides the iteration count by the elapsed time, giving round trips per second.
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  close(fd);
}

void BM_SimTcpFeedbackReadOneRegister(benchmark::State& state) {
  RoundTrips(state, true, 55110, 1);
}
void BM_SimUdpFeedbackReadOneRegister(benchmark::State& state) {
  RoundTrips(state, false, 55110, 1);
}
void BM_SimTcpFeedbackReadAin0(benchmark::State& state) {
  RoundTrips(state, true, 0, 2);
}
void BM_SimTcpFeedbackReadName(benchmark::State& state) {
  RoundTrips(state, true, 60500, 25);
}

BENCHMARK(BM_SimTcpFeedbackReadOneRegister)->UseRealTime();
BENCHMARK(BM_SimUdpFeedbackReadOneRegister)->UseRealTime();
BENCHMARK(BM_SimTcpFeedbackReadAin0)->UseRealTime();
BENCHMARK(BM_SimTcpFeedbackReadName)->UseRealTime();

// Start-up and clean shutdown of one device (the fixture does this for every test).
void BM_SimDeviceStartStop(benchmark::State& state) {
  for (auto _ : state) {
    // The fleet is built and destroyed inside the loop, so both the device's start-up and its
    // shutdown are timed.
    zelsim::SimFleet fleet;
    fleet.Add(zelsim::SimDeviceConfig(), zelsim::SimFleet::PortMode::kEphemeral);
    fleet.StopAll();
  }
}
BENCHMARK(BM_SimDeviceStartStop)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
