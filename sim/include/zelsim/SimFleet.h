#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zelsim/SimDeviceConfig.h"
#include "zelsim/SimServer.h"

namespace zelsim {

// A set of simulated devices, each on its own loopback address.
class SimFleet {
 public:
  enum class PortMode {
    kStandard,   // the configured ports (502 / 52362 by default)
    kEphemeral,  // any free ports: no root needed, never collides
  };

  SimFleet() = default;
  ~SimFleet() { StopAll(); }
  SimFleet(const SimFleet&) = delete;
  SimFleet& operator=(const SimFleet&) = delete;

  // Starts one device and returns its server. With an empty address the fleet takes the next
  // loopback address whose ports it can bind, scanning upward from a block of 127.0.0.0/21 chosen
  // by the process id (wrapping after the last); other processes doing the same at the same time
  // get other addresses, because binding a taken address and port fails.
  // Throws std::runtime_error when the device cannot be started.
  SimServer& Add(SimDeviceConfig config, PortMode mode = PortMode::kStandard);

  std::size_t Size() const { return servers_.size(); }
  SimServer& operator[](std::size_t i) { return *servers_.at(i); }
  void StopAll();

  // The n-th candidate loopback address (n = 0 is 127.0.0.2), skipping .0 and .255 hosts.
  static std::string CandidateAddress(int n);
  static constexpr int kNumCandidateAddresses = 254 * 8 - 1;

 private:
  std::vector<std::unique_ptr<SimServer>> servers_;
};

}  // namespace zelsim
