#include "os_indep/stream/StreamByteQueue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

boost::lockfree::spsc_queue<uint8_t>::size_type CheckedCapacity(size_t capacityBytes) {
  // The ring adds a slot of its own; a size near the end of the address
  // space would wrap around to a tiny ring instead of failing.
  if (capacityBytes >= static_cast<size_t>(PTRDIFF_MAX / 2)) {
    throw 1260;
  }
  return std::max<size_t>(capacityBytes, 1);
}

}  // namespace

StreamByteQueue::StreamByteQueue(size_t capacityBytes) try
    : capacity(CheckedCapacity(capacityBytes)), ring(capacity) {
} catch (const std::bad_alloc&) {
  throw 1260;
} catch (const std::length_error&) {
  throw 1260;
}

bool StreamByteQueue::Push(const uint8_t* bytes, size_t n) {
  // Only this thread adds, so room seen here can only grow before the copy.
  if (ring.write_available() < n) {
    return false;
  }
  return ring.push(bytes, n) == n;
}

bool StreamByteQueue::Pop(uint8_t* out, size_t n) {
  // Only this thread removes, so bytes seen here stay until they are copied.
  if (ring.read_available() < n) {
    return false;
  }
  return ring.pop(out, n) == n;
}

size_t StreamByteQueue::CapacityFor(double deviceScanRate, unsigned wordsPerScan, unsigned samplesPerPacket) {
  const double packetSamples = std::max(1u, samplesPerPacket);
  const double packetBytes = packetSamples * 2 + PACKET_HEADER_BYTES;
  const double rate = std::max(0.0, deviceScanRate);
  const double wordsPerSecond = (rate + 1) * std::max(1u, wordsPerScan);
  const double packets = std::ceil(BUFFER_SECONDS * wordsPerSecond / packetSamples);
  const double bytes = BUFFER_SECONDS * wordsPerSecond * 2 + packets * PACKET_HEADER_BYTES;
  return static_cast<size_t>(std::max(bytes, MINIMUM_PACKETS * packetBytes));
}
