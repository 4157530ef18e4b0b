#ifndef ZEL_POSIX_NIXTCPCONNECTION_H
#define ZEL_POSIX_NIXTCPCONNECTION_H

#include <atomic>
#include <cstdint>

#include "os_indep/transport/Connection.h"
#include "posix/NetworkReconnector.h"

// Modbus TCP to a network device over one connected stream socket (the
// low-level handle). The identifier is the device's IPv4 address.
//
// An exchange is two system calls, a send and one receive (the socket
// time-outs are set only when they change), and allocates nothing: a read
// receives whatever has arrived into the connection's own buffer and hands
// the caller its reply from there.
class NixTCPConnection : public Connection {
 public:
  // What one receive takes in: the largest packet a device sends.
  static constexpr int kReceiveBufferBytes = 1040;
  // Trailing bytes after a reply that are discarded; a larger surplus is
  // kept for the next read.
  static constexpr int kMaxDiscardedSurplus = 7;

  NixTCPConnection(ZEL_ConnectionType connectionType, int port, int state, int identifier,
                   const LowLevelHandle& lowLevelHandle, int userHandle);
  ~NixTCPConnection() override;

  void CloseAnyConnections() override;
  void AbortAnyConnections() override;
  void InitialFlushIfNeeded(ZEL_DeviceType) override {}
  bool PassiveReconnect() override { return reconnector.PassiveReconnect(); }
  bool ActiveReconnect() override;
  bool NeedsActiveReconnect() override { return reconnector.NeedsActiveReconnect(); }
  bool NeedsSearchReconnect() override { return reconnector.NeedsSearchReconnect(); }
  int GetUSBMaxPacketSize() override { throw static_cast<int>(1221); }

  NetworkReconnector& GetReconnector() { return reconnector; }
  int GetSocket() const { return socketFd.load(std::memory_order_relaxed); }

 protected:
  void WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) override;
  int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) override;

 private:
  // Receives the rest of a reply that arrived in pieces, until the Modbus
  // length field says it is whole, count bytes are in, or the deadline.
  int ReceiveRemainder(int fd, uint8_t* bytes, int received, int count, int timeoutMs);
  // Puts what has arrived after the bytes kept from an earlier receive (if
  // any) and returns how many bytes the buffer now holds; 0 when nothing
  // arrived or the socket failed. Waits only when nothing was kept.
  int FillReceiveBuffer(int fd);
  // The warning for 1 to kMaxDiscardedSurplus bytes dropped after a reply,
  // with everything the receive took in.
  void LogDiscardedSurplus(int available, int surplus);
  void InstallSocket(int fd);
  // Stops new exchanges, wakes any in progress and releases the descriptor
  // once none can still be using it.
  void RetireSocket();
  void ReleaseRetiredSocketIfIdle();

  // Marks one send or receive in progress for its whole duration, so a close
  // from another thread never releases a descriptor number under it.
  class ExchangeInFlight {
   public:
    explicit ExchangeInFlight(NixTCPConnection& owner) : owner(owner) { owner.exchangesInFlight.fetch_add(1); }
    ~ExchangeInFlight() {
      owner.exchangesInFlight.fetch_sub(1);
      owner.ReleaseRetiredSocketIfIdle();
    }
    ExchangeInFlight(const ExchangeInFlight&) = delete;
    ExchangeInFlight& operator=(const ExchangeInFlight&) = delete;

   private:
    NixTCPConnection& owner;
  };

  std::atomic<int> socketFd;
  std::atomic<int> retiredSocketFd{-1};
  std::atomic<int> exchangesInFlight{0};
  int appliedSendTimeoutMs = -1;
  int appliedReceiveTimeoutMs = -1;
  // Touched only by reads, which the check-out lock serialises, and by
  // InstallSocket, which the reconnection runs while no command reads.
  uint8_t receiveBuffer[kReceiveBufferBytes];
  // Bytes [heldStart, heldEnd) of receiveBuffer arrived after an earlier
  // reply and belong to the next read.
  int heldStart = 0;
  int heldEnd = 0;
  NetworkReconnector reconnector;
};

#endif
