#ifndef ZEL_OS_INDEP_TRANSPORT_OSINDEPUDPCONNECTION_H
#define ZEL_OS_INDEP_TRANSPORT_OSINDEPUDPCONNECTION_H

#include <netinet/in.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>

#include "os_indep/transport/Connection.h"

// Modbus packets carried in UDP datagrams to one network device (port 52362
// on Ethernet, 502 on WiFi). The identifier and the low-level handle both
// hold the device's IPv4 address in network byte order; the socket is the
// connection's own from construction to destruction, so close and abort have
// nothing to do.
class OSIndepUDPConnection : public Connection {
 public:
  // Packet limit of a connection whose attributes are not loaded yet.
  static constexpr int kInitialPacketMaxBytes = 64;
  static constexpr int kPassiveReadBytes = 1040;
  static constexpr int kPassiveReadTimeoutMs = 10;

  // address: IPv4 in network byte order. Throws 1233 when no socket can be
  // made.
  OSIndepUDPConnection(int userHandle, int port, int initialTimeoutMs, uint32_t address, int packetMaxBytes);
  ~OSIndepUDPConnection() override;

  void CloseAnyConnections() override {}
  void AbortAnyConnections() override {}
  void InitialFlushIfNeeded(ZEL_DeviceType) override {}
  bool PassiveReconnect() override;
  bool ActiveReconnect() override;
  bool NeedsActiveReconnect() override { return true; }
  bool NeedsSearchReconnect() override { return passiveAttempts > 2; }
  int GetUSBMaxPacketSize() override { throw static_cast<int>(1221); }
  void DiscardWaitingInput() override;

  bool IsBroken() const { return broken.load(std::memory_order_relaxed); }
  int GetPassiveAttempts() const { return passiveAttempts; }
  int GetSocket() const { return socketFd; }

 protected:
  void WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) override;
  int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) override;

 private:
  bool ReadAttempt();
  // Sets the socket's receive time-out when it differs from the last one
  // set; false when the socket refuses it.
  bool SetReceiveTimeout(int timeoutMs);

  int socketFd;
  sockaddr_in destination;
  timeval timeout;
  int appliedReceiveTimeoutMs = -1;
  int passiveAttempts = 0;
  std::atomic<bool> broken{false};
};

#endif
