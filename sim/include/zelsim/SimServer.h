#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelsim/SimDevice.h"

namespace zelsim {

// The network face of one simulated device: a Modbus TCP listener, a Modbus-over-UDP socket and the
// TCP stream port on one loopback address, served by one thread (a device answers one command at a
// time; the stream data itself leaves from the device's stream thread).
class SimServer {
 public:
  static constexpr int kMaxTcpConnections = 8;

  // tcpPort / udpPort / streamPort: the port to bind, 0 for any free port; streamPort -1: none.
  SimServer(std::shared_ptr<SimDevice> device, std::string address, int tcpPort, int udpPort, int streamPort = -1);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds both sockets and starts serving. Returns 0, or the errno of the failed socket call
  // (EADDRINUSE when the address and port are taken). When it returns 0 the device answers.
  int Start();
  // Stops serving and closes every socket; waits for the thread. Safe to call twice.
  void Stop();

  // Disappears like a device that loses power: open connections are reset, both ports close.
  // It comes back by itself after forHowLong (zero: only through ComeBack). Both calls return once
  // the change took effect (false if that did not happen within two seconds).
  bool GoAway(std::chrono::milliseconds forHowLong = std::chrono::milliseconds(0));
  bool ComeBack();
  // Comes back from GoAway(0) on another loopback address (empty: the same one) and/or as another
  // device (null: the same one), on the same ports: a WiFi device that got a new address after a
  // power cycle, or a different device that took the old one's address. False when not away or
  // when the change did not take effect within two seconds (e.g. the new address is taken).
  bool ComeBackAs(const std::string& address, std::shared_ptr<SimDevice> device);
  // A network outage: everything that arrives is dropped without an answer and without a reset,
  // open connections stay open, new ones are accepted and ignored. Off again: answers resume.
  void SetOutage(bool on);
  bool InOutage() const { return outage_.load(); }
  bool IsAway() const;
  // Waits until the device is away (or back, for away == false); false when the timeout passed first.
  bool WaitForAway(bool away, std::chrono::milliseconds timeout) const;

  const std::string& Address() const { return address_; }
  int TcpPort() const { return tcpPort_; }
  int UdpPort() const { return udpPort_; }
  // The TCP stream port (-1 when the server has none). One stream connection at a time: a new one
  // replaces the old, which is closed.
  int StreamPort() const { return streamPort_; }
  SimDevice& Device() { return *device_; }
  std::shared_ptr<SimDevice> DevicePtr() { return device_; }
  // Open TCP connections right now.
  int ConnectionCount() const;

 private:
  struct Client {
    int fd;
    std::vector<uint8_t> input;
    int commands;
  };

  int Bind();
  int BindListener();
  void CloseSockets();
  void CloseClientsAndListener();
  void Run();
  void AcceptClient();
  void AcceptStreamClient();
  void ServeAllClients();
  bool ServeClient(Client& client);  // false: close it
  void ServeUdp();
  bool SendReply(int fd, const SimDevice::Reply& reply, const void* peer, unsigned peerLen);
  bool WaitInterruptibly(int ms);
  int NextTimerMs() const;
  void Wake();
  void ApplyAwayRequest(std::chrono::steady_clock::time_point now);

  std::shared_ptr<SimDevice> device_;
  std::string address_;
  int tcpPort_;
  int udpPort_;
  int streamPort_;
  int listenFd_ = -1;
  int streamListenFd_ = -1;
  int udpFd_ = -1;
  int wakeFd_ = -1;
  std::vector<Client> clients_;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stop_ = false;
  bool away_ = false;
  bool moved_ = false;  // ComeBackAs gave another address: both sockets are bound anew
  bool wantAway_ = false;
  bool hasReturnTime_ = false;
  std::chrono::steady_clock::time_point returnAt_;
  bool hasScheduledAway_ = false;
  std::chrono::steady_clock::time_point scheduledAwayAt_;
  int scheduledAwayForMs_ = 0;
  int connectionCount_ = 0;
  std::atomic<bool> outage_{false};
};

}  // namespace zelsim
