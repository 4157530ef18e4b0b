/*
 * Stands in for a device transport. Each command written through WriteBytesToDevice is logged and
 * answered at once into a byte queue, and ReadBytesFromDevice drains that queue. A reply can
 * therefore only be read after its command has been written. Registers live in a public map that
 * tests fill and inspect directly. The mutex serialises the two overrides' work on the log, the
 * registers and the queue.
 */
#ifndef ZEL_TESTS_REGISTRY_FEEDBACKDEVICE_H
#define ZEL_TESTS_REGISTRY_FEEDBACKDEVICE_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/transport/Connection.h"
#include "tests/support/InMemoryConnection.h"

// An in-memory device that answers feedback commands (function 76) from a
// register table, byte for byte as a device would: reads return their
// registers big-endian, writes are stored. Registers it does not have answer
// with Modbus exception 2.
class FeedbackDevice : public InMemoryConnection {
 public:
  using Bytes = std::vector<uint8_t>;

  // USB devices get the USB protocol and every other type TCP; the connection starts out
  // connected.
  explicit FeedbackDevice(ZEL_ConnectionType type = ZEL_CONNECTION_TYPE_USB, int userHandle = 0)
      : InMemoryConnection(type, type == ZEL_CONNECTION_TYPE_USB ? ZEL_PROTOCOL_USB : ZEL_PROTOCOL_TCP, 502,
                           ZEL_STATE_CONNECTED, 1, LowLevelHandle(3), userHandle) {}

  // Register address -> its 16-bit value.
  std::map<int, uint16_t> registers;
  // Every command written, byte for byte, in order.
  std::vector<Bytes> commands;

 protected:
  void WriteBytesToDevice(const uint8_t* bytes, int count, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    Bytes command(bytes, bytes + count);
    commands.push_back(command);
    Bytes data;
    bool exception = false;
    // Requests start after the 8-byte header. Each is a type byte, a big-endian address and a
    // register count, and a write is followed by two bytes per register.
    size_t offset = 8;
    // The loop stops when fewer than four bytes remain, so a trailing partial header is ignored.
    while (offset + 4 <= command.size()) {
      int type = command[offset];
      int address = (command[offset + 1] << 8) | command[offset + 2];
      int numRegisters = command[offset + 3];
      offset += 4;
      for (int i = 0; i < numRegisters; ++i) {
        if (type == ZEL_WRITE) {
          registers[address + i] = static_cast<uint16_t>((command[offset] << 8) | command[offset + 1]);
          offset += 2;
        } else if (registers.count(address + i) == 0) {
          exception = true;
        } else {
          data.push_back(static_cast<uint8_t>(registers[address + i] >> 8));
          data.push_back(static_cast<uint8_t>(registers[address + i]));
        }
      }
    }
    // The reply reuses the command's header. On an exception the function byte gets its high bit,
    // and the data becomes the single exception code 2.
    Bytes reply(command.begin(), command.begin() + 8);
    if (exception) {
      reply[7] = static_cast<uint8_t>(reply[7] | 0x80);
      data = {2};
    }
    // The length field counts the unit and function bytes plus the data: a one-register read gives
    // 2 data bytes and a length of 4.
    reply[4] = static_cast<uint8_t>((data.size() + 2) >> 8);
    reply[5] = static_cast<uint8_t>(data.size() + 2);
    reply.insert(reply.end(), data.begin(), data.end());
    pending.insert(pending.end(), reply.begin(), reply.end());
  }

  int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Hands out at most count bytes; the rest stay queued for the next call.
    int available = static_cast<int>(pending.size()) < count ? static_cast<int>(pending.size()) : count;
    for (int i = 0; i < available; ++i) {
      bytes[i] = pending.front();
      pending.pop_front();
    }
    *numRead = available;
    if (available == 0) {
      // An empty queue throws ZELE_NO_RESPONSE, with numRead already set to 0.
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
    // A short read returns ZELE_INCORRECT_NUM_RESPONSE_BYTES, and numRead says how many bytes did
    // arrive.
    return available < count ? ZELE_INCORRECT_NUM_RESPONSE_BYTES : 0;
  }

 private:
  std::mutex mutex;
  std::deque<uint8_t> pending;
};

#endif
