#ifndef ZEL_TESTS_SUPPORT_FAKEMODBUSCONNECTION_H
#define ZEL_TESTS_SUPPORT_FAKEMODBUSCONNECTION_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/transport/Connection.h"
#include "tests/support/InMemoryConnection.h"

// An in-memory device behind a Connection: records every packet written and
// answers reads either with queued canned replies (exact byte layouts, faults)
// or, when none is queued, like a device with a register bank: feedback
// (76), read holding (3) and write multiple (16) commands. No sockets.
class FakeModbusConnection : public InMemoryConnection {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit FakeModbusConnection(int userHandle = 0, int deviceType = ZEL_dtHERON, int packetMax = 62,
                                int userMax = 62)
      : InMemoryConnection(ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, 0, 1, 1, LowLevelHandle(7), userHandle) {
    GetMutableDevAttributes().SetDeviceType(deviceType);
    GetMutableDevAttributes().SetPacketMaxNumBytes(packetMax);
    GetMutableDevAttributes().SetUserMaxNumBytes(userMax);
    GetMutableDevAttributes().SetFirmwareVersion(1.5f);
  }

  void QueueReply(const Bytes& reply) {
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back(reply);
  }
  void SetAutoRespond(bool respond) { autoRespond = respond; }
  void SetRegister(int address, uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    bank[address] = value;
  }
  uint16_t GetRegister(int address) {
    std::lock_guard<std::mutex> lock(mutex);
    return bank[address];
  }
  void SetPassiveReconnectResult(bool result) { reconnects = result; }
  std::vector<Bytes> Written() {
    std::lock_guard<std::mutex> lock(mutex);
    return written;
  }
  int NumReads() {
    std::lock_guard<std::mutex> lock(mutex);
    return numReads;
  }
  // Set while a write-read exchange is in progress, to catch interleaving.
  bool SawInterleaving() { return interleaved; }

  bool PassiveReconnect() override { return reconnects; }

 protected:
  void WriteBytesToDevice(const uint8_t* bytes, int count, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (awaitingRead) {
      interleaved = true;
    }
    awaitingRead = true;
    written.emplace_back(bytes, bytes + count);
    pendingAnswer = autoRespond ? Answer(written.back()) : Bytes();
  }

  void ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++numReads;
    awaitingRead = false;
    *numRead = 0;
    Bytes reply;
    if (!replies.empty()) {
      reply = replies.front();
      replies.pop_front();
    } else if (!pendingAnswer.empty()) {
      reply.swap(pendingAnswer);
    } else {
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
    int available = static_cast<int>(reply.size()) < count ? static_cast<int>(reply.size()) : count;
    std::copy(reply.begin(), reply.begin() + available, bytes);
    *numRead = available;
    if (available < count) {
      throw static_cast<int>(ZELE_INCORRECT_NUM_RESPONSE_BYTES);
    }
  }

 private:
  static void Header(Bytes& out, const Bytes& command, int function) {
    out.assign(command.begin(), command.begin() + 8);
    out[7] = static_cast<uint8_t>(function);
  }
  static void SetLength(Bytes& out) {
    int length = static_cast<int>(out.size()) - 6;
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length & 0xFF);
  }

  Bytes Answer(const Bytes& command) {
    Bytes out;
    if (command.size() < 8) {
      return out;
    }
    int function = command[7];
    if (function == 76) {
      Header(out, command, 76);
      size_t offset = 8;
      while (offset + 4 <= command.size()) {
        int direction = command[offset];
        int address = command[offset + 1] << 8 | command[offset + 2];
        int count = command[offset + 3];
        offset += 4;
        for (int r = 0; r < count; ++r) {
          if (direction == 1) {
            bank[address + r] = static_cast<uint16_t>(command[offset] << 8 | command[offset + 1]);
            offset += 2;
          } else {
            out.push_back(static_cast<uint8_t>(bank[address + r] >> 8));
            out.push_back(static_cast<uint8_t>(bank[address + r] & 0xFF));
          }
        }
      }
    } else if (function == 3) {
      Header(out, command, 3);
      int address = command[8] << 8 | command[9];
      int count = command[10] << 8 | command[11];
      out.push_back(static_cast<uint8_t>(2 * count));
      for (int r = 0; r < count; ++r) {
        out.push_back(static_cast<uint8_t>(bank[address + r] >> 8));
        out.push_back(static_cast<uint8_t>(bank[address + r] & 0xFF));
      }
    } else if (function == 16) {
      Header(out, command, 16);
      int address = command[8] << 8 | command[9];
      int count = command[10] << 8 | command[11];
      for (int r = 0; r < count; ++r) {
        bank[address + r] = static_cast<uint16_t>(command[13 + 2 * r] << 8 | command[14 + 2 * r]);
      }
      out.insert(out.end(), command.begin() + 8, command.begin() + 12);
    }
    SetLength(out);
    return out;
  }

  std::mutex mutex;
  std::deque<Bytes> replies;
  std::vector<Bytes> written;
  std::map<int, uint16_t> bank;
  Bytes pendingAnswer;
  bool autoRespond = false;
  bool reconnects = false;
  bool awaitingRead = false;
  bool interleaved = false;
  int numReads = 0;
};

#endif
