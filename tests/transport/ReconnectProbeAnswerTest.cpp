// The TCP reconnection probe's answer: only a whole answer of the device's
// type revives the connection; a truncated or overlong one is dropped and
// counted, never matched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "include/ZelmarkDaq.h"
#include "posix/NetworkReconnector.h"

namespace {

// A datagram socket bound to an ephemeral loopback port.
int BoundSocket(sockaddr_in* address) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address->sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(address), sizeof(*address));
  socklen_t length = sizeof(*address);
  getsockname(fd, reinterpret_cast<sockaddr*>(address), &length);
  return fd;
}

struct AnswerCase {
  const char* name;
  std::vector<uint8_t> answer;
  bool matches;
  bool counted;
};

// A whole answer: 8 header bytes, then the product ID big-endian.
std::vector<uint8_t> Answer(int type, size_t length) {
  std::vector<uint8_t> bytes = {
      0, 1, 0, 0, 0, 5, 1, 3, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
  bytes.resize(length, 0xAB);
  return bytes;
}

TEST(ReconnectProbeAnswerTest, OnlyAWholeAnswerOfTheDevicesTypeMatches) {
  const AnswerCase cases[] = {
      {"whole", Answer(ZEL_dtHERON, 10), true, false},
      {"another type", Answer(ZEL_dtWREN, 10), false, false},
      {"error answer", {0, 1, 0, 0, 0, 5, 1, 0x83, 0, ZEL_dtHERON}, false, false},
      {"truncated", Answer(ZEL_dtHERON, 9), false, true},
      {"header only", Answer(ZEL_dtHERON, 8), false, true},
      {"overlong, cut to a whole-looking one", Answer(ZEL_dtHERON, 14), false, true},
  };
  sockaddr_in probeAddress{};
  int probe = BoundSocket(&probeAddress);
  sockaddr_in deviceAddress{};
  int device = BoundSocket(&deviceAddress);
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t rejectedBefore = NetworkReconnector::GetRejectedProbeAnswers();
    ASSERT_EQ(static_cast<ssize_t>(c.answer.size()),
              sendto(device, c.answer.data(), c.answer.size(), 0, reinterpret_cast<sockaddr*>(&probeAddress),
                     sizeof(probeAddress)));
    EXPECT_EQ(c.matches, NetworkReconnector::ReceiveUDPResponse(probe, 1000, ZEL_dtHERON));
    EXPECT_EQ(rejectedBefore + (c.counted ? 1 : 0), NetworkReconnector::GetRejectedProbeAnswers());
  }
  // Nothing left over: each answer was taken whole.
  EXPECT_FALSE(NetworkReconnector::ReceiveUDPResponse(probe, 10, ZEL_dtHERON));
  close(probe);
  close(device);
}

}  // namespace
