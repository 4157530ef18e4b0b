#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelsim {

// A minimal host: builds Modbus packets by hand and exchanges them over loopback TCP or UDP.
class SimTestClient {
 public:
  struct Frame {
    bool write;
    uint16_t address;
    uint8_t count;
    std::vector<uint8_t> data;  // write frames only
  };

  static SimTestClient Tcp(const std::string& address, int port);
  static SimTestClient Udp(const std::string& address, int port);
  SimTestClient(SimTestClient&& other) noexcept;
  SimTestClient& operator=(SimTestClient&&) = delete;
  ~SimTestClient();

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::vector<uint8_t>& packet);
  // TCP: one Modbus-framed answer (what arrived by the timeout if it stays short); UDP: one datagram.
  // Empty on timeout or when the peer closed.
  std::vector<uint8_t> Receive(int timeoutMs = 2000);
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& packet, int timeoutMs = 2000);
  // TCP: exactly n bytes (fewer when the timeout passed or the peer closed first).
  std::vector<uint8_t> ReceiveExactly(std::size_t n, int timeoutMs = 2000);
  // TCP: true when the device closed or reset the connection within the timeout.
  bool WaitForPeerClose(int timeoutMs = 2000);
  // UDP: the source port of the last datagram received.
  int LastSourcePort() const { return lastSourcePort_; }

  static std::vector<uint8_t> Feedback(uint16_t tid, const std::vector<Frame>& frames, uint8_t unit = 1);
  static std::vector<uint8_t> Discovery(uint16_t tid);
  static std::vector<uint8_t> ReadHolding(uint16_t tid, uint16_t address, uint16_t count, uint8_t unit = 1);
  static std::vector<uint8_t> WriteMultiple(uint16_t tid, uint16_t address, const std::vector<uint8_t>& data,
                                            uint8_t unit = 1);
  static Frame Read(uint16_t address, uint8_t count) { return Frame{false, address, count, {}}; }
  static Frame Write(uint16_t address, std::vector<uint8_t> data) {
    return Frame{true, address, static_cast<uint8_t>(data.size() / 2), std::move(data)};
  }

  static std::vector<uint8_t> U16(uint16_t v);
  static std::vector<uint8_t> U32(uint32_t v);
  static std::vector<uint8_t> F32(float v);
  static uint32_t ToU32(const uint8_t* p);
  static float ToF32(const uint8_t* p);

 private:
  SimTestClient(int fd, bool tcp, std::string address, int port)
      : fd_(fd), tcp_(tcp), address_(std::move(address)), port_(port) {}
  bool WaitReadable(int timeoutMs);

  int fd_;
  bool tcp_;
  std::string address_;
  int port_;
  int lastSourcePort_ = 0;
};

}  // namespace zelsim
