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
  GetMutableDevAttributes().SetPacketMaxNumBytes(packetMaxBytes);
  GetMutableDevAttributes().SetUserMaxNumBytes(packetMaxBytes);
}

OSIndepUDPConnection::~OSIndepUDPConnection() {
  Platform::CloseSocket(socketFd);
}

void OSIndepUDPConnection::WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) {
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  ssize_t sent = sendto(socketFd, bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
  if (sent < 0) {
    int error = errno;
    broken.store(true, std::memory_order_relaxed);
    Logger::GetLogger()->Log(ZEL_ERROR, "UDP sendto failed with errno: " + Platform::ErrnoText(error),
                             GetUserHandle());
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  broken.store(false, std::memory_order_relaxed);
}

void OSIndepUDPConnection::ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  *numRead = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{socketFd, POLLIN, 0};
    int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0) {
      int error = errno;
      if (error == EINTR) {
        continue;
      }
      broken.store(true, std::memory_order_relaxed);
      Logger::GetLogger()->Log(ZEL_ERROR, "select errno: " + Platform::ErrnoText(error), GetUserHandle());
      throw static_cast<int>(ZELE_SOCKET_ERROR);
    }
    if (ready == 0) {
      Logger::GetLogger()->Log(ZEL_ERROR, "UDP select() timed out during UDP read -- no response.",
                               GetUserHandle());
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    // MSG_TRUNC reports the datagram's real length, so that a reply longer
    // than expected is not mistaken for a whole one.
    ssize_t length = recvfrom(socketFd, bytes, static_cast<size_t>(count), MSG_TRUNC | MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        continue;
      }
      length = 0;
    } else if (sender.sin_addr.s_addr != destination.sin_addr.s_addr || sender.sin_port != destination.sin_port) {
      // Only the device speaks on this socket; anything else is dropped.
      continue;
    }
    *numRead = length < count ? static_cast<int>(length) : count;
    if (length == count) {
      broken.store(false, std::memory_order_relaxed);
      passiveAttempts = 0;
      return;
    }
    Logger::GetLogger()->Log(ZEL_ERROR, "UDP recv: retVal != EXPECTED_NUM_RESPONSE_BYTES.", GetUserHandle());
    throw static_cast<int>(ZELE_INCORRECT_NUM_RESPONSE_BYTES);
  }
}

bool OSIndepUDPConnection::ReadAttempt() {
  uint8_t bytes[kPassiveReadBytes];
  int numRead = 0;
  try {
    ReadBytes(bytes, kPassiveReadBytes, &numRead, kPassiveReadTimeoutMs);
    return true;
  } catch (int code) {
    return code == ZELE_INCORRECT_NUM_RESPONSE_BYTES && numRead > 0;
  }
}

bool OSIndepUDPConnection::PassiveReconnect() {
  ++passiveAttempts;
  return ReadAttempt();
}

bool OSIndepUDPConnection::ActiveReconnect() {
  if (broken.load(std::memory_order_relaxed)) {
    int fresh = DeviceUtilities::GetUDPSocket();
    Platform::CloseSocket(socketFd);
    socketFd = fresh;
    broken.store(false, std::memory_order_relaxed);
  }
  unsigned char packet[DeviceUtilities::PRODUCT_ID_COMMAND_BYTES];
  int size = DeviceUtilities::GetProductIDCommand(packet);
  try {
    WriteBytes(packet, size, static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000));
  } catch (int) {
    return false;
  }
  return ReadAttempt();
}
