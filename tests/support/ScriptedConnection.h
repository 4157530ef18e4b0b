/*
 * A test double for a device connection that runs entirely in memory. Every write is stored as a
 * packet and every read takes the next queued reply. Writes can be made to throw, and reads can be
 * paused. One mutex guards all of the recorded state, and the condition variable `changed` wakes a
 * paused read when it is released, closed or aborted. The event log keeps closes, aborts, writes
 * and held-read endings in the order they happened.
 */
#ifndef ZEL_TESTS_SUPPORT_SCRIPTEDCONNECTION_H
#define ZEL_TESTS_SUPPORT_SCRIPTEDCONNECTION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/transport/Connection.h"
#include "tests/support/InMemoryConnection.h"

// An in-memory connection for tests: records every packet written, answers
// reads with prepared replies, and can be told to fail or to hold a read
// until released (or aborted), so exchanges, closes and aborts can be
// observed without sockets.
class ScriptedConnection : public InMemoryConnection {
 public:
  using Bytes = std::vector<uint8_t>;

  // The low-level handle is 100 plus the user handle, so user handle 3 gets 103.
  explicit ScriptedConnection(int userHandle, ZEL_ConnectionType type = ZEL_CONNECTION_TYPE_USB,
                              ZEL_Protocol protocol = ZEL_PROTOCOL_USB, int port = 0, int identifier = 1)
      : InMemoryConnection(type, protocol, port, ZEL_STATE_CONNECTED, identifier, LowLevelHandle(100 + userHandle),
                           userHandle) {}

  // Replies, consumed one per read; a reply shorter than asked gives 1264.
  void QueueReply(const Bytes& reply) {
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back(reply);
  }
  void FailWritesWith(int code) { writeError = code; }
  // The next reads wait until ReleaseReads() or an abort/close (bounded).
  void HoldReads() {
    std::lock_guard<std::mutex> lock(mutex);
    holdReads = true;
  }
  void ReleaseReads() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      holdReads = false;
    }
    // Notifying after the lock is released lets a held read retake the mutex straight away and see
    // that holdReads is false.
    changed.notify_all();
  }
  // True once a read is waiting in HoldReads mode (bounded wait).
  bool WaitUntilReadIsHeld(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this]() { return readHeld; });
  }
  void SetHonoursPreWriteDelays(bool honours) { honoursPreWriteDelays = honours; }
  void SetPassiveReconnectResult(bool result) { passiveReconnectResult = result; }

  std::vector<Bytes> Written() const {
    std::lock_guard<std::mutex> lock(mutex);
    return written;
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  int NumCloses() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closes;
  }
  int NumAborts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return aborts;
  }

  void CloseAnyConnections() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++closes;
      events.push_back("close");
      // Marking the connection closed meets the !IsOpen() part of a held read's wait condition, so
      // a close ends that read early with ZELE_NO_RESPONSE.
      SetOpen(false);
    }
    changed.notify_all();
  }
  void AbortAnyConnections() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++aborts;
      events.push_back("abort");
      SetOpen(false);
    }
    changed.notify_all();
  }
  bool PassiveReconnect() override { return passiveReconnectResult; }

 protected:
  // The pre-write delay comes before the error check, so a failing write still waits. A thrown
  // write is never recorded and leaves no "write" event.
  void WriteBytesToDevice(const uint8_t* bytes, int count, int) override {
    if (honoursPreWriteDelays) {
      WaitForPreWriteDelay();
    }
    if (writeError != 0) {
      throw writeError;
    }
    std::lock_guard<std::mutex> lock(mutex);
    written.emplace_back(bytes, bytes + count);
    events.push_back("write");
  }

  int ReadBytesFromDevice(uint8_t* bytes, int count, int* numRead, int timeoutMs) override {
    std::unique_lock<std::mutex> lock(mutex);
    *numRead = 0;
    // readHeld is set and announced before the wait, which is what WaitUntilReadIsHeld watches
    // for. A time-out of zero or less is waited as 5000 ms.
    if (holdReads) {
      readHeld = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 5000),
                       [this]() { return !holdReads || !IsOpen(); });
      readHeld = false;
      events.push_back("read-end");
      if (!IsOpen() || holdReads) {
        throw static_cast<int>(ZELE_NO_RESPONSE);
      }
    }
    // An empty queue counts as silence from the device, not as a zero-length reply.
    if (replies.empty()) {
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
    Bytes reply = replies.front();
    replies.pop_front();
    // Replies are cut to the size asked for and the extra bytes are dropped. A 10-byte reply to a
    // 6-byte read gives 6 bytes and 0. A 4-byte reply gives 4 bytes and the short-reply code.
    int available = static_cast<int>(reply.size()) < count ? static_cast<int>(reply.size()) : count;
    std::copy(reply.begin(), reply.begin() + available, bytes);
    *numRead = available;
    if (available == 0) {
      throw static_cast<int>(ZELE_NO_RESPONSE);
    }
    return available < count ? ZELE_INCORRECT_NUM_RESPONSE_BYTES : 0;
  }

 private:
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Bytes> replies;
  std::vector<Bytes> written;
  std::vector<std::string> events;
  int writeError = 0;
  bool holdReads = false;
  bool readHeld = false;
  bool honoursPreWriteDelays = false;
  bool passiveReconnectResult = false;
  int closes = 0;
  int aborts = 0;
};

#endif
