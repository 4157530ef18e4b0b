#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelsim/SimFleet.h"

namespace zelsim {

// GoogleTest fixture: starts simulated devices in-process on free loopback addresses and stops them
// after the test. Each device listens on Sim(i).Address() at Sim(i).TcpPort() / Sim(i).UdpPort().
class SimDevicesTest : public ::testing::Test {
 protected:
  // Standard ports (502 / 52362, or 502 / 502 on WiFi) unless the test asks for ephemeral ones.
  void StartDevices(const std::vector<SimDeviceConfig>& configs,
                    SimFleet::PortMode mode = SimFleet::PortMode::kStandard) {
    for (const SimDeviceConfig& c : configs)
      fleet_.Add(c, mode);
  }
  // count devices of one model with consecutive serial numbers from the model's default.
  void StartDevices(int count, const std::string& model = "heron",
                    SimFleet::PortMode mode = SimFleet::PortMode::kStandard) {
    const uint32_t firstSerial = SimModel::ByName(model).defaultSerial;
    for (int i = 0; i < count; ++i) {
      SimDeviceConfig c;
      c.model = model;
      c.serial = firstSerial + static_cast<uint32_t>(i);
      fleet_.Add(c, mode);
    }
  }
  SimServer& Sim(std::size_t i) { return fleet_[i]; }
  SimDevice& Dev(std::size_t i) { return fleet_[i].Device(); }
  std::size_t NumDevices() const { return fleet_.Size(); }

  void TearDown() override { fleet_.StopAll(); }

  SimFleet fleet_;
};

}  // namespace zelsim
