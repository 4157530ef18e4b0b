#ifndef ZEL_TESTS_SUPPORT_FAKEMODBUSCONNECTION_H
#define ZEL_TESTS_SUPPORT_FAKEMODBUSCONNECTION_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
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
// Benchmarks run millions of commands through it and every command benchmark
// measures it, so in steady state it allocates nothing and does little: the
// record is a ring of reused buffers, the answer is written in one pass into
// a buffer that only grows, and the bank keeps its registers in wire
// (big-endian) order so that a frame's data is one copy. Its state is guarded
// by a spin lock rather than a mutex, so that the benchmark's count of mutex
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
    uint8_t* at = &bank[2 * static_cast<size_t>(address)];
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
  }
  uint16_t GetRegister(int address) {
    std::lock_guard<SpinLock> lock(spin);
    const uint8_t* at = &bank[2 * static_cast<size_t>(address)];
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
  }
  void SetPassiveReconnectResult(bool result) { reconnects = result; }
  // The recorded packets, oldest first.
  std::vector<Bytes> Written() {
    std::lock_guard<SpinLock> lock(spin);
    std::vector<Bytes> ordered;
    for (size_t i = 0; i < numRecorded; ++i) {
      const Recorded& packet = record[(firstRecorded + i) % kMaxRecorded];
      ordered.emplace_back(packet.bytes.begin(), packet.bytes.begin() + static_cast<std::ptrdiff_t>(packet.size));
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
    size_t size = count > 0 ? static_cast<size_t>(count) : 0;
    Recorded& packet = record[slot];
    // A slot's buffer only grows: a packet no longer than the one before
    // it costs one copy.
    if (packet.bytes.size() < size) {
      packet.bytes.resize(size);
    }
    std::copy(bytes, bytes + size, packet.bytes.begin());
    packet.size = size;
    pendingSize = 0;
    if (autoRespond) {
      Answer(bytes, size);
    }
  }

  int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int) override {
    std::lock_guard<SpinLock> lock(spin);
    ++numReads;
    awaitingRead = false;
    *numRead = 0;
    Bytes queued;
    const uint8_t* reply = nullptr;
    size_t replySize = 0;
    if (!replies.empty()) {
      queued.swap(replies.front());
      replies.pop_front();
      reply = queued.data();
      replySize = queued.size();
    } else if (pendingSize > 0) {
      reply = pending.data();
      replySize = pendingSize;
      pendingSize = 0;  // an answer is read once
    } else {
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
    int available = static_cast<int>(replySize) < count ? static_cast<int>(replySize) : count;
    if (available > 0) {
      std::copy(reply, reply + available, bytes);
      *numRead = available;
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

  struct Recorded {
    Bytes bytes;
    size_t size = 0;
  };

  // Room for size bytes of answer; the buffer keeps its largest size.
  uint8_t* AnswerRoom(size_t size) {
    if (pending.size() < size) {
      pending.resize(size);
    }
    return pending.data();
  }

  // Most frames are one or two registers: those are copied without a call.
  static void CopyRegisters(const uint8_t* from, size_t numBytes, uint8_t* to) {
    if (numBytes == 4) {
      memcpy(to, from, 4);
    } else if (numBytes == 2) {
      memcpy(to, from, 2);
    } else {
      std::copy(from, from + numBytes, to);
    }
  }

  // The header of an answer of size bytes: the command's, with its function
  // and a length that counts what follows the first 6 bytes.
  static void PutHeader(uint8_t* out, const uint8_t* command, int function, size_t size) {
    std::copy(command, command + 6, out);
    size_t length = size - 6;
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length & 0xFF);
    out[6] = command[6];
    out[7] = static_cast<uint8_t>(function);
  }

  // Reads and writes go straight between the command, the bank and the
  // answer; an address past 65535 reaches into the bank's spare room, as a
  // frame that starts near the end of the address space may.
  void Answer(const uint8_t* command, size_t size) {
    if (size < 8) {
      return;
    }
    int function = command[7];
    if (function == 76) {
      // A read frame's 4 header bytes ask for at most 510 data bytes: the
      // answer never outgrows 8 + 128 bytes per command byte.
      uint8_t* out = AnswerRoom(8 + 128 * size);
      uint8_t* data = out + 8;
      size_t offset = 8;
      while (offset + 4 <= size) {
        const uint8_t* frame = command + offset;
        size_t address = static_cast<size_t>(frame[1] << 8 | frame[2]);
        size_t numBytes = 2 * static_cast<size_t>(frame[3]);
        offset += 4;
        if (frame[0] == 1) {
          // A write cut short by the end of the packet writes what came.
          size_t written = numBytes < size - offset ? numBytes : size - offset;
          CopyRegisters(command + offset, written, &bank[2 * address]);
          offset += numBytes;
        } else {
          CopyRegisters(&bank[2 * address], numBytes, data);
          data += numBytes;
        }
      }
      pendingSize = static_cast<size_t>(data - out);
      PutHeader(out, command, 76, pendingSize);
    } else if (function == 3 && size >= 12) {
      size_t address = static_cast<size_t>(command[8] << 8 | command[9]);
      size_t numBytes = 2 * static_cast<size_t>(command[10] << 8 | command[11]);
      pendingSize = 9 + numBytes;
      uint8_t* out = AnswerRoom(pendingSize);
      out[8] = static_cast<uint8_t>(numBytes & 0xFF);
      std::copy(&bank[2 * address], &bank[2 * address] + numBytes, out + 9);
      PutHeader(out, command, 3, pendingSize);
    } else if (function == 16 && size >= 12) {
      size_t address = static_cast<size_t>(command[8] << 8 | command[9]);
      size_t numBytes = 2 * static_cast<size_t>(command[10] << 8 | command[11]);
      size_t available = size > 13 ? size - 13 : 0;
      std::copy(command + 13, command + 13 + (numBytes < available ? numBytes : available), &bank[2 * address]);
      pendingSize = 12;
      uint8_t* out = AnswerRoom(pendingSize);
      std::copy(command + 8, command + 12, out + 8);
      PutHeader(out, command, 16, pendingSize);
    }
    // Any other function goes unanswered: the read finds no response.
  }

  SpinLock spin;
  std::deque<Bytes> replies;
  std::vector<Recorded> record;
  size_t firstRecorded = 0;
  size_t numRecorded = 0;
  // Every 16-bit address plus the largest count a command can name past it,
  // two bytes per register, most significant first.
  std::vector<uint8_t> bank = std::vector<uint8_t>(4 * 65536, 0);
  Bytes pending;
  size_t pendingSize = 0;
  bool autoRespond = false;
  bool reconnects = false;
  bool awaitingRead = false;
  bool interleaved = false;
  int numReads = 0;
};

#endif
