#ifndef ZEL_POSIX_NIXTCPCONNECTION_H
#define ZEL_POSIX_NIXTCPCONNECTION_H

#include <atomic>
#include <cstdint>

#include "os_indep/transport/Connection.h"
#include "posix/NetworkReconnector.h"

// Modbus TCP to a network device over one connected stream socket (the
// low-level handle). The identifier is the device's IPv4 address.
//
// Exchanges allocate nothing: the look-ahead buffer is a member, and the
// socket time-outs are set only when they change.
class NixTCPConnection : public Connection {
 public:
  // The look-ahead of a read: the largest packet a device sends.
  static constexpr int kMaxPeekBytes = 1040;
  // Trailing bytes after a reply that are discarded rather than left for the
  // next read.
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
  uint8_t peekBuffer[kMaxPeekBytes];
  NetworkReconnector reconnector;
};

#endif
