/*
 * Builds Modbus packets by hand, sends them over TCP or UDP, and reads back framed answers. Every
 * packet starts with an 8-byte header: a big-endian transaction id, a zero protocol id, a length
 * that FixLength fills in once the body is complete, the unit and the function code (76 feedback,
 * 3 read holding, 16 write multiple). A TCP client connects once; a UDP client names its target on
 * each sendto. The object owns its descriptor: the destructor closes it, and a move leaves the
 * source holding -1.
 */
#include "SimTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zelsim {

namespace {
// The port is stored in network byte order and the address is parsed as dotted IPv4 text.
sockaddr_in Endpoint(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  return sa;
}

// Bytes 4 and 5 hold the length and stay zero here, so FixLength must run after the body is
// appended.
std::vector<uint8_t> Header(uint16_t tid, uint8_t unit, uint8_t function) {
  return {static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid), 0, 0, 0, 0, unit, function};
}

// The length counts everything after the first six bytes. For example, a ReadHolding packet is 12
// bytes, so its length is 6.
void FixLength(std::vector<uint8_t>& p) {
  const std::size_t len = p.size() - 6;
  p[4] = static_cast<uint8_t>(len >> 8);
  p[5] = static_cast<uint8_t>(len);
}

// Clamped at zero because poll treats a negative timeout as waiting forever; a passed deadline
// must mean return at once.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

// If socket or connect fails, the client still comes back, holding -1, so Connected() is false and
// every call fails fast. TCP_NODELAY sends small request frames at once instead of holding them
// back to batch.
SimTestClient SimTestClient::Tcp(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Endpoint(address, port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return SimTestClient(fd, true, address, port);
}

SimTestClient SimTestClient::Udp(const std::string& address, int port) {
  // Left unconnected so that answers from any port arrive and the test can see which port answered.
  return SimTestClient(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), false, address, port);
}

SimTestClient::SimTestClient(SimTestClient&& other) noexcept
    : fd_(other.fd_), tcp_(other.tcp_), address_(std::move(other.address_)), port_(other.port_) {
  // Keeps the moved-from object's destructor from closing the descriptor it handed over.
  other.fd_ = -1;
}

SimTestClient::~SimTestClient() {
  if (fd_ >= 0)
    close(fd_);
}

bool SimTestClient::Send(const std::vector<uint8_t>& packet) {
  if (fd_ < 0)
    return false;
  if (tcp_)
    return send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
  sockaddr_in sa = Endpoint(address_, port_);
  return sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) ==
         static_cast<ssize_t>(packet.size());
}

bool SimTestClient::WaitReadable(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

std::vector<uint8_t> SimTestClient::ReceiveExactly(std::size_t n, int timeoutMs) {
  std::vector<uint8_t> out(n);
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // TCP may deliver fewer bytes per recv, so the loop keeps reading until n bytes arrive, the
  // shared deadline passes, the peer closes (0) or recv fails. The result is then cut to what
  // arrived.
  while (fd_ >= 0 && got < n && WaitReadable(RemainingMs(deadline))) {
    const ssize_t r = recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0)
      break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

std::vector<uint8_t> SimTestClient::Receive(int timeoutMs) {
  std::vector<uint8_t> out;
  if (fd_ < 0)
    return out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // UDP: one datagram of up to 65536 bytes. The source port is recorded even when recvfrom fails,
  // and then it reads 0 from the zeroed address.
  if (!tcp_) {
    if (!WaitReadable(timeoutMs))
      return out;
    out.resize(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    lastSourcePort_ = ntohs(from.sin_port);
    return out;
  }
  // TCP: read the 6 leading bytes first, then extend the target by the length field. For example,
  // a length of 5 makes wanted 11. Each recv asks only for the missing bytes, so the start of a
  // following answer stays in the socket.
  std::size_t wanted = 6;
  while (out.size() < wanted) {
    if (!WaitReadable(RemainingMs(deadline)))
      break;
    uint8_t buf[2048];
    const ssize_t n = recv(fd_, buf, wanted - out.size(), 0);
    if (n <= 0)
      break;
    out.insert(out.end(), buf, buf + n);
    // The wanted == 6 test applies the length only once, at the moment the header is complete.
    if (out.size() == 6 && wanted == 6)
      wanted = 6 + ((out[4] << 8) | out[5]);
  }
  return out;
}

std::vector<uint8_t> SimTestClient::Exchange(const std::vector<uint8_t>& packet, int timeoutMs) {
  if (!Send(packet))
    return {};
  return Receive(timeoutMs);
}

bool SimTestClient::WaitForPeerClose(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Any data that arrives is drained and ignored. A recv of 0 (orderly close) or any error other
  // than EINTR or EAGAIN (such as a reset) counts as closed. Running out the deadline with the
  // socket still open returns false.
  while (WaitReadable(RemainingMs(deadline))) {
    uint8_t buf[256];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
      return true;
  }
  return false;
}

namespace {
void PushU16(std::vector<uint8_t>& packet, uint16_t value) {
  packet.push_back(static_cast<uint8_t>(value >> 8));
  packet.push_back(static_cast<uint8_t>(value));
}
}  // namespace

// Each frame is a type byte (1 write, 0 read), a big-endian address, a register count, then the
// data bytes for writes.
std::vector<uint8_t> SimTestClient::Feedback(uint16_t tid, const std::vector<Frame>& frames, uint8_t unit) {
  std::vector<uint8_t> p = Header(tid, unit, 76);
  for (const Frame& f : frames) {
    p.push_back(f.write ? 1 : 0);
    p.push_back(static_cast<uint8_t>(f.address >> 8));
    p.push_back(static_cast<uint8_t>(f.address));
    p.push_back(f.count);
    p.insert(p.end(), f.data.begin(), f.data.end());
  }
  FixLength(p);
  return p;
}

std::vector<uint8_t> SimTestClient::Discovery(uint16_t tid) {
  // A single read of one register at 65000.
  return Feedback(tid, {Read(65000, 1)});
}

std::vector<uint8_t> SimTestClient::ReadHolding(uint16_t tid, uint16_t address, uint16_t count, uint8_t unit) {
  std::vector<uint8_t> p = Header(tid, unit, 3);
  PushU16(p, address);
  PushU16(p, count);
  FixLength(p);
  return p;
}

// The register count is data.size() / 2, and the byte-count field is the data size cut to 8 bits.
std::vector<uint8_t> SimTestClient::WriteMultiple(uint16_t tid, uint16_t address, const std::vector<uint8_t>& data,
                                                  uint8_t unit) {
  std::vector<uint8_t> p = Header(tid, unit, 16);
  const std::size_t count = data.size() / 2;
  PushU16(p, address);
  PushU16(p, static_cast<uint16_t>(count));
  p.push_back(static_cast<uint8_t>(data.size()));
  p.insert(p.end(), data.begin(), data.end());
  FixLength(p);
  return p;
}

std::vector<uint8_t> SimTestClient::U16(uint16_t v) {
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::vector<uint8_t> SimTestClient::U32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// The float's bit pattern is copied unchanged and sent big-endian like a U32; ToF32 reverses it.
std::vector<uint8_t> SimTestClient::F32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return U32(bits);
}

// Reads four big-endian bytes; the caller must provide at least four.
uint32_t SimTestClient::ToU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

float SimTestClient::ToF32(const uint8_t* p) {
  const uint32_t bits = ToU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace zelsim
