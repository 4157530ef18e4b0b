#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "SimWireTest.h"

namespace zelsim {
namespace {

using C = SimTestClient;

class SimDiscoveryTest : public SimWireTest {};

TEST_F(SimDiscoveryTest, UnicastDiscoveryGetsTheTenByteAnswerWithTheProductId) {
  const std::pair<const char*, uint16_t> models[] = {
      {"heron", 7}, {"wren", 4}, {"osprey", 8}, {"lark", 13}, {"pipit", 2}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.first);
    SimDeviceConfig cfg;
    cfg.model = m.first;
    SimServer& s = StartOne(cfg);
    C udp = C::Udp(s.Address(), s.UdpPort());
    const std::vector<uint8_t> q = C::Discovery(0xABCD);
    ASSERT_EQ(q.size(), 12u);
    const std::vector<uint8_t> a = udp.Exchange(q);
    EXPECT_EQ(a, (std::vector<uint8_t>{0xAB, 0xCD, 0, 0, 0, 4, 1, 76, 0, static_cast<uint8_t>(m.second)}));
    EXPECT_EQ(udp.LastSourcePort(), s.UdpPort());
  }
}

// The medium is told by the answer's source port, so these run on the real ports (root needed).
TEST_F(SimDiscoveryTest, AnswersComeFromTheMediumsStandardPort) {
  SimDeviceConfig eth;
  SimDeviceConfig wifi;
  wifi.medium = SimMedium::kWifi;
  try {
    StartDevices({eth, wifi}, SimFleet::PortMode::kStandard);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "standard ports not available: " << e.what();
  }
  EXPECT_EQ(Sim(0).TcpPort(), 502);
  EXPECT_EQ(Sim(0).UdpPort(), 52362);
  EXPECT_EQ(Sim(1).TcpPort(), 502);
  EXPECT_EQ(Sim(1).UdpPort(), 502);
  EXPECT_NE(Sim(0).Address(), Sim(1).Address());

  C toEth = C::Udp(Sim(0).Address(), 52362);
  EXPECT_EQ(toEth.Exchange(C::Discovery(1)).size(), 10u);
  EXPECT_EQ(toEth.LastSourcePort(), 52362);
  C toWifi = C::Udp(Sim(1).Address(), 502);
  EXPECT_EQ(toWifi.Exchange(C::Discovery(2)).size(), 10u);
  EXPECT_EQ(toWifi.LastSourcePort(), 502);
  // An Ethernet device does not answer on the WiFi port, nor a WiFi device on the Ethernet one.
  EXPECT_TRUE(C::Udp(Sim(0).Address(), 502).Exchange(C::Discovery(3), 300).empty());
  EXPECT_TRUE(C::Udp(Sim(1).Address(), 52362).Exchange(C::Discovery(4), 300).empty());
  // Both take Modbus TCP on 502.
  C tcp = C::Tcp(Sim(1).Address(), 502);
  EXPECT_EQ(tcp.Exchange(C::Discovery(5)).size(), 10u);
}

}  // namespace
}  // namespace zelsim
