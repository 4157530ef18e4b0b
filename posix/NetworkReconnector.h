#ifndef ZEL_POSIX_NETWORKRECONNECTOR_H
#define ZEL_POSIX_NETWORKRECONNECTOR_H

#include <atomic>
#include <cstdint>

#include "os_indep/device/DeviceTypes.h"

class NixTCPConnection;

// Recovery state of one TCP connection: whether its socket is broken and how
// many passive (wait for the device to answer on the old socket) and active
// (new socket after a discovery probe) attempts failed since the last
// success. Its callers serialise attempts per device; it has no lock.
class NetworkReconnector {
 public:
  // Bytes a passive attempt drains and a discovery answer is at most.
  static constexpr int kPassiveReadBytes = 1040;
  static constexpr int kPassiveReadTimeoutMs = 10;
  static constexpr int kDiscoveryAnswerBytes = 10;
  // The reconnection probe is sent again this often until its time-out.
  static constexpr int kProbeResendMs = 100;

  explicit NetworkReconnector(NixTCPConnection* connection);
  ~NetworkReconnector();
  NetworkReconnector(const NetworkReconnector&) = delete;
  NetworkReconnector& operator=(const NetworkReconnector&) = delete;

  void NotifySocketIsOk() { broken.store(false, std::memory_order_relaxed); }
  void NotifySocketIsBroken() { broken.store(true, std::memory_order_relaxed); }
  bool IsBroken() const { return broken.load(std::memory_order_relaxed); }

  // Drains what the device still sends on the old socket: true when a read
  // completes or returns at least one byte.
  bool PassiveReconnect();
  // Only a broken socket needs one: after more than 3 passive attempts, or
  // at once for a Heron whose firmware is above 1.0148.
  bool NeedsActiveReconnect();
  // Probes the device over UDP and, when it answers with its own type,
  // replaces the connection's socket by a new TCP connection (*newSocket).
  // The old socket is left untouched when the probe fails.
  bool ActiveReconnect(int* newSocket);
  bool NeedsSearchReconnect() const { return activeAttempts > 1; }
  // Whether the device answers the discovery probe within timeoutMs.
  bool CheckUDPConnectivity(int timeoutMs);
  // One discovery answer on socket within timeoutMs: true when it is 10
  // bytes, not an error answer, and carries deviceType. An answer of any
  // other length (truncated or overlong) is dropped, logged and counted.
  // 1233 when the wait fails.
  static bool ReceiveUDPResponse(int socket, int timeoutMs, ZEL_DeviceType deviceType);
  // Probe answers of the wrong length dropped by this process.
  static uint64_t GetRejectedProbeAnswers() { return rejectedProbeAnswers.load(std::memory_order_relaxed); }

  int GetPassiveAttempts() const { return passiveAttempts; }
  int GetActiveAttempts() const { return activeAttempts; }

 private:
  bool ProbeDevice(int timeoutMs);

  static std::atomic<uint64_t> rejectedProbeAnswers;

  NixTCPConnection* connection;
  int passiveAttempts = 0;
  int activeAttempts = 0;
  std::atomic<bool> broken{false};
  int pendingSocket = 0;
};

#endif
