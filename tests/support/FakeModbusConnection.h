#ifndef ZEL_TESTS_SUPPORT_FAKEMODBUSCONNECTION_H
#define ZEL_TESTS_SUPPORT_FAKEMODBUSCONNECTION_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/transport/Connection.h"
#include "tests/support/InMemoryConnection.h"

// An in-memory device behind a Connection: records the packets written (the
// latest kMaxRecorded of them) and answers reads either with queued canned
// replies (exact byte layouts, faults) or, when none is queued, like a device
// with a register bank: feedback (76), read holding (3) and write multiple
// (16) commands. No sockets.
//
// Benchmarks run millions of commands through it, so in steady state it
// allocates nothing (the record is a ring of reused buffers, the answer
// buffer is reused, the bank is a flat array) and guards its state with a
// spin lock rather than a mutex, so that the benchmark's count of mutex
// acquisitions is the library's alone.
class FakeModbusConnection : public InMemoryConnection {
 public:
  using Bytes = std::vector<uint8_t>;
  static constexpr size_t kMaxRecorded = 4096;

  explicit FakeModbusConnection(int userHandle = 0, int deviceType = ZEL_dtHERON, int packetMax = 62,
                                int userMax = 62)
      : InMemoryConnection(ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, 0, 1, 1, LowLevelHandle(7), userHandle) {
    GetMutableDevAttributes().SetDeviceType(deviceType);
    GetMutableDevAttributes().SetPacketMaxNumBytes(packetMax);
    GetMutableDevAttributes().SetUserMaxNumBytes(userMax);
    GetMutableDevAttributes().SetFirmwareVersion(1.5f);
  }

  void QueueReply(const Bytes& reply) {
    std::lock_guard<SpinLock> lock(spin);
    replies.push_back(reply);
  }
  void SetAutoRespond(bool respond) { autoRespond = respond; }
  void SetRegister(int address, uint16_t value) {
    std::lock_guard<SpinLock> lock(spin);
    bank[static_cast<size_t>(address)] = value;
  }
  uint16_t GetRegister(int address) {
    std::lock_guard<SpinLock> lock(spin);
    return bank[static_cast<size_t>(address)];
  }
  void SetPassiveReconnectResult(bool result) { reconnects = result; }
  // The recorded packets, oldest first.
  std::vector<Bytes> Written() {
    std::lock_guard<SpinLock> lock(spin);
    std::vector<Bytes> ordered;
    for (size_t i = 0; i < numRecorded; ++i) {
      ordered.push_back(record[(firstRecorded + i) % kMaxRecorded]);
    }
    return ordered;
  }
  int NumReads() {
    std::lock_guard<SpinLock> lock(spin);
    return numReads;
  }
  // Set while a write-read exchange is in progress, to catch interleaving.
  bool SawInterleaving() { return interleaved; }

  bool PassiveReconnect() override { return reconnects; }

 protected:
  void WriteBytesToDevice(const uint8_t* bytes, int count, int) override {
    std::lock_guard<SpinLock> lock(spin);
    if (awaitingRead) {
      interleaved = true;
    }
    awaitingRead = true;
    size_t slot = (firstRecorded + numRecorded) % kMaxRecorded;
    if (numRecorded == kMaxRecorded) {
      firstRecorded = (firstRecorded + 1) % kMaxRecorded;
    } else {
      ++numRecorded;
    }
    if (record.size() <= slot) {
      record.resize(slot + 1);
    }
    record[slot].assign(bytes, bytes + count);
    pendingAnswer.clear();
    if (autoRespond) {
      Answer(record[slot], pendingAnswer);
    }
  }

  int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int) override {
    std::lock_guard<SpinLock> lock(spin);
    ++numReads;
    awaitingRead = false;
    *numRead = 0;
    Bytes queued;
    const Bytes* reply = nullptr;
    if (!replies.empty()) {
      queued.swap(replies.front());
      replies.pop_front();
      reply = &queued;
    } else if (!pendingAnswer.empty()) {
      reply = &pendingAnswer;
    } else {
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
    int available = static_cast<int>(reply->size()) < count ? static_cast<int>(reply->size()) : count;
    std::copy(reply->begin(), reply->begin() + available, bytes);
    *numRead = available;
    if (reply == &pendingAnswer) {
      pendingAnswer.clear();  // an answer is read once
    }
    return available < count ? ZELE_INCORRECT_NUM_RESPONSE_BYTES : 0;
  }

 private:
  class SpinLock {
   public:
    void lock() {
      while (flag.test_and_set(std::memory_order_acquire)) {
      }
    }
    void unlock() { flag.clear(std::memory_order_release); }

   private:
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
  };

  static void Header(Bytes& out, const Bytes& command, int function) {
    out.assign(command.begin(), command.begin() + 8);
    out[7] = static_cast<uint8_t>(function);
  }
  static void SetLength(Bytes& out) {
    int length = static_cast<int>(out.size()) - 6;
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length & 0xFF);
  }

  void Answer(const Bytes& command, Bytes& out) {
    if (command.size() < 8) {
      return;
    }
    int function = command[7];
    if (function == 76) {
      // The answer's size first, so that it is written in place: the double
      // is part of what the command benchmarks measure.
      size_t size = 8;
      for (size_t offset = 8; offset + 4 <= command.size();) {
        size_t bytes = 2 * static_cast<size_t>(command[offset + 3]);
        offset += 4;
        if (command[offset - 4] == 1) {
          offset += bytes;
        } else {
          size += bytes;
        }
      }
      out.resize(size);
      std::copy(command.begin(), command.begin() + 8, out.begin());
      out[7] = 76;
      uint8_t* data = out.data() + 8;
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
            *data++ = static_cast<uint8_t>(bank[address + r] >> 8);
            *data++ = static_cast<uint8_t>(bank[address + r] & 0xFF);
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
  }

  SpinLock spin;
  std::deque<Bytes> replies;
  std::vector<Bytes> record;
  size_t firstRecorded = 0;
  size_t numRecorded = 0;
  // Every 16-bit address plus the largest count a command can name past it.
  std::vector<uint16_t> bank = std::vector<uint16_t>(2 * 65536, 0);
  Bytes pendingAnswer;
  bool autoRespond = false;
  bool reconnects = false;
  bool awaitingRead = false;
  bool interleaved = false;
  int numReads = 0;
};

#endif
