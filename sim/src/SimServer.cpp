#include "zelsim/SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "zelsim/SimBytes.h"

namespace zelsim {

namespace {
constexpr int kPollCapMs = 250;
constexpr int kMaxReadsPerTurn = 16;
constexpr auto kControlTimeout = std::chrono::seconds(2);
constexpr std::size_t kMaxDatagram = 65536;
constexpr std::size_t kModbusPrefix = 6;

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

// An abrupt close (RST), as the host sees a device that vanished.
void CloseAbruptly(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

int BoundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return -1;
  return ntohs(sa.sin_port);
}
}  // namespace

SimServer::SimServer(std::shared_ptr<SimDevice> device, std::string address, int tcpPort, int udpPort,
                     int streamPort)
    : device_(std::move(device)),
      address_(std::move(address)),
      tcpPort_(tcpPort),
      udpPort_(udpPort),
      streamPort_(streamPort) {}

SimServer::~SimServer() {
  Stop();
}

int SimServer::Bind() {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address_.c_str(), &sa.sin_addr) != 1)
    return EINVAL;

  // The UDP socket first: a device that went away keeps it bound, so a fleet looking for a free
  // address stops here and never holds the away device's TCP port, not even for a moment.
  // No SO_REUSEADDR here: on Linux it would let two UDP sockets share a port.
  udpFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udpFd_ < 0)
    return errno;
  sa.sin_port = htons(static_cast<uint16_t>(udpPort_));
  if (bind(udpFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
    CloseSockets();
    return err;
  }
  SetNonBlocking(udpFd_);
  udpPort_ = BoundPort(udpFd_);
  const int listenerError = BindListener();
  if (listenerError != 0) {
    CloseSockets();
    return listenerError;
  }
  return 0;
}

namespace {
// Returns the listening socket, or -errno.
int Listen(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    return -EINVAL;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -errno;
  int one = 1;
  // Lets a device come back while old connections sit in TIME_WAIT; Linux still refuses a second
  // listener on the same address and port, which is what makes address allocation safe.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
    const int err = errno;
    close(fd);
    return -err;
  }
  SetNonBlocking(fd);
  return fd;
}
}  // namespace

int SimServer::BindListener() {
  // Only the listeners: a device coming back keeps its UDP socket, and with it its address, while
  // it retries.
  const int fd = Listen(address_, tcpPort_);
  if (fd < 0)
    return -fd;
  if (streamPort_ >= 0) {
    const int streamFd = Listen(address_, streamPort_);
    if (streamFd < 0) {
      close(fd);
      return -streamFd;
    }
    streamListenFd_ = streamFd;
    streamPort_ = BoundPort(streamFd);
  }
  listenFd_ = fd;
  tcpPort_ = BoundPort(listenFd_);
  return 0;
}

void SimServer::CloseClientsAndListener() {
  for (Client& c : clients_)
    CloseAbruptly(c.fd);
  clients_.clear();
  if (listenFd_ >= 0)
    close(listenFd_);
  listenFd_ = -1;
  if (streamListenFd_ >= 0)
    close(streamListenFd_);
  streamListenFd_ = -1;
  device_->Stream().DropSocket();
  std::lock_guard<std::mutex> lock(mutex_);
  connectionCount_ = 0;
}

void SimServer::CloseSockets() {
  for (Client& c : clients_)
    CloseAbruptly(c.fd);
  clients_.clear();
  if (listenFd_ >= 0)
    close(listenFd_);
  if (streamListenFd_ >= 0)
    close(streamListenFd_);
  if (udpFd_ >= 0)
    close(udpFd_);
  listenFd_ = -1;
  streamListenFd_ = -1;
  udpFd_ = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  connectionCount_ = 0;
}

int SimServer::Start() {
  if (thread_.joinable())
    return EALREADY;
  const int err = Bind();
  if (err != 0)
    return err;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    const int e = errno;
    CloseSockets();
    return e;
  }
  const SimDeviceConfig& config = device_->Config();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    if (config.awayAtMs > 0) {
      hasScheduledAway_ = true;
      scheduledAwayAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.awayAtMs);
      scheduledAwayForMs_ = config.awayForMs;
    }
  }
  thread_ = std::thread(&SimServer::Run, this);
  return 0;
}

void SimServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  Wake();
  if (thread_.joinable())
    thread_.join();
  CloseSockets();
  if (wakeFd_ >= 0)
    close(wakeFd_);
  wakeFd_ = -1;
}

void SimServer::Wake() {
  if (wakeFd_ < 0)
    return;
  const uint64_t one = 1;
  ssize_t ignored = write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

bool SimServer::GoAway(std::chrono::milliseconds forHowLong) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable() || stop_)
    return false;
  wantAway_ = true;
  hasReturnTime_ = forHowLong.count() > 0;
  returnAt_ = std::chrono::steady_clock::now() + forHowLong;
  lock.unlock();
  Wake();
  lock.lock();
  return changed_.wait_for(lock, kControlTimeout, [this] { return away_ || stop_; }) && away_;
}

bool SimServer::ComeBack() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable() || stop_)
    return false;
  wantAway_ = false;
  hasReturnTime_ = false;
  lock.unlock();
  Wake();
  lock.lock();
  return changed_.wait_for(lock, kControlTimeout, [this] { return !away_ || stop_; }) && !away_;
}

bool SimServer::ComeBackAs(const std::string& address, std::shared_ptr<SimDevice> device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The serving thread touches neither the address nor the device while away.
    if (!away_ || !wantAway_)
      return false;
    if (!address.empty() && address != address_) {
      address_ = address;
      moved_ = true;
    }
    if (device)
      device_ = std::move(device);
  }
  return ComeBack();
}

void SimServer::SetOutage(bool on) {
  outage_.store(on);
  device_->Stream().SetOutage(on);
  Wake();
}

bool SimServer::IsAway() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return away_;
}

bool SimServer::WaitForAway(bool away, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return away_ == away; });
}

int SimServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectionCount_;
}

void SimServer::ApplyAwayRequest(std::chrono::steady_clock::time_point now) {
  bool goAway = false;
  bool comeBack = false;
  bool moved = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hasScheduledAway_ && now >= scheduledAwayAt_) {
      hasScheduledAway_ = false;
      wantAway_ = true;
      hasReturnTime_ = scheduledAwayForMs_ > 0;
      returnAt_ = now + std::chrono::milliseconds(scheduledAwayForMs_);
    }
    if (wantAway_ && hasReturnTime_ && now >= returnAt_) {
      wantAway_ = false;
      hasReturnTime_ = false;
    }
    goAway = wantAway_ && !away_;
    comeBack = !wantAway_ && away_;
    moved = moved_;
  }
  if (goAway) {
    // The UDP socket stays bound (and silent) while away: it keeps the address of this device, so
    // that a fleet of another process cannot take it before the device comes back.
    CloseClientsAndListener();
    std::lock_guard<std::mutex> lock(mutex_);
    away_ = true;
  } else if (comeBack && (moved ? (CloseSockets(), Bind()) : BindListener()) == 0) {
    // A failed bind (someone took the port meanwhile) is retried on the next turn of the loop.
    std::lock_guard<std::mutex> lock(mutex_);
    away_ = false;
    moved_ = false;
  }
  if (goAway || comeBack)
    changed_.notify_all();
}

int SimServer::NextTimerMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  auto next = now + std::chrono::milliseconds(kPollCapMs);
  if (hasScheduledAway_)
    next = std::min(next, scheduledAwayAt_);
  if (wantAway_ && hasReturnTime_)
    next = std::min(next, returnAt_);
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::max<long long>(0, ms));
}

bool SimServer::WaitInterruptibly(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void SimServer::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_)
        break;
    }
    ApplyAwayRequest(std::chrono::steady_clock::now());

    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    if (listenFd_ >= 0)
      fds.push_back({listenFd_, POLLIN, 0});
    if (udpFd_ >= 0)
      fds.push_back({udpFd_, POLLIN, 0});
    if (streamListenFd_ >= 0)
      fds.push_back({streamListenFd_, POLLIN, 0});
    for (const Client& c : clients_)
      fds.push_back({c.fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), NextTimerMs());
    if (ready <= 0)
      continue;

    if (fds[0].revents != 0) {
      uint64_t drained;
      ssize_t ignored = read(wakeFd_, &drained, sizeof drained);
      (void)ignored;
      continue;  // re-check stop and away requests before touching sockets
    }
    std::size_t i = 1;
    const bool pendingAccept = listenFd_ >= 0 && fds[i++].revents != 0;
    if (udpFd_ >= 0 && fds[i++].revents != 0)
      ServeUdp();
    if (streamListenFd_ >= 0 && fds[i++].revents != 0)
      AcceptStreamClient();
    // Clients accepted in this turn are not in fds; serve the ones that were, then drop the closed ones.
    const std::size_t polledClients = fds.size() - i;
    std::vector<std::size_t> finished;
    for (std::size_t k = 0; k < polledClients; ++k) {
      if (fds[i + k].revents != 0 && !ServeClient(clients_[k]))
        finished.push_back(k);
    }
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
      close(clients_[*it].fd);
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    if (!finished.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      connectionCount_ = static_cast<int>(clients_.size());
    }
    // Last, so that connections ended in this turn have freed their slots.
    if (pendingAccept)
      AcceptClient();
  }
}

void SimServer::ServeAllClients() {
  for (std::size_t k = clients_.size(); k-- > 0;) {
    if (!ServeClient(clients_[k])) {
      close(clients_[k].fd);
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
}

void SimServer::AcceptClient() {
  // Drain the whole backlog: a host that reconnects in a loop must never meet a full queue, whose
  // dropped SYNs would cost it a one-second retransmission.
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    // Slots held by hosts that already hung up (their end may still sit unread) are freed first.
    if (static_cast<int>(clients_.size()) >= kMaxTcpConnections)
      ServeAllClients();
    if (static_cast<int>(clients_.size()) >= kMaxTcpConnections) {
      close(fd);  // a device has a fixed number of connection slots
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    clients_.push_back(Client{fd, {}, 0});
    std::lock_guard<std::mutex> lock(mutex_);
    connectionCount_ = static_cast<int>(clients_.size());
  }
}

void SimServer::AcceptStreamClient() {
  for (;;) {
    const int fd = accept4(streamListenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    if (outage_.load()) {
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A device streams to one host: the newest connection takes the stream over.
    device_->Stream().AttachSocket(fd);
  }
}

bool SimServer::ServeClient(Client& client) {
  // Bounded per turn so that one busy host cannot starve the others.
  for (int reads = 0; reads < kMaxReadsPerTurn; ++reads) {
    uint8_t buf[4096];
    const ssize_t n = recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0)
      return false;
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (outage_.load()) {
      // Lost on the way: whole reads are dropped, so what follows an outage is framed as before.
      client.input.clear();
      continue;
    }
    client.input.insert(client.input.end(), buf, buf + n);
    // The Modbus length field frames the stream; a command may arrive in pieces or several at once.
    while (client.input.size() >= kModbusPrefix) {
      const std::size_t total = kModbusPrefix + SimBytes::Get16(client.input.data() + 4);
      if (client.input.size() < total)
        break;
      const std::vector<uint8_t> packet(client.input.begin(),
                                        client.input.begin() + static_cast<std::ptrdiff_t>(total));
      client.input.erase(client.input.begin(), client.input.begin() + static_cast<std::ptrdiff_t>(total));
      const SimDevice::Reply reply = device_->Handle(packet.data(), packet.size());
      ++client.commands;
      if (!SendReply(client.fd, reply, nullptr, 0))
        return false;
      if (reply.closeAfterCommands > 0 && client.commands >= reply.closeAfterCommands)
        return false;
    }
  }
  return true;
}

void SimServer::ServeUdp() {
  std::vector<uint8_t> buf(kMaxDatagram);
  sockaddr_in peer{};
  socklen_t peerLen = sizeof peer;
  const ssize_t n = recvfrom(udpFd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
  if (n <= 0 || outage_.load() || IsAway())
    return;
  const SimDevice::Reply reply = device_->Handle(buf.data(), static_cast<std::size_t>(n));
  SendReply(udpFd_, reply, &peer, peerLen);
}

bool SimServer::SendReply(int fd, const SimDevice::Reply& reply, const void* peer, unsigned peerLen) {
  if (reply.packets.empty())
    return true;
  if (reply.delayMs > 0 && !WaitInterruptibly(reply.delayMs))
    return false;
  for (const std::vector<uint8_t>& p : reply.packets) {
    const ssize_t sent =
        peer != nullptr ? sendto(fd, p.data(), p.size(), MSG_NOSIGNAL, static_cast<const sockaddr*>(peer), peerLen)
                        : send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    // A host that stops reading is dropped rather than waited for.
    if (peer == nullptr && sent != static_cast<ssize_t>(p.size()))
      return false;
  }
  return true;
}

}  // namespace zelsim
