#ifndef ZEL_OS_INDEP_STREAM_STREAMBYTEQUEUE_H
#define ZEL_OS_INDEP_STREAM_STREAMBYTEQUEUE_H

#include <boost/lockfree/spsc_queue.hpp>
#include <cstddef>
#include <cstdint>

// Hands whole stream packets from the thread that receives them to the thread
// that converts them. One thread pushes and one thread pops; neither ever
// waits for the other, so the receiving thread keeps up with the device while
// the converter is busy. Packets go in and out whole: a reader never sees
// half a packet, and a push that does not fit leaves the queue as it was.
class StreamByteQueue {
 public:
  // Allocates the whole ring now; throws 1260 when that memory is not there.
  explicit StreamByteQueue(size_t capacityBytes);

  StreamByteQueue(const StreamByteQueue&) = delete;
  StreamByteQueue& operator=(const StreamByteQueue&) = delete;

  // Producer only: copies all n bytes in, or nothing when fewer than n fit.
  bool Push(const uint8_t* bytes, size_t n);
  // Consumer only: copies n bytes out, or nothing when fewer than n wait.
  bool Pop(uint8_t* out, size_t n);

  size_t ReadAvailable() const { return ring.read_available(); }
  size_t WriteAvailable() const { return ring.write_available(); }
  size_t Capacity() const { return capacity; }

  // Twenty seconds of the device's byte rate (one spare scan a second, as the
  // host buffer keeps) with the header of every packet, and never fewer than
  // a few packets, so that a reader stalled for a while by the scheduler does
  // not stop a fast stream, while a slow stream costs little memory.
  static size_t CapacityFor(double deviceScanRate, unsigned wordsPerScan, unsigned samplesPerPacket);

  static constexpr unsigned BUFFER_SECONDS = 20;
  static constexpr unsigned PACKET_HEADER_BYTES = 16;
  static constexpr unsigned MINIMUM_PACKETS = 8;

 private:
  size_t capacity;
  boost::lockfree::spsc_queue<uint8_t> ring;
};

#endif
