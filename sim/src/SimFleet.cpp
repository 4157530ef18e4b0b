#include "zelsim/SimFleet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zelsim {

namespace {
// Where this process's next scan starts, so that its own devices do not probe the same addresses.
// Test programs run side by side: each starts in a block of its own, so that an address another
// live process has used (and whose library may still search it, for a device that moved away) is
// not given to a device of this one. A block is this process's while it holds the block's lock
// file; the lock goes with the process. Binding still decides when blocks meet.
constexpr int kStartBlocks = 15;

int TakeStartBlock() {
  const int preferred = static_cast<int>(getpid()) % kStartBlocks;
  for (int i = 0; i < kStartBlocks; ++i) {
    const int block = (preferred + i) % kStartBlocks;
    const std::string path = "/tmp/zelsim-address-block-" + std::to_string(block) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
      break;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      return block;  // the descriptor stays open, holding the block, until the process ends
    close(fd);
  }
  return preferred;
}

std::atomic<int> nextCandidate{TakeStartBlock() * (SimFleet::kNumCandidateAddresses / kStartBlocks)};

// A device that went away keeps only its own medium's UDP port bound; the TCP port is shared by both
// media. A new device of the other medium could take such an address (its UDP port is free, the TCP
// port too while the first is away) and keep the first from coming back: an address where either
// standard UDP port is held is not free.
bool StandardUdpPortsFree(const std::string& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    return false;
  for (int port : {SimDeviceConfig::kWifiUdpPort, SimDeviceConfig::kEthernetUdpPort}) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return false;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (!bound)
      return false;
  }
  return true;
}

std::string Describe(const SimDeviceConfig& c, int err) {
  return "cannot start simulated " + c.model + " on " + (c.address.empty() ? std::string("loopback") : c.address) +
         ": " + std::strerror(err);
}
}  // namespace

std::string SimFleet::CandidateAddress(int n) {
  const int index = n + 1;  // skip 127.0.0.1, the host's own loopback
  const int third = index / 254;
  const int fourth = index % 254 + 1;
  return "127.0." + std::to_string(third) + "." + std::to_string(fourth);
}

SimServer& SimFleet::Add(SimDeviceConfig config, PortMode mode) {
  const int tcpPort = mode == PortMode::kEphemeral ? 0 : config.tcpPort;
  const int udpPort = mode == PortMode::kEphemeral ? 0 : config.ResolvedUdpPort();
  // A device needs its stream port too: an address whose stream port is taken is not free.
  const int streamPort = mode == PortMode::kEphemeral ? 0 : config.streamPort;
  if (!config.address.empty()) {
    auto server = std::make_unique<SimServer>(std::make_shared<SimDevice>(config), config.address, tcpPort,
                                              udpPort, streamPort);
    const int err = server->Start();
    if (err != 0)
      throw std::runtime_error(Describe(config, err));
    servers_.push_back(std::move(server));
    return *servers_.back();
  }
  for (int tries = 0; tries < kNumCandidateAddresses; ++tries) {
    config.address = CandidateAddress(nextCandidate.fetch_add(1) % kNumCandidateAddresses);
    if (mode == PortMode::kStandard && !StandardUdpPortsFree(config.address))
      continue;
    auto server = std::make_unique<SimServer>(std::make_shared<SimDevice>(config), config.address, tcpPort,
                                              udpPort, streamPort);
    const int err = server->Start();
    if (err == 0) {
      servers_.push_back(std::move(server));
      return *servers_.back();
    }
    if (err != EADDRINUSE)
      throw std::runtime_error(Describe(config, err));
  }
  config.address.clear();
  throw std::runtime_error(Describe(config, EADDRINUSE));
}

void SimFleet::StopAll() {
  for (auto& s : servers_)
    s->Stop();
  servers_.clear();
}

}  // namespace zelsim
