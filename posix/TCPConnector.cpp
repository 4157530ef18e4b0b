/*
 * Opens client TCP sockets whose connect is bounded in time. OpenTCPConnection resolves the host,
 * creates a close-on-exec socket, makes it non-blocking and starts connect. An immediate success
 * returns at once. Otherwise ListenWithSelect polls until timeoutMs and reads SO_ERROR to learn
 * how the connect ended. Both success paths leave the socket blocking. The start phase throws int
 * codes, while the wait returns them; OpenTCPConnection then closes the socket and rethrows.
 */
#include "posix/TCPConnector.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

// Resolves the host into *address (IPv4 or IPv6); 1233 on failure.
void Resolve(const std::string& host, int port, sockaddr_storage* address, socklen_t* addressLength, int* family) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* results = nullptr;
  std::string service = std::to_string(port);
  int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &results);
  // On failure, gai_strerror explains the status; results is freed if it was set anyway.
  if (status != 0 || results == nullptr) {
    Logger::GetLogger()->Log(ZEL_ERROR, std::string("getaddrinfo error: ") + gai_strerror(status));
    if (results != nullptr) {
      freeaddrinfo(results);
    }
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  // Only the first result is used. A host with both IPv6 and IPv4 addresses connects with
  // whichever comes first. sockaddr_storage holds either family.
  std::memcpy(address, results->ai_addr, results->ai_addrlen);
  *addressLength = results->ai_addrlen;
  *family = results->ai_family;
  freeaddrinfo(results);
}

}  // namespace

int TCPConnector::OpenTCPConnection(const std::string& host, int port, int timeoutMs, int receiveBufferBytes) {
  int fd = -1;
  if (StartConnectionWithConnect(host, port, timeoutMs, &fd, receiveBufferBytes)) {
    return fd;
  }
  // fd holds the in-progress socket here. On failure it is closed before the code is rethrown, so
  // the caller never owns a half-open socket.
  int result = ListenWithSelect(fd, timeoutMs);
  if (result != 0) {
    CloseTCPConnection(fd);
    throw result;
  }
  return fd;
}

bool TCPConnector::StartConnectionWithConnect(const std::string& host, int port, int /*timeoutMs*/, int* socketOut,
                                              int receiveBufferBytes) {
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  // AF_INET is only a starting value: Resolve overwrites it or throws.
  int family = AF_INET;
  Resolve(host, port, &address, &addressLength, &family);

  // Close-on-exec: a child the application starts must not keep the device's
  // connection alive.
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int error = errno;
    Logger::GetLogger()->Log(ZEL_ERROR, "TCP socket failed with errno: " + std::to_string(error) + " (" +
                                            Platform::ErrnoText(error) + ")");
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  // 0 keeps the system's default size. The size is set before connect, so it is in place when the
  // connection forms.
  if (receiveBufferBytes != 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes)) != 0) {
    int error = errno;
    Platform::CloseSocket(fd);
    Logger::GetLogger()->Log(ZEL_ERROR,
                             "setsockopt(..., SO_RCVBUF, ...) failed with errno: " + Platform::ErrnoText(error));
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  // Commands are small and answered one at a time: without this each one
  // would wait for the delayed acknowledgement of the previous reply.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

  boost::shared_ptr<Platform> platform = PlatformFactory::GetPlatform();
  platform->SetSocketToNonblocking(fd);
  // Non-blocking, so connect returns at once instead of waiting on the system's own connect
  // time-out.
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength);
  if (result == 0) {
    platform->SetSocketToBlocking(fd);
    *socketOut = fd;
    return true;
  }
  // Still in progress: the socket stays non-blocking for ListenWithSelect.
  if (platform->IsConnectInProgress(result)) {
    *socketOut = fd;
    return false;
  }
  int error = errno;
  Platform::CloseSocket(fd);
  Logger::GetLogger()->Log(ZEL_ERROR, "connect failed with errno: " + Platform::ErrnoText(error));
  throw static_cast<int>(ZELE_SOCKET_ERROR);
}

int TCPConnector::ListenWithSelect(int fd, int timeoutMs) {
  // A ready socket means the connect ended, well or badly. 0 is the time-out and a negative value
  // is the poll failing.
  int ready = Platform::PollOne(fd, POLLIN | POLLOUT, timeoutMs);
  if (ready < 0) {
    int error = errno;
    Logger::GetLogger()->Log(ZEL_ERROR, "select failed with errno: " + Platform::ErrnoText(error));
    return ZELE_CONNECT_FAILED;
  }
  if (ready == 0) {
    Logger::GetLogger()->Log(ZEL_ERROR,
                             "select timed out, timeout was " + std::to_string(timeoutMs) + " milliseconds");
    return ZELE_CONNECT_FAILED;
  }
  // A ready socket can still carry a failed connect. SO_ERROR holds its errno, for example
  // ECONNREFUSED when the device refuses.
  int pending = 0;
  socklen_t length = sizeof(pending);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
    int error = errno;
    Logger::GetLogger()->Log(ZEL_ERROR, "getsockopt failed with errno: " + Platform::ErrnoText(error));
    return ZELE_SOCKET_ERROR;
  }
  if (pending != 0) {
    Logger::GetLogger()->Log(ZEL_ERROR, "getsockopt detected error after select: " + Platform::ErrnoText(pending));
    return ZELE_SOCKET_ERROR;
  }
  // Back to blocking, as on an immediate connect, so callers always get a blocking socket.
  PlatformFactory::GetPlatform()->SetSocketToBlocking(fd);
  return 0;
}

void TCPConnector::CloseTCPConnection(int fd) {
  Platform::CloseSocket(fd);
}

int TCPConnector::GetHostSocketPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // On failure it prints the reason and reports port 0.
    perror("getsockname");
    return 0;
  }
  // The port is stored in network byte order; ntohs gives host order, for example 8080.
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}
