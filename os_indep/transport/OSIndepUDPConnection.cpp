/*
 * A UDP socket bound to one device's IPv4 address and port. Writes go out with sendto. Reads loop
 * with a fixed deadline, drop datagrams from any other sender and report short or long replies as
 * 1264. The broken flag records a socket failure, so ActiveReconnect replaces the socket before it
 * probes with a product ID command. PassiveReconnect only listens for a reply.
 */
#include "os_indep/transport/OSIndepUDPConnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/StopToken.h"

// The state 1 is ZEL_STATE_CONNECTED. The address, in network order as stored in sin_addr, serves
// as both the identifier and the low-level handle. For example, an initialTimeoutMs of 2500 gives
// {2, 500000}.
OSIndepUDPConnection::OSIndepUDPConnection(int userHandle, int port, int initialTimeoutMs, uint32_t address,
                                           int packetMaxBytes)
    : Connection(ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_UDP, port, 1, static_cast<int>(address),
                 LowLevelHandle(static_cast<int>(address)), userHandle),
      socketFd(DeviceUtilities::GetUDPSocket()),
      destination{},
      timeout{initialTimeoutMs / 1000, (initialTimeoutMs % 1000) * 1000} {
  destination.sin_family = AF_INET;
  destination.sin_port = htons(static_cast<uint16_t>(port));
  destination.sin_addr.s_addr = address;
  // The user limit starts equal to the packet limit.
  GetMutableDevAttributes().SetPacketMaxNumBytes(packetMaxBytes);
  GetMutableDevAttributes().SetUserMaxNumBytes(packetMaxBytes);
}

OSIndepUDPConnection::~OSIndepUDPConnection() {
  Platform::CloseSocket(socketFd);
}

void OSIndepUDPConnection::WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) {
  // sendto does not use this. It is kept so ActiveReconnect can give its probe write the most
  // recent time-out.
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  // MSG_NOSIGNAL turns a failure that would raise SIGPIPE into an error return.
  ssize_t sent = sendto(socketFd, bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
  if (sent < 0) {
    int error = errno;
    broken.store(true, std::memory_order_relaxed);
    Logger::GetLogger()->Log(ZEL_ERROR, "UDP sendto failed with errno: " + Platform::ErrnoText(error),
                             GetUserHandle());
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  // A successful send clears a failure recorded earlier, so ActiveReconnect will not replace a
  // working socket.
  broken.store(false, std::memory_order_relaxed);
}

int OSIndepUDPConnection::ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  *numRead = 0;
  // Fixed once for the whole call, and a negative time-out counts as 0, so stray datagrams cannot
  // stretch the read past it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  int waitMs = timeoutMs;
  for (;;) {
    // A blocking receive bounded by the socket's time-out is one system call
    // where a wait and then a receive would be two.
    if (!SetReceiveTimeout(waitMs)) {
      int error = errno;
      broken.store(true, std::memory_order_relaxed);
      Logger::GetLogger()->Log(ZEL_ERROR, "select errno: " + Platform::ErrnoText(error), GetUserHandle());
      throw static_cast<int>(ZELE_SOCKET_ERROR);
    }
    // A thread that can be told to stop waits where the stop reaches it.
    if (StopToken::Current() != nullptr && Platform::PollOne(socketFd, POLLIN, waitMs) == 0) {
      Logger::GetLogger()->Log(ZEL_ERROR, "UDP select() timed out during UDP read -- no response.",
                               GetUserHandle());
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    // MSG_TRUNC reports the datagram's real length, so that a reply longer
    // than expected is not mistaken for a whole one.
    ssize_t length = recvfrom(socketFd, bytes, static_cast<size_t>(count), MSG_TRUNC,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length < 0) {
      int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        Logger::GetLogger()->Log(ZEL_ERROR, "UDP select() timed out during UDP read -- no response.",
                                 GetUserHandle());
        throw static_cast<int>(ZELE_NO_RESPONSE);
      }
      // EINTR falls through to the recomputed wait and tries again.
      if (error != EINTR) {
        // An ICMP error for an earlier datagram, or a failing socket.
        broken.store(true, std::memory_order_relaxed);
        Logger::GetLogger()->Log(ZEL_ERROR, "select errno: " + Platform::ErrnoText(error), GetUserHandle());
        throw static_cast<int>(ZELE_SOCKET_ERROR);
      }
    } else if (sender.sin_addr.s_addr == destination.sin_addr.s_addr && sender.sin_port == destination.sin_port) {
      *numRead = length < count ? static_cast<int>(length) : count;
      if (length == count) {
        broken.store(false, std::memory_order_relaxed);
        // A whole reply resets the count that PassiveReconnect raises.
        passiveAttempts = 0;
        return 0;
      }
      Logger::GetLogger()->Log(ZEL_ERROR, "UDP recv: retVal != EXPECTED_NUM_RESPONSE_BYTES.", GetUserHandle());
      return ZELE_INCORRECT_NUM_RESPONSE_BYTES;
    }
    // Only the device speaks on this socket; anything else is dropped and
    // the wait goes on for what is left of the time-out.
    waitMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (waitMs <= 0) {
      Logger::GetLogger()->Log(ZEL_ERROR, "UDP select() timed out during UDP read -- no response.",
                               GetUserHandle());
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
  }
}

// The last value applied is cached, so the read loop calls setsockopt only when the wait changes.
// The -1 after a failure forces the next call to set it again.
bool OSIndepUDPConnection::SetReceiveTimeout(int timeoutMs) {
  // 0 would mean no time-out at all.
  if (timeoutMs <= 0) {
    // An SO_RCVTIMEO of 0 would block forever.
    timeoutMs = 1;
  }
  if (timeoutMs == appliedReceiveTimeoutMs) {
    return true;
  }
  timeval value{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0) {
    appliedReceiveTimeoutMs = -1;
    return false;
  }
  appliedReceiveTimeoutMs = timeoutMs;
  return true;
}

bool OSIndepUDPConnection::ReadAttempt() {
  uint8_t bytes[kPassiveReadBytes];
  int numRead = 0;
  try {
    // Success is a whole reply or any non-empty short one: either shows that the device answers.
    // ReadReply has set numRead before ReadBytes throws 1264.
    ReadBytes(bytes, kPassiveReadBytes, &numRead, kPassiveReadTimeoutMs);
    return true;
  } catch (int code) {
    return code == ZELE_INCORRECT_NUM_RESPONSE_BYTES && numRead > 0;
  }
}

void OSIndepUDPConnection::DiscardWaitingInput() {
  // Bounded: a device flooding the socket must not keep a reconnection here.
  uint8_t bytes[kPassiveReadBytes];
  // At most 256 datagrams. MSG_DONTWAIT makes an empty socket fail with EAGAIN, which ends the
  // loop. EINTR only uses up one pass.
  for (int i = 0; i < 256; ++i) {
    if (recv(socketFd, bytes, sizeof(bytes), MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR) {
      return;
    }
  }
}

bool OSIndepUDPConnection::PassiveReconnect() {
  // Counted here and reset by the next whole reply.
  ++passiveAttempts;
  return ReadAttempt();
}

bool OSIndepUDPConnection::ActiveReconnect() {
  if (broken.load(std::memory_order_relaxed)) {
    // The new socket is obtained before the old one is closed. The cached receive time-out is
    // reset because the fresh socket has none set.
    int fresh = DeviceUtilities::GetUDPSocket();
    Platform::CloseSocket(socketFd);
    socketFd = fresh;
    appliedReceiveTimeoutMs = -1;
    broken.store(false, std::memory_order_relaxed);
  }
  unsigned char packet[DeviceUtilities::PRODUCT_ID_COMMAND_BYTES];
  int size = DeviceUtilities::GetProductIDCommand(packet);
  try {
    // A failed probe write means the reconnection failed. Otherwise the device's reply is awaited.
    WriteBytes(packet, size, static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000));
  } catch (int) {
    return false;
  }
  return ReadAttempt();
}
