/*
 * Checks the faults a device can be given, either through a FaultPlan in its start config or
 * through SetFaults on a running device: held, silent, stale-id, refused, cut short and padded
 * answers, forced connection closes, absence and return, the TCP connection cap, and a prompt Stop
 * during a long hold. Each test speaks raw Modbus TCP or UDP through SimTestClient from the
 * SimWireTest fixture, where a whole discovery answer is 10 bytes. Where a fault is counted per
 * command, the test sets the plan again before each transport pass so both passes meet it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "SimWireTest.h"
#include "zelsim/SimRegisterMap.h"

namespace zelsim {
namespace {

using C = SimTestClient;
using R = SimRegisterMap;
using std::chrono::milliseconds;

class SimFaultTest : public SimWireTest {
 protected:
  // Bounded wait used only where the check is that nothing arrives.
  static constexpr int kQuietMs = 300;
};

TEST_F(SimFaultTest, DelayHoldsTheAnswerBackForTheGivenCommandsOnly) {
  FaultPlan f;
  f.delayMs = 200;
  f.delayedCommands = 1;
  SimDeviceConfig cfg;
  cfg.faults = f;
  StartOne(cfg);
  C c = Tcp();
  auto t0 = std::chrono::steady_clock::now();
  // The read is the one held command, so the time since t0 must reach the full 200 ms.
  EXPECT_EQ(ReadRegs(c, R::kProductId, 1), C::U16(7));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(200));
  // Not answered before the delay ends either.
  EXPECT_TRUE(c.Send(C::Discovery(1)));
  // delayedCommands is 1, so this second command is answered whole without another hold.
  EXPECT_EQ(c.Receive().size(), 10u);
}

TEST_F(SimFaultTest, SilentDeviceTakesCommandsInWithoutAnswering) {
  SimServer& s = StartOne();
  FaultPlan f;
  f.silentCommands = 1;
  s.Device().SetFaults(f);
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    if (!tcp) {
      // The TCP pass used up the one silent command, so the plan is set again for the UDP pass.
      f.silentCommands = 1;
      s.Device().SetFaults(f);
    }
    C c = tcp ? Tcp() : Udp();
    const uint64_t before = s.Device().CommandCount();
    ASSERT_TRUE(c.Send(C::Discovery(1)));
    // Waiting until the device has counted the command makes the quiet check test silence rather
    // than a command still on its way.
    ASSERT_TRUE(s.Device().WaitForCommandCount(before + 1, milliseconds(2000)));
    EXPECT_TRUE(c.Receive(kQuietMs).empty());
    // Only one command was silent, so the next one on the same client is answered.
    EXPECT_EQ(c.Exchange(C::Discovery(2)).size(), 10u);
  }
}

TEST_F(SimFaultTest, ConnectionIsClosedAfterTheGivenNumberOfCommands) {
  SimServer& s = StartOne();
  FaultPlan f;
  f.closeAfterCommands = 2;
  s.Device().SetFaults(f);
  C c = Tcp();
  EXPECT_EQ(c.Exchange(C::Discovery(1)).size(), 10u);
  EXPECT_EQ(c.Exchange(C::Discovery(2)).size(), 10u);
  // Two answered commands reach closeAfterCommands, so the device closes this connection.
  EXPECT_TRUE(c.WaitForPeerClose());
  // Every new connection gets the same treatment; UDP is not affected.
  C again = Tcp();
  ASSERT_TRUE(again.Connected());
  EXPECT_EQ(again.Exchange(C::Discovery(3)).size(), 10u);
  C udp = Udp();
  // Three UDP exchanges, more than the close count of 2, are all answered.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(udp.Exchange(C::Discovery(static_cast<uint16_t>(10 + i))).size(), 10u);
}

TEST_F(SimFaultTest, StaleTransactionIdAnswerPrecedesTheRightOne) {
  SimServer& s = StartOne();
  FaultPlan f;
  f.staleTransactionIdCommands = 1;
  s.Device().SetFaults(f);
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    // Set on every pass because the single stale answer of the TCP pass uses up the plan.
    s.Device().SetFaults(f);
    C c = tcp ? Tcp() : Udp();
    ASSERT_TRUE(c.Send(C::Discovery(0x0100)));
    const std::vector<uint8_t> stale = c.Receive();
    const std::vector<uint8_t> right = c.Receive();
    ASSERT_EQ(stale.size(), 10u);
    ASSERT_EQ(right.size(), 10u);
    // The stale copy carries the transaction id one below the command's, 0x0100 - 1 = 0x00FF, and
    // otherwise the same bytes as the right answer.
    EXPECT_EQ((stale[0] << 8) | stale[1], 0x00FF);
    EXPECT_EQ((right[0] << 8) | right[1], 0x0100);
    EXPECT_EQ(std::vector<uint8_t>(stale.begin() + 2, stale.end()),
              std::vector<uint8_t>(right.begin() + 2, right.end()));
    // Only once.
    EXPECT_EQ(c.Exchange(C::Discovery(0x0200))[1], 0x00);
    EXPECT_TRUE(c.Receive(kQuietMs).empty());
  }
}

TEST_F(SimFaultTest, InjectedExceptionHitsOnlyTheGivenAddressesAndCount) {
  SimServer& s = StartOne();
  FaultPlan f;
  // The rule covers kDio0 through kDio0 + 22, answers with Modbus code 3, and by its last field
  // holds for two commands only.
  f.exceptionRules.push_back({R::kDio0, R::kDio0 + 22, 3, 2709, 2});
  s.Device().SetFaults(f);
  C c = Tcp();
  // kTest lies outside the rule's range, so this read is answered and does not use up the count.
  EXPECT_EQ(ReadRegs(c, R::kTest, 2), C::U32(0x00112233));
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> a =
        c.Exchange(C::Feedback(0x0300, {C::Read(R::kTest, 2), C::Read(R::kDio0 + 5, 2)}));
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8] & 0x0F, 3);
    // The high nibble of the exception byte picks the error block, read back at 55000 + 4 * block.
    const std::vector<uint8_t> info = ReadRegs(c, static_cast<uint16_t>(55000 + 4 * (a[8] >> 4)), 4);
    // Both refusals leave the same block contents, including Modbus code 3 in the second word and
    // the transaction id 0x0300 in the last.
    EXPECT_EQ(info, (std::vector<uint8_t>{0x0A, 0x95, 0, 3, 0x07, 0xD5, 0x03, 0x00}));
  }
  // The count of two is used up, so the same address now reads normally: 2 registers, 4 bytes.
  EXPECT_EQ(ReadRegs(c, R::kDio0 + 5, 2).size(), 4u);
}

TEST_F(SimFaultTest, TruncatedAnswerEndsEarly) {
  SimServer& s = StartOne();
  FaultPlan f;
  f.truncateToBytes = 5;
  f.truncatedCommands = 1;
  s.Device().SetFaults(f);
  C udp = Udp();
  // truncateToBytes 5 cuts the 10-byte discovery answer for one command; the next answer is whole.
  EXPECT_EQ(udp.Exchange(C::Discovery(1)).size(), 5u);
  EXPECT_EQ(udp.Exchange(C::Discovery(2)).size(), 10u);
  f.truncateToBytes = 9;
  s.Device().SetFaults(f);
  C tcp = Tcp();
  // Bounded by kQuietMs because only 9 of the 10 bytes ever arrive.
  EXPECT_EQ(tcp.Exchange(C::Discovery(3), kQuietMs).size(), 9u);
}

TEST_F(SimFaultTest, ExtraBytesTrailTheAnswer) {
  SimServer& s = StartOne();
  FaultPlan f;
  f.extraBytes = 3;
  f.extraByteCommands = 1;
  s.Device().SetFaults(f);
  C udp = Udp();
  const std::vector<uint8_t> a = udp.Exchange(C::Discovery(1));
  ASSERT_EQ(a.size(), 13u);
  // The three bytes after the 10-byte answer are each 0xEE.
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 10, a.end()), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(udp.Exchange(C::Discovery(2)).size(), 10u);
}

TEST_F(SimFaultTest, GoneDeviceRefusesEverythingAndComesBackWithItsState) {
  SimServer& s = StartOne();
  C c = Tcp();
  // This value is written before the absence so the test can check that it survives ComeBack.
  ASSERT_EQ(WriteRegs(c, R::kTestUint16, C::U16(99)).size(), 8u);
  ASSERT_TRUE(s.GoAway());
  EXPECT_TRUE(s.IsAway());
  EXPECT_TRUE(c.WaitForPeerClose());
  // While away, new TCP connections are refused and UDP commands go unanswered.
  EXPECT_FALSE(Tcp().Connected());
  C udp = Udp();
  EXPECT_TRUE(udp.Exchange(C::Discovery(1), kQuietMs).empty());
  ASSERT_TRUE(s.ComeBack());
  C back = Tcp();
  ASSERT_TRUE(back.Connected());
  EXPECT_EQ(ReadRegs(back, R::kTestUint16, 1), C::U16(99));
  EXPECT_EQ(Udp().Exchange(C::Discovery(2)).size(), 10u);
}

TEST_F(SimFaultTest, TimedAbsenceEndsByItself) {
  SimDeviceConfig cfg;
  cfg.awayAtMs = 50;
  cfg.awayForMs = 150;
  SimServer& s = StartOne(cfg);
  // The absence starts about 50 ms after start and, without any call, ends about 150 ms later.
  ASSERT_TRUE(s.WaitForAway(true, milliseconds(2000)));
  ASSERT_TRUE(s.WaitForAway(false, milliseconds(2000)));
  C c = Tcp();
  ASSERT_TRUE(c.Connected());
  EXPECT_EQ(c.Exchange(C::Discovery(1)).size(), 10u);

  const auto t0 = std::chrono::steady_clock::now();
  // GoAway with a duration ends the absence by itself, so the wait must last at least the 100 ms.
  ASSERT_TRUE(s.GoAway(milliseconds(100)));
  ASSERT_TRUE(s.WaitForAway(false, milliseconds(2000)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(100));
}

TEST_F(SimFaultTest, ExtraConnectionsBeyondTheDeviceSlotsAreClosed) {
  SimServer& s = StartOne();
  std::vector<C> clients;
  for (int i = 0; i < SimServer::kMaxTcpConnections; ++i) {
    clients.push_back(Tcp());
    // An exchange on each connection makes sure the server has taken it before the count is
    // checked.
    ASSERT_EQ(clients.back().Exchange(C::Discovery(static_cast<uint16_t>(i))).size(), 10u);
  }
  EXPECT_EQ(s.ConnectionCount(), SimServer::kMaxTcpConnections);
  C extra = Tcp();
  // The connection beyond kMaxTcpConnections is closed from the device side.
  EXPECT_TRUE(extra.WaitForPeerClose());
}

TEST_F(SimFaultTest, StopWhileDelayingReturnsPromptly) {
  FaultPlan f;
  f.delayMs = 60000;
  f.delayedCommands = -1;
  SimDeviceConfig cfg;
  cfg.faults = f;
  SimServer& s = StartOne(cfg);
  C c = Tcp();
  ASSERT_TRUE(c.Send(C::Discovery(1)));
  // The device has counted the command, so Stop runs while its answer is held for 60 s and must
  // still return well inside 2 s.
  ASSERT_TRUE(s.Device().WaitForCommandCount(1, milliseconds(2000)));
  const auto t0 = std::chrono::steady_clock::now();
  s.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(2000));
}

}  // namespace
}  // namespace zelsim
