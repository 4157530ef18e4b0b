// The network media of the command-path suite.
#include <arpa/inet.h>

#include <boost/make_shared.hpp>

#include "media/MediumUnderTest.h"
#include "os_indep/transport/OSIndepUDPConnection.h"
#include "posix/NixTCPConnection.h"
#include "posix/TCPConnector.h"

namespace {

// Connection open timeout in milliseconds, shared by the TCP and UDP media.
constexpr int kOpenTimeoutMs = 1000;

// Turns the device's dotted IPv4 text into the network-order 32-bit value that both connection
// types take; address starts zeroed.
uint32_t AddressOf(const zelsim::SimServer& device) {
  in_addr address{};
  inet_pton(AF_INET, device.Address().c_str(), &address);
  return address.s_addr;
}

class TcpMedium : public MediumUnderTest {
 public:
  std::string Name() const override { return "TCP"; }
  boost::shared_ptr<Connection> Connect(zelsim::SimServer& device, int userHandle) override {
    // Opens the socket here, then passes its descriptor to a NixTCPConnection holding the port,
    // address and userHandle.
    int fd = TCPConnector::OpenTCPConnection(device.Address(), device.TcpPort(), kOpenTimeoutMs, 0);
    return boost::make_shared<NixTCPConnection>(ZEL_CONNECTION_TYPE_NETWORK, device.TcpPort(), 1,
                                                static_cast<int>(AddressOf(device)), LowLevelHandle(fd),
                                                userHandle);
  }
};

class UdpMedium : public MediumUnderTest {
 public:
  std::string Name() const override { return "UDP"; }
  boost::shared_ptr<Connection> Connect(zelsim::SimServer& device, int userHandle) override {
    // The UDP connection takes the port, timeout and address directly and starts with the
    // library's initial maximum packet size.
    return boost::make_shared<OSIndepUDPConnection>(userHandle, device.UdpPort(), kOpenTimeoutMs,
                                                    AddressOf(device),
                                                    OSIndepUDPConnection::kInitialPacketMaxBytes);
  }
};

}  // namespace

// USB comes from MakeUsbMedium; the final nullptr is reached only for a value outside the enum.
std::unique_ptr<MediumUnderTest> MakeMedium(Medium medium) {
  switch (medium) {
    case Medium::kTcp:
      return std::unique_ptr<MediumUnderTest>(new TcpMedium());
    case Medium::kUdp:
      return std::unique_ptr<MediumUnderTest>(new UdpMedium());
    case Medium::kUsb:
      return MakeUsbMedium();
  }
  return nullptr;
}
