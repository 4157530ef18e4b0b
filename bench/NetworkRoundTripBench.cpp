// Median round trip of one register read over loopback against the
// simulator, side by side in one run: a minimal raw-socket client (the
// floor), libmodbus's modbus_read_registers (when installed), and the
// library's ZEL_eReadAddress / ZEL_eReadName over TCP and UDP; plus the bare
// connection exchange without the command path. Each benchmark reports the
// median of its iterations (median_us) and the heap allocations per
// iteration (allocs_per_iter). BM_InterleavedReadTCP alternates blocks of
// raw, library and libmodbus reads in one benchmark and reports the ratios
// of their medians (ours_to_raw, libmodbus_to_raw).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/transport/OSIndepUDPConnection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "posix/NixTCPConnection.h"
#include "posix/TCPConnector.h"
#include "zelsim/SimFleet.h"

#ifdef ZEL_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace {
// Only the measuring thread counts: the simulator runs in this process too.
thread_local bool countAllocations = false;
thread_local long allocations = 0;
}  // namespace

// Counts every heap allocation of the process, to show which clients
// allocate per round trip. The replacement pair is malloc/free underneath,
// which GCC cannot see when it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (countAllocations) {
    ++allocations;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kRegister = 55110;  // TEST_UINT16

// One simulated Heron for the whole run.
zelsim::SimServer& Device() {
  static zelsim::SimFleet* fleet = new zelsim::SimFleet();
  static zelsim::SimServer& server = fleet->Add(zelsim::SimDeviceConfig(), zelsim::SimFleet::PortMode::kEphemeral);
  return server;
}

uint32_t DeviceAddress() {
  in_addr address{};
  inet_pton(AF_INET, Device().Address().c_str(), &address);
  return address.s_addr;
}

// Times each iteration of body (which returns false on failure) and reports
// the median and the allocations per iteration.
template <typename Body>
void Measure(benchmark::State& state, Body body) {
  std::vector<double> samples;
  samples.reserve(1 << 20);
  long allocationsBefore = allocations;
  countAllocations = true;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (!body()) {
      countAllocations = false;
      state.SkipWithError("round trip failed");
      return;
    }
    if (samples.size() < samples.capacity()) {
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  countAllocations = false;
  long allocated = allocations - allocationsBefore;
  if (samples.empty()) {
    return;
  }
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                   samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["allocs_per_iter"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
}

int RawSocket(bool tcp) {
  int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(tcp ? Device().TcpPort() : Device().UdpPort()));
  address.sin_addr.s_addr = DeviceAddress();
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  if (tcp) {
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

// The floor: one send and one receive of the same feedback packet the
// library sends, nothing else.
void RawFloor(benchmark::State& state, bool tcp) {
  int fd = RawSocket(tcp);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  uint8_t command[12] = {0, 0, 0, 0, 0, 6, 1, 76, 0, kRegister >> 8, kRegister & 0xFF, 1};
  uint8_t answer[10];
  uint16_t transactionID = 0;
  Measure(state, [&]() {
    ++transactionID;
    command[0] = static_cast<uint8_t>(transactionID >> 8);
    command[1] = static_cast<uint8_t>(transactionID);
    return send(fd, command, sizeof(command), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(command)) &&
           recv(fd, answer, sizeof(answer), 0) == static_cast<ssize_t>(sizeof(answer)) && answer[1] == command[1];
  });
  close(fd);
}

void BM_RawFloorTCP(benchmark::State& state) {
  RawFloor(state, true);
}
void BM_RawFloorUDP(benchmark::State& state) {
  RawFloor(state, false);
}

#ifdef ZEL_HAVE_LIBMODBUS
void BM_LibmodbusTCP(benchmark::State& state) {
  modbus_t* context = modbus_new_tcp(Device().Address().c_str(), Device().TcpPort());
  if (context == nullptr || modbus_connect(context) != 0) {
    state.SkipWithError("libmodbus connect failed");
    if (context != nullptr) {
      modbus_free(context);
    }
    return;
  }
  modbus_set_slave(context, 1);
  uint16_t value = 0;
  Measure(state, [&]() { return modbus_read_registers(context, kRegister, 1, &value) == 1; });
  modbus_close(context);
  modbus_free(context);
}
#endif

boost::shared_ptr<Connection> Connect(bool tcp, int userHandle) {
  if (tcp) {
    int fd = TCPConnector::OpenTCPConnection(Device().Address(), Device().TcpPort(), 1000, 0);
    return boost::make_shared<NixTCPConnection>(ZEL_CONNECTION_TYPE_NETWORK, Device().TcpPort(), 1,
                                                static_cast<int>(DeviceAddress()), LowLevelHandle(fd), userHandle);
  }
  return boost::make_shared<OSIndepUDPConnection>(userHandle, Device().UdpPort(), 1000, DeviceAddress(),
                                                  OSIndepUDPConnection::kInitialPacketMaxBytes);
}

// A registered device over the medium, as an open would leave it.
int OpenOurs(bool tcp) {
  static bool constantsLoaded = [] {
    std::string file = std::string(ZEL_SOURCE_DIR) + "/data/zel_constants.json";
    return ZEL_LoadConstantsFromFile(file.c_str()) == 0;
  }();
  if (!constantsLoaded) {
    throw 1;
  }
  boost::shared_ptr<DeviceFactory> factory = PlatformFactory::GetPlatform()->GetDeviceFactory();
  int handle = factory->NewUserHandle();
  boost::shared_ptr<Connection> connection = Connect(tcp, handle);
  DeviceAttributeLoader(ZEL_dtANY, 1000, connection).LoadAttributes();
  factory->RegisterDevice(connection, OpenAdapter(0, 0, "ANY"));
  return handle;
}

void Ours(benchmark::State& state, bool tcp, bool byName) {
  int handle = 0;
  try {
    handle = OpenOurs(tcp);
  } catch (...) {
    state.SkipWithError("open failed");
    return;
  }
  double value = 0;
  if (byName) {
    Measure(state, [&]() { return ZEL_eReadName(handle, "TEST_UINT16", &value) == 0; });
  } else {
    Measure(state, [&]() { return ZEL_eReadAddress(handle, kRegister, ZEL_UINT16, &value) == 0; });
  }
  ZEL_Close(handle);
}

void BM_OursReadAddressTCP(benchmark::State& state) {
  Ours(state, true, false);
}
void BM_OursReadNameTCP(benchmark::State& state) {
  Ours(state, true, true);
}
void BM_OursReadAddressUDP(benchmark::State& state) {
  Ours(state, false, false);
}
void BM_OursReadNameUDP(benchmark::State& state) {
  Ours(state, false, true);
}

// The connection alone: WriteBytes then ReadBytes of the same packet,
// without the command path above it.
void ConnectionOnly(benchmark::State& state, bool tcp) {
  boost::shared_ptr<Connection> connection = Connect(tcp, 0);
  uint8_t command[12] = {0, 0, 0, 0, 0, 6, 1, 76, 0, kRegister >> 8, kRegister & 0xFF, 1};
  uint8_t answer[10];
  uint16_t transactionID = 0;
  Measure(state, [&]() {
    ++transactionID;
    command[0] = static_cast<uint8_t>(transactionID >> 8);
    command[1] = static_cast<uint8_t>(transactionID);
    int numRead = 0;
    try {
      connection->WriteBytes(command, sizeof(command), 1000);
      connection->ReadBytes(answer, sizeof(answer), &numRead, 1000);
    } catch (int) {
      return false;
    }
    return answer[1] == command[1];
  });
}

double Median(std::vector<double>& samples) {
  if (samples.empty()) {
    return 0;
  }
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                   samples.end());
  return samples[samples.size() / 2];
}

// The same register read by each client in turn, in blocks that alternate
// within one run, so that a machine shared with other work slows every
// client alike: the ratio of the medians is then the library's own cost. The
// order of the blocks turns round every iteration, so no client always
// follows another. Counters: the median of each client's reads and the
// library's (and libmodbus's) median over the raw client's.
void BM_InterleavedReadTCP(benchmark::State& state) {
  constexpr int kBlockReads = 64;
  int fd = RawSocket(true);
  int handle = 0;
  try {
    handle = OpenOurs(true);
  } catch (...) {
    handle = 0;
  }
  if (fd < 0 || handle == 0) {
    state.SkipWithError("connect or open failed");
    if (fd >= 0) {
      close(fd);
    }
    return;
  }
  uint8_t command[12] = {0, 0, 0, 0, 0, 6, 1, 76, 0, kRegister >> 8, kRegister & 0xFF, 1};
  uint8_t answer[10];
  uint16_t transactionID = 0;
  auto raw = [&]() {
    ++transactionID;
    command[0] = static_cast<uint8_t>(transactionID >> 8);
    command[1] = static_cast<uint8_t>(transactionID);
    return send(fd, command, sizeof(command), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(command)) &&
           recv(fd, answer, sizeof(answer), 0) == static_cast<ssize_t>(sizeof(answer)) && answer[1] == command[1];
  };
  double value = 0;
  auto ours = [&]() { return ZEL_eReadAddress(handle, kRegister, ZEL_UINT16, &value) == 0; };
  std::vector<std::function<bool()>> clients{raw, ours};
#ifdef ZEL_HAVE_LIBMODBUS
  modbus_t* context = modbus_new_tcp(Device().Address().c_str(), Device().TcpPort());
  if (context == nullptr || modbus_connect(context) != 0) {
    state.SkipWithError("libmodbus connect failed");
    if (context != nullptr) {
      modbus_free(context);
    }
    close(fd);
    ZEL_Close(handle);
    return;
  }
  modbus_set_slave(context, 1);
  uint16_t registerValue = 0;
  clients.push_back([&]() { return modbus_read_registers(context, kRegister, 1, &registerValue) == 1; });
#endif
  std::vector<std::vector<double>> samples(clients.size());
  for (std::vector<double>& perClient : samples) {
    perClient.reserve(1 << 18);
  }
  long ourAllocations = 0;
  bool failed = false;
  size_t round = 0;
  for (auto _ : state) {
    for (size_t turn = 0; turn < clients.size() && !failed; ++turn) {
      size_t client = (round + turn) % clients.size();
      countAllocations = client == 1;
      long allocationsBefore = allocations;
      for (int i = 0; i < kBlockReads; ++i) {
        Clock::time_point start = Clock::now();
        if (!clients[client]()) {
          failed = true;
          break;
        }
        double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (samples[client].size() < samples[client].capacity()) {
          samples[client].push_back(took);
        }
      }
      countAllocations = false;
      if (client == 1) {
        ourAllocations += allocations - allocationsBefore;
      }
    }
    ++round;
    if (failed) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
#ifdef ZEL_HAVE_LIBMODBUS
  modbus_close(context);
  modbus_free(context);
#endif
  close(fd);
  ZEL_Close(handle);
  if (failed || state.iterations() == 0) {
    return;
  }
  double rawMedian = Median(samples[0]);
  double ourMedian = Median(samples[1]);
  state.counters["raw_median_us"] = rawMedian;
  state.counters["ours_median_us"] = ourMedian;
  state.counters["ours_to_raw"] = ourMedian / rawMedian;
  state.counters["ours_allocs_per_read"] =
      static_cast<double>(ourAllocations) / static_cast<double>(state.iterations() * kBlockReads);
#ifdef ZEL_HAVE_LIBMODBUS
  double libmodbusMedian = Median(samples[2]);
  state.counters["libmodbus_median_us"] = libmodbusMedian;
  state.counters["libmodbus_to_raw"] = libmodbusMedian / rawMedian;
#endif
}

void BM_ConnectionOnlyTCP(benchmark::State& state) {
  ConnectionOnly(state, true);
}
void BM_ConnectionOnlyUDP(benchmark::State& state) {
  ConnectionOnly(state, false);
}

}  // namespace

BENCHMARK(BM_RawFloorTCP)->UseRealTime();
#ifdef ZEL_HAVE_LIBMODBUS
BENCHMARK(BM_LibmodbusTCP)->UseRealTime();
#endif
BENCHMARK(BM_OursReadAddressTCP)->UseRealTime();
BENCHMARK(BM_OursReadNameTCP)->UseRealTime();
BENCHMARK(BM_ConnectionOnlyTCP)->UseRealTime();
BENCHMARK(BM_InterleavedReadTCP)->UseRealTime();
BENCHMARK(BM_RawFloorUDP)->UseRealTime();
BENCHMARK(BM_OursReadAddressUDP)->UseRealTime();
BENCHMARK(BM_OursReadNameUDP)->UseRealTime();
BENCHMARK(BM_ConnectionOnlyUDP)->UseRealTime();

BENCHMARK_MAIN();
