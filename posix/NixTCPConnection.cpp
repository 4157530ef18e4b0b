#include "posix/NixTCPConnection.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/StopToken.h"

namespace {

constexpr int kModbusLengthPrefixBytes = 6;

// A time-out of 0 would make the socket wait forever; the shortest real wait
// stands in for it.
timeval ToTimeval(int timeoutMs) {
  if (timeoutMs <= 0) {
    timeoutMs = 1;
  }
  timeval value{};
  value.tv_sec = timeoutMs / 1000;
  value.tv_usec = (timeoutMs % 1000) * 1000;
  return value;
}

// The whole length of the Modbus packet whose first bytes are in bytes,
// capped at count; count while the length field has not arrived.
int ExpectedPacketBytes(const uint8_t* bytes, int received, int count) {
  if (received < kModbusLengthPrefixBytes) {
    return count;
  }
  int total = kModbusLengthPrefixBytes + ((bytes[4] << 8) | bytes[5]);
  return total < count ? total : count;
}

}  // namespace

NixTCPConnection::NixTCPConnection(ZEL_ConnectionType connectionType, int port, int state, int identifier,
                                   const LowLevelHandle& lowLevelHandle, int userHandle)
    : Connection(connectionType, ZEL_PROTOCOL_TCP, port, state, identifier, lowLevelHandle, userHandle),
      socketFd(lowLevelHandle.GetMode() == LowLevelHandle::INT ? lowLevelHandle.GetAsInt() : -1),
      receiveBuffer{},
      reconnector(this) {}

NixTCPConnection::~NixTCPConnection() {
  try {
    CloseAnyConnections();
  } catch (...) {
  }
}

void NixTCPConnection::CloseAnyConnections() {
  // An earlier abort may have cleared the open flag already; the socket is
  // retired here either way (once).
  TestAndClearOpen();
  RetireSocket();
}

void NixTCPConnection::AbortAnyConnections() {
  // Takes no lock: another thread may be inside recv or send on this socket.
  TestAndClearOpen();
  RetireSocket();
}

void NixTCPConnection::RetireSocket() {
  int fd = socketFd.exchange(-1);
  if (fd < 0) {
    return;
  }
  // The shutdown wakes a send or receive still waiting on the socket; the
  // close waits until no exchange holds the descriptor, so its number cannot
  // be handed to an unrelated socket under that thread's feet. An exchange
  // announces itself before it loads the descriptor, so either it sees -1 or
  // its count is seen here.
  if (shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    Logger::GetLogger()->Logf(ZEL_ERROR, GetUserHandle(), "shutdown error: %s",
                              Platform::ErrnoText(errno).c_str());
  }
  retiredSocketFd.store(fd);
  ReleaseRetiredSocketIfIdle();
}

void NixTCPConnection::ReleaseRetiredSocketIfIdle() {
  if (exchangesInFlight.load() != 0) {
    return;
  }
  int fd = retiredSocketFd.exchange(-1);
  if (fd >= 0 && close(fd) != 0) {
    Logger::GetLogger()->Logf(ZEL_ERROR, GetUserHandle(), "close error: %s", Platform::ErrnoText(errno).c_str());
  }
}

bool NixTCPConnection::ActiveReconnect() {
  int newSocket = -1;
  if (!reconnector.ActiveReconnect(&newSocket)) {
    return false;
  }
  InstallSocket(newSocket);
  return true;
}

void NixTCPConnection::InstallSocket(int fd) {
  int old = socketFd.exchange(fd);
  if (old >= 0 && old != fd) {
    close(old);
  }
  appliedSendTimeoutMs = -1;
  appliedReceiveTimeoutMs = -1;
  // What the old socket delivered is no reply on the new one.
  heldStart = heldEnd = 0;
  SetLowlevelHandle(LowLevelHandle(fd));
  SetOpen(true);
}

void NixTCPConnection::WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) {
  ExchangeInFlight inFlight(*this);
  int fd = socketFd.load();
  if (!IsOpen() || fd < 0) {
    Logger::GetLogger()->Log(ZEL_ERROR, "TCP device is not connected; cannot send", GetUserHandle());
    reconnector.NotifySocketIsBroken();
    throw static_cast<int>(ZELE_CANNOT_SEND);
  }
  WaitForPreWriteDelay();

  if (timeoutMs != appliedSendTimeoutMs) {
    timeval value = ToTimeval(timeoutMs);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0) {
      int error = errno;
      reconnector.NotifySocketIsBroken();
      Logger::GetLogger()->Log(ZEL_ERROR,
                               "setsockopt errno: " + Platform::ErrnoText(error) +
                                   ", failure to set SO_SNDTIMEO as " + std::to_string(value.tv_sec) + " sec, " +
                                   std::to_string(value.tv_usec) + " usec",
                               GetUserHandle());
      throw static_cast<int>(ZELE_SOCKET_ERROR);
    }
    appliedSendTimeoutMs = timeoutMs;
  }

  // MSG_NOSIGNAL: a device that went away must not kill the application
  // with SIGPIPE.
  ssize_t sent = send(fd, bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
  if (sent == count) {
    reconnector.NotifySocketIsOk();
    return;
  }
  // A send that failed or stopped half-way leaves the stream out of step
  // with the device: recovery has to start from a new socket.
  reconnector.NotifySocketIsBroken();
  if (sent <= 0) {
    throw static_cast<int>(ZELE_CANNOT_SEND);
  }
  throw static_cast<int>(ZELE_PARTIAL_SEND);
}

int NixTCPConnection::ReceiveRemainder(int fd, uint8_t* bytes, int received, int count, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1);
  int wanted = ExpectedPacketBytes(bytes, received, count);
  while (received < wanted) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      break;
    }
    int ready = Platform::PollOne(fd, POLLIN, static_cast<int>(left));
    if (ready <= 0) {
      break;
    }
    ssize_t more = recv(fd, bytes + received, static_cast<size_t>(wanted - received), MSG_DONTWAIT);
    if (more <= 0) {
      if (more < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      break;  // the device closed, or the socket failed
    }
    received += static_cast<int>(more);
    wanted = ExpectedPacketBytes(bytes, received, count);
  }
  return received;
}

int NixTCPConnection::FillReceiveBuffer(int fd) {
  if (heldStart >= heldEnd) {
    heldStart = heldEnd = 0;
    ssize_t received = recv(fd, receiveBuffer, sizeof(receiveBuffer), 0);
    if (received <= 0) {
      return 0;
    }
    heldEnd = static_cast<int>(received);
    return heldEnd;
  }
  // Bytes kept from an earlier receive come first; whatever else has
  // arrived since joins them without waiting, as a look-ahead would see it.
  int held = heldEnd - heldStart;
  memmove(receiveBuffer, receiveBuffer + heldStart, static_cast<size_t>(held));
  heldStart = 0;
  heldEnd = held;
  ssize_t more = recv(fd, receiveBuffer + held, sizeof(receiveBuffer) - static_cast<size_t>(held), MSG_DONTWAIT);
  if (more > 0) {
    heldEnd += static_cast<int>(more);
  }
  return heldEnd;
}

void NixTCPConnection::LogDiscardedSurplus(int available, int surplus) {
  char text[32 + 3 * kReceiveBufferBytes + 40];
  int length = snprintf(text, sizeof(text), "%d extra bytes detected, full packet: 0x", surplus);
  for (int i = 0; i < available && length < static_cast<int>(sizeof(text)) - 40; ++i) {
    length += snprintf(text + length, sizeof(text) - static_cast<size_t>(length), "%02X ", receiveBuffer[i]);
  }
  snprintf(text + length, sizeof(text) - static_cast<size_t>(length), "(read %d more bytes)", surplus);
  Logger::GetLogger()->Log(ZEL_WARNING, text, GetUserHandle());
}

int NixTCPConnection::ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
  *numRead = 0;
  ExchangeInFlight inFlight(*this);
  int fd = socketFd.load();
  if (!IsOpen() || fd < 0) {
    Logger::GetLogger()->Log(ZEL_ERROR, "TCP device is not connected; cannot receive", GetUserHandle());
    reconnector.NotifySocketIsBroken();
    throw static_cast<int>(ZELE_NO_RESPONSE);
  }
  if (timeoutMs != appliedReceiveTimeoutMs) {
    timeval value = ToTimeval(timeoutMs);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0) {
      int error = errno;
      reconnector.NotifySocketIsBroken();
      Logger::GetLogger()->Logf(ZEL_WARNING, GetUserHandle(),
                                "NixTCPConnection::ReadBytes setsockopt returned: %d / %s", error,
                                Platform::ErrnoText(error).c_str());
      throw static_cast<int>(ZELE_SOCKET_ERROR);
    }
    appliedReceiveTimeoutMs = timeoutMs;
  }

  // In a thread that can be told to stop (the reconnect thread and its
  // searches) the wait is made where the stop reaches it; the receive then
  // finds the reply waiting. Bytes kept from an earlier receive need no wait.
  if (heldStart >= heldEnd && StopToken::Current() != nullptr && Platform::PollOne(fd, POLLIN, timeoutMs) == 0) {
    reconnector.NotifySocketIsBroken();
    throw static_cast<int>(ZELE_NO_RESPONSE);
  }
  // One receive of whatever has arrived, up to the largest packet a device
  // sends, waits for the reply (bounded by the receive time-out) and shows
  // whether junk trails it, where a look-ahead and a receive would be two
  // system calls.
  int available = FillReceiveBuffer(fd);
  if (available <= 0) {
    // A receive time-out (EAGAIN), a dead connection (ETIMEDOUT, ECONNRESET)
    // and an orderly close by the device (0, errno stale) all leave the
    // socket unusable for the next command.
    reconnector.NotifySocketIsBroken();
    throw static_cast<int>(ZELE_NO_RESPONSE);
  }
  int received = available < count ? available : count;
  memcpy(bytes, receiveBuffer, static_cast<size_t>(received));
  int surplus = available - count;
  if (surplus > kMaxDiscardedSurplus) {
    // More than a few stray bytes is likely a whole later reply: it stays
    // for the next read, as if it were still in the socket.
    heldStart = count;
  } else {
    heldStart = heldEnd = 0;
    if (surplus >= 1) {
      LogDiscardedSurplus(available, surplus);
    }
  }
  int total = received;
  if (total < count) {
    // TCP may deliver one reply in several segments.
    total = ReceiveRemainder(fd, bytes, total, count, timeoutMs);
  }
  *numRead = total;
  if (total == count) {
    reconnector.NotifySocketIsOk();
    return 0;
  }
  int error = errno;
  // 8 bytes is the bare header that answers a write; the caller decides.
  if (total != 8) {
    Logger::GetLogger()->Logf(ZEL_ERROR, GetUserHandle(),
                              "TCP device read expected %d bytes, got %d bytes.  errno: %s (%d)", count, total,
                              Platform::ErrnoText(error).c_str(), error);
    reconnector.NotifySocketIsBroken();
  }
  return ZELE_INCORRECT_NUM_RESPONSE_BYTES;
}
