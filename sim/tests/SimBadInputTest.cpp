#include <gtest/gtest.h>

#include <random>

#include "SimWireTest.h"

namespace zelsim {
namespace {

using C = SimTestClient;

class SimBadInputTest : public SimWireTest {};

// Valid commands of every function, to mutate.
std::vector<std::vector<uint8_t>> Seeds() {
  return {C::Discovery(1), C::Feedback(2, {C::Read(0, 4), C::Write(55110, {1, 2}), C::Read(60500, 25)}),
          C::ReadHolding(3, 55100, 2), C::WriteMultiple(4, 55120, {1, 2, 3, 4}),
          C::Feedback(5, {C::Write(55200, {9, 9, 9, 9})})};
}

std::vector<uint8_t> Mutate(std::mt19937& rng, std::vector<uint8_t> p) {
  std::uniform_int_distribution<int> kind(0, 4);
  std::uniform_int_distribution<int> byte(0, 255);
  switch (kind(rng)) {
    case 0:  // flip bytes anywhere, header included
      for (int i = 0; i < 3; ++i)
        p[std::uniform_int_distribution<std::size_t>(0, p.size() - 1)(rng)] = byte(rng);
      break;
    case 1:  // cut
      p.resize(std::uniform_int_distribution<std::size_t>(0, p.size())(rng));
      break;
    case 2:  // append junk, length field untouched
      for (int i = 0; i < 5; ++i)
        p.push_back(static_cast<uint8_t>(byte(rng)));
      break;
    case 3:  // frame bytes mangled but length kept consistent
      if (p.size() > 8)
        p[8 + std::uniform_int_distribution<std::size_t>(0, p.size() - 9)(rng)] = byte(rng);
      break;
    default:  // pure noise
      p.assign(std::uniform_int_distribution<std::size_t>(0, 64)(rng), 0);
      for (uint8_t& b : p)
        b = static_cast<uint8_t>(byte(rng));
  }
  return p;
}

TEST_F(SimBadInputTest, MalformedPacketsGetAnExceptionOrSilenceAndTheDeviceKeepsServing) {
  SimServer& s = StartOne();
  std::mt19937 rng(20240607);
  const std::vector<std::vector<uint8_t>> seeds = Seeds();
  C udp = Udp();
  for (int i = 0; i < 3000; ++i) {
    const std::vector<uint8_t> p = Mutate(rng, seeds[static_cast<std::size_t>(i) % seeds.size()]);
    if (p.empty())
      continue;
    ASSERT_TRUE(udp.Send(p));
  }
  // Whatever came back was a well-formed answer; draining stops at the first quiet spell.
  for (std::vector<uint8_t> a = udp.Receive(200); !a.empty(); a = udp.Receive(200)) {
    ASSERT_GE(a.size(), 8u);  // 8: a write-only feedback
    EXPECT_EQ(static_cast<std::size_t>((a[4] << 8) | a[5]), a.size() - 6);
  }
  // TCP: junk may leave the framing waiting for more bytes, so each burst gets its own connection.
  for (int round = 0; round < 100; ++round) {
    C tcp = Tcp();
    for (int i = 0; i < 10; ++i)
      tcp.Send(Mutate(rng, seeds[static_cast<std::size_t>(i) % seeds.size()]));
  }
  // Oversized length field with a body that never arrives, then the peer leaves.
  {
    C tcp = Tcp();
    tcp.Send({0, 1, 0, 0, 0xFF, 0xFF, 1, 76, 0});
  }
  C check = Tcp();
  EXPECT_EQ(check.Exchange(C::Discovery(77)).size(), 10u);
  EXPECT_EQ(Udp().Exchange(C::Discovery(78)).size(), 10u);
  EXPECT_EQ(ReadRegs(check, 55100, 2), C::U32(0x00112233));
  EXPECT_FALSE(s.IsAway());
}

TEST_F(SimBadInputTest, LengthFieldThatDisagreesWithTheDatagramIsAMalformedCommand) {
  StartOne();
  C udp = Udp();
  std::vector<uint8_t> p = C::Discovery(9);
  p[5] = 20;
  const std::vector<uint8_t> a = udp.Exchange(p);
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[7], 76 | 0x80);
  EXPECT_EQ(a[8] & 0x0F, 3);
  // A nonzero protocol id is not Modbus: no answer.
  p = C::Discovery(10);
  p[3] = 1;
  EXPECT_TRUE(udp.Exchange(p, 300).empty());
}

}  // namespace
}  // namespace zelsim
