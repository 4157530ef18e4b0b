#ifndef ZEL_OS_INDEP_TRANSPORT_CONNECTION_H
#define ZEL_OS_INDEP_TRANSPORT_CONNECTION_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "os_indep/device/DevAttributes.h"
#include "os_indep/device/DeviceTypes.h"
#include "os_indep/device/LowLevelHandle.h"

// States of a connection.
enum ZEL_DeviceState : int {
  ZEL_STATE_CONNECTED = 1,
  ZEL_STATE_DISCONNECTED = 2,
  ZEL_STATE_COMMUNICATION_FAILED = 3,
};

// One open byte channel to one device (a TCP or UDP socket, a claimed USB
// interface, or nothing at all for the demo device), with what the rest of
// the library needs to know about it and the attributes of the device behind
// it. Shared by the owning ZELDev, search results and commands in flight.
//
// Moving bytes: callers use WriteBytes/ReadBytes (or ReadReply); each medium
// implements WriteBytesToDevice/ReadBytesFromDevice. The public functions log
// every packet that moved through the logger's packet dump, so no medium can
// forget to.
//
// Whoever exchanges packets or closes the transport holds the check-out lock
// (CheckOut/CheckIn) for the whole exchange. AbortAnyConnections takes no lock.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  using PreWriteDelays = std::deque<Clock::time_point>;

  Connection(ZEL_ConnectionType connectionType, ZEL_Protocol protocol, int port, int state, int identifier,
             const LowLevelHandle& lowLevelHandle, int userHandle);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection();

  // True when the state is disconnected (2) or communication failed (3).
  virtual bool IsDisconnected() const;
  // Orderly close of the transport; idempotent.
  virtual void CloseAnyConnections() = 0;
  // Close from the force-close path: must not wait for a lock that a stuck
  // command may hold.
  virtual void AbortAnyConnections() = 0;

  // Sends count bytes as one packet. Errors: 1261 nothing sent / not
  // connected, 1262 partial send, 1233 socket failure, 1221 the medium cannot
  // send.
  void WriteBytes(const uint8_t* bytes, int count, int timeoutMs);
  // Receives up to count bytes; *numRead tells how many arrived (also when it
  // throws). Errors: 1263 nothing received, 1264 fewer bytes than count.
  void ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs);
  // ReadBytes for a caller that expects replies of more than one length (a
  // write is answered by a bare header, an exception by one byte more): a
  // reply of another length than count is returned as 1264, with *numRead
  // telling its length, instead of thrown. Every other failure throws.
  int ReadReply(uint8_t* bytes, int count, int* numRead, int timeoutMs);

  virtual void InitialFlushIfNeeded(ZEL_DeviceType type) = 0;
  virtual bool PassiveReconnect() = 0;
  virtual bool ActiveReconnect() = 0;
  virtual bool NeedsActiveReconnect() = 0;
  virtual bool NeedsSearchReconnect() = 0;
  virtual int GetUSBMaxPacketSize() = 0;
  // Where the device sits on its bus (USB bus number and address), -1 for a
  // medium without one. The identifier of a USB connection is a position in
  // the host's device list, which shifts when another device is unplugged;
  // the location is what tells one attached device from another.
  virtual int GetBusLocation() const { return -1; }
  // Drops replies already waiting to be read. A connection revived in place
  // may still hold answers to commands that failed before it broke; the
  // next exchange must not take one of them for its own. Nothing to drop
  // on a medium whose reads skip stale replies by themselves.
  virtual void DiscardWaitingInput() {}

  ZEL_ConnectionType GetConnectionType() const { return connectionType.load(); }
  void SetConnectionType(ZEL_ConnectionType type) { connectionType.store(type); }
  ZEL_Protocol GetProtocol() const { return protocol; }
  int GetPort() const { return port.load(); }
  void SetPort(int newPort) { port.store(newPort); }
  int GetState() const { return state.load(); }
  void SetState(int newState) { state.store(newState); }
  int GetIdentifier() const { return identifier.load(); }
  void SetIdentifier(int newIdentifier) { identifier.store(newIdentifier); }
  LowLevelHandle GetLowlevelHandle() const;
  void SetLowlevelHandle(const LowLevelHandle& handle);
  int GetUserHandle() const { return userHandle.load(); }
  void SetUserHandle(int handle) { userHandle.store(handle); }
  bool GetUserLevelCommError() const { return userLevelCommError.load(); }
  void SetUserLevelCommError(bool failed) { userLevelCommError.store(failed); }
  bool IsOpen() const { return open.load(); }
  const DevAttributes& GetDevAttributes() const { return attributes; }
  DevAttributes& GetMutableDevAttributes() { return attributes; }

  // The exchange lock. A lock failure is a system error (std::system_error),
  // not an error code.
  void CheckOut() { checkOutLock.lock(); }
  void CheckIn() { checkOutLock.unlock(); }

  // Replaces the whole queue of earliest times for the next writes.
  void SetPreWriteDelays(const PreWriteDelays& delays);
  size_t GetNumPreWriteDelays() const;

  APIConnectionType GetAPIConnectionType() const;
  bool SupportsFeedback() const { return attributes.SupportsFeedback(); }
  // Whether every packet must start with two zero bytes.
  bool NeedsPaddedZeros() const;
  // The IPv4 address as a host-order number (192.168.1.10 -> 0xC0A8010A);
  // 0 for a medium that is not a network.
  uint32_t GetNativeEndianIPAddress() const;
  // USB identifier in decimal, or the dotted address of a network device.
  std::string GetUserFriendlyIdentifier() const;

  // Same device, same medium, protocol and port.
  bool operator==(const Connection& other) const;
  bool operator!=(const Connection& other) const { return !(*this == other); }

 protected:
  virtual void WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) = 0;
  // Returns 0 when count bytes arrived and 1264 for a reply of another
  // length (*numRead tells how many bytes arrived); throws every other
  // failure (1263 when nothing arrived). A short reply is returned, not
  // thrown, because it is the normal answer to a write.
  virtual int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) = 0;

  // For media that honour the queue: waits until the front time point (if it
  // lies in the future) and consumes it. One entry per write.
  void WaitForPreWriteDelay();
  void SetOpen(bool isOpen) { open.store(isOpen); }
  // Clears the open flag; true when it was set (the caller then closes).
  bool TestAndClearOpen() { return open.exchange(false); }

 private:
  std::atomic<ZEL_ConnectionType> connectionType;
  const ZEL_Protocol protocol;
  std::atomic<int> port;
  std::atomic<int> state;
  std::atomic<int> identifier;
  std::atomic<int> userHandle;
  std::atomic<bool> userLevelCommError{false};
  std::atomic<bool> open{true};

  mutable std::mutex memberLock;  // guards lowLevelHandle and preWriteDelays
  LowLevelHandle lowLevelHandle;
  PreWriteDelays preWriteDelays;

  std::mutex checkOutLock;
  DevAttributes attributes;
};

#endif
