/*
 * Reads a device's stream from a TCP socket this object owns and closes. A read first takes
 * whatever is queued without waiting, and only when nothing is queued polls for up to waitMs
 * before trying once more. Failures are stored through RecordError, and ReadStream returns the
 * byte count, 0 for no data yet, or -1 once the socket is gone or failed. EndConnection only shuts
 * the socket down, which makes later reads see the close, while CloseAnyStreamConnections, also
 * run by the destructor, releases the descriptor under socketLock.
 */
#include "posix/NixTCPAutoResponseConnection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

NixTCPAutoResponseConnection::NixTCPAutoResponseConnection(int socket, int userHandle, unsigned timeoutMs)
    : AutoResponseConnection(userHandle), socket(socket), timeout(timeoutMs) {
  // Applies the receive time-out at once, so a socket that rejects it makes construction throw
  // ZELE_SOCKET_ERROR.
  SetTimeoutMS(timeoutMs);
}

NixTCPAutoResponseConnection::~NixTCPAutoResponseConnection() {
  CloseAnyStreamConnections();
}

int NixTCPAutoResponseConnection::ReadStream(uint8_t* bytes, int numBytes, int bytesPerPacket, int waitMs) {
  int fd = socket;
  if (fd < 0) {
    RecordError(EBADF);
    return -1;
  }
  // Data already waiting is taken without a poll: at high rates it nearly
  // always is.
  ssize_t received = recv(fd, bytes, static_cast<size_t>(numBytes), MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd entry{fd, POLLIN, 0};
    // A negative wait is made 0, so the poll only checks and returns at once.
    int ready = poll(&entry, 1, waitMs < 0 ? 0 : waitMs);
    if (ready < 0) {
      if (errno == EINTR) {
        // An interrupted poll returns 0 with no error recorded, so the caller simply reads again.
        return 0;
      }
      RecordError(errno);
      return -1;
    }
    if (ready == 0) {
      RecordError(ETIMEDOUT);
      return 0;
    }
    received = recv(fd, bytes, static_cast<size_t>(numBytes), MSG_DONTWAIT);
  }
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      return 0;
    }
    RecordError(errno);
    return -1;
  }
  if (received == 0) {
    // The device closed the stream: retrying would spin on a dead socket.
    RecordError(ECONNRESET);
    MarkClosedByPeer();
    return -1;
  }
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  if (logger->WouldLog(ZEL_STREAM_PACKET)) {
    // Packets are logged in bytesPerPacket pieces with a shorter last one: 100 bytes at 48 per
    // packet log as 48, 48 and 4.
    for (ssize_t offset = 0; offset < received; offset += bytesPerPacket) {
      int chunk = static_cast<int>(std::min<ssize_t>(bytesPerPacket, received - offset));
      logger->LogStreamPacket(userHandle, ZEL_READ, bytes + offset, chunk, "stream");
    }
  }
  return static_cast<int>(received);
}

void NixTCPAutoResponseConnection::SetTimeoutMS(unsigned timeoutMs) {
  timeout.store(timeoutMs);
  timeval value{};
  // 2500 ms becomes 2 s and 500000 us; 0 leaves the socket receive without a time-out.
  value.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0) {
    perror("SetTimeout setsockopt");
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
}

void NixTCPAutoResponseConnection::CloseAnyStreamConnections() {
  std::lock_guard<std::mutex> lock(socketLock);
  if (socket >= 0) {
    close(socket);
    socket = -1;
  }
}

void NixTCPAutoResponseConnection::EndConnection() {
  std::lock_guard<std::mutex> lock(socketLock);
  // ENOTCONN is not reported: the connection is already gone, which is what the shutdown is for.
  if (socket >= 0 && shutdown(socket, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    std::ostringstream text;
    text << "NixTCPAutoResponseConnection::EndConnection - shutdown(" << socket << ", " << 2
         << ") received error: " << strerror(errno);
    Logger::GetLogger()->Log(ZEL_WARNING, text.str(), userHandle);
  }
}

void NixTCPAutoResponseConnection::GetHostReceiveBuffer(unsigned* size, unsigned* waiting) {
  std::lock_guard<std::mutex> lock(socketLock);
  *size = 0;
  *waiting = 0;
  if (socket < 0) {
    return;
  }
  int bufferSize = 0;
  socklen_t length = sizeof(bufferSize);
  if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bufferSize, &length) != 0) {
    Logger::GetLogger()->Log(ZEL_ERROR,
                             std::string("getsockopt(..., SO_RCVBUF, ...) failed with errno: ") + strerror(errno),
                             userHandle);
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  // Asks the kernel for the count instead of peeking: a peek with nothing
  // waiting would block for the receive time-out.
  int queued = 0;
  if (ioctl(socket, FIONREAD, &queued) != 0) {
    Logger::GetLogger()->Log(ZEL_ERROR, std::string("recv(..., MSG_PEEK) failed with errno: ") + strerror(errno),
                             userHandle);
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  *size = static_cast<unsigned>(bufferSize);
  *waiting = static_cast<unsigned>(queued);
}

void NixTCPAutoResponseConnection::SetGatherBytes(int bytes) {
  // The kernel then wakes a poll only once this much has arrived; a failure
  // only costs wake-ups.
  int value = bytes < 1 ? 1 : bytes;
  setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof(value));
}
