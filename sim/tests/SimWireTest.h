#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "SimTestClient.h"
#include "zelsim/SimDevicesTest.h"

namespace zelsim {

// Devices on ephemeral ports (no root needed, no collisions under ctest -j) and a raw host client.
class SimWireTest : public SimDevicesTest {
 protected:
  SimServer& StartOne(SimDeviceConfig config = SimDeviceConfig()) {
    StartDevices({config}, SimFleet::PortMode::kEphemeral);
    return Sim(NumDevices() - 1);
  }
  SimTestClient Tcp(std::size_t i = 0) { return SimTestClient::Tcp(Sim(i).Address(), Sim(i).TcpPort()); }
  SimTestClient Udp(std::size_t i = 0) { return SimTestClient::Udp(Sim(i).Address(), Sim(i).UdpPort()); }

  // Reads registers with one feedback frame and returns the data bytes (fails the test otherwise).
  std::vector<uint8_t> ReadRegs(SimTestClient& c, uint16_t address, uint8_t count) {
    const uint16_t tid = ++tid_;
    const std::vector<uint8_t> a = c.Exchange(SimTestClient::Feedback(tid, {SimTestClient::Read(address, count)}));
    EXPECT_EQ(a.size(), 8u + 2u * count) << "reading " << address;
    if (a.size() != 8u + 2u * count)
      return std::vector<uint8_t>(2u * count, 0);
    EXPECT_EQ(a[7], 76);
    return std::vector<uint8_t>(a.begin() + 8, a.end());
  }
  // Sends one feedback write frame; returns the whole answer.
  std::vector<uint8_t> WriteRegs(SimTestClient& c, uint16_t address, const std::vector<uint8_t>& data) {
    return c.Exchange(SimTestClient::Feedback(++tid_, {SimTestClient::Write(address, data)}));
  }

  uint16_t tid_ = 100;
};

}  // namespace zelsim
