/*
 * Holds a stream's samples between a producer thread and the reading application in a
 * fixed-capacity ring of doubles. AddSamples takes each converted packet and, with auto-recovery
 * on, turns the device's dummy scan and the scans it skipped into scans of DUMMY_VALUE. It appends
 * the rest and publishes the device backlog and status. The readers WaitAndAccessData,
 * AccessDataAllOrNone and AccessDataAvailable pop whole scans and end in FinishRead, which hands
 * out a pending status and clears it. alertCode keeps the first error for good, and readers turn
 * it into a thrown or returned code.
 */
#include "os_indep/stream/StreamBucket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <new>
#include <sstream>
#include <stdexcept>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/log/Logger.h"

namespace {

// A block of placeholders appended in pieces, so that expanding a dummy scan
// allocates nothing.
struct DummyBlock {
  static constexpr size_t SIZE = 256;
  double values[SIZE];
  DummyBlock() { std::fill(values, values + SIZE, StreamBucket::DUMMY_VALUE); }
};
const DummyBlock DUMMIES;

// Beyond this a ring's size in bytes no longer fits the allocator's
// arithmetic; such a request is out of memory, not a small ring.
constexpr double MAX_RING_SAMPLES = static_cast<double>(PTRDIFF_MAX / sizeof(double) / 2);

size_t RingCapacity(size_t samples) {
  // A request at or above MAX_RING_SAMPLES throws 1260; zero becomes 1, so the ring always has
  // some capacity.
  if (static_cast<double>(samples) >= MAX_RING_SAMPLES) {
    throw 1260;
  }
  return std::max<size_t>(1, samples);
}

unsigned ChannelCount(const ChannelList* channels) {
  // A missing or empty channel list throws 1221; every scan-sized computation below multiplies or
  // divides by this count.
  if (channels == nullptr || channels->numChannels == 0) {
    throw 1221;
  }
  return channels->numChannels;
}

void LogSampleWarning(int level, const char* prefix, size_t index, double value, int handle) {
  std::ostringstream text;
  // For example, prefix "dummy samples[" with index 3 gives "dummy samples[3] EXPECTED
  // ZEL_DUMMY_VALUE, but was : 1.5".
  text << prefix << index << "] EXPECTED ZEL_DUMMY_VALUE, but was : " << value;
  Logger::GetLogger()->Log(level, text.str(), handle);
}

}  // namespace

size_t StreamBucket::CapacityFor(unsigned bufferSeconds, double deviceScanRate, unsigned numChannels,
                                 unsigned samplesPerPacket) {
  // Buffer seconds of scans at one more than the scan rate, plus two packets: 10 s at 1000 Hz with
  // 4 channels and 100-sample packets gives 10 × 1001 × 4 + 200 = 40240.
  const double samples = static_cast<double>(bufferSeconds) * (deviceScanRate + 1) * numChannels +
                         2.0 * static_cast<double>(samplesPerPacket);
  // The negated test also catches NaN, and the 0 returned becomes a one-sample ring. A result
  // clamped to MAX_RING_SAMPLES is then refused by RingCapacity with 1260.
  if (!(samples > 0)) {
    return 0;
  }
  return samples < MAX_RING_SAMPLES ? static_cast<size_t>(samples) : static_cast<size_t>(MAX_RING_SAMPLES);
}

// The function-try-block turns allocation failures of the ring into 1260; the 1221 from
// ChannelCount passes through unchanged.
StreamBucket::StreamBucket(unsigned bufferSeconds, double deviceScanRate, unsigned samplesPerPacket,
                           const ChannelList* channelList, bool expandDummyScans, int deviceHandle) try
    : channels(channelList),
      numChannels(ChannelCount(channelList)),
      scanRate(deviceScanRate),
      autoRecovery(expandDummyScans),
      handle(deviceHandle),
      minimalUsPerRead(DEFAULT_MINIMAL_US_PER_READ),
      ring(RingCapacity(CapacityFor(bufferSeconds, deviceScanRate, numChannels, samplesPerPacket))),
      deviceScanBacklog(0),
      streamStatus(0),
      alertCode(0),
      dummyPending(false),
      dummySeen(0),
      dummySkippedScans(0) {
  const int configured = LibraryConfigurations::GetInstance()->GetInt("ZEL_STREAM_MINIMAL_US_PER_READ");
  // Only a positive setting replaces the default minimum sleep per read.
  if (configured > 0) {
    minimalUsPerRead = static_cast<unsigned>(configured);
  }
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // The trace text is built only when the trace level would be logged.
  if (logger->WouldLog(ZEL_TRACE)) {
    std::ostringstream text;
    text << "Buffer initialized. bufferSecondsZEL: " << bufferSeconds << ", scanRate: " << scanRate
         << ", samplesPerPacket: " << samplesPerPacket << ", num channels: " << numChannels
         << ", expandAutoResponseData: " << autoRecovery << ", capacity: " << GetNumWritable()
         << ", streamMinimalUsPerRead: " << minimalUsPerRead;
    logger->Log(ZEL_TRACE, text.str(), handle);
  }
} catch (const std::bad_alloc&) {
  throw 1260;
} catch (const std::length_error&) {
  throw 1260;
}

bool StreamBucket::IsDummyLike(double value) {
  // Truncation makes 65535.7, for example, count as dummy-like; this looser test only verifies a
  // dummy scan already located.
  const double whole = std::trunc(value);
  return whole == DUMMY_VALUE || whole == 65535.0;
}

bool StreamBucket::IsDummyStart(double value) {
  // Locating a dummy scan needs a value within 0.01 of DUMMY_VALUE, so 65535 never starts one.
  return std::fabs(value - DUMMY_VALUE) <= 0.01;
}

void StreamBucket::ThrowBufferFull() {
  // The status is stored before the throw, so readers see 1301 whatever the caller does with the
  // exception.
  streamStatus.store(1301, std::memory_order_release);
  throw 1301;
}

void StreamBucket::Append(const double* values, size_t count) {
  // What fits goes in before the failure, as if sample by sample.
  if (ring.push(values, count) != count) {
    ThrowBufferFull();
  }
}

void StreamBucket::InsertDummyScans(int skippedScans) {
  // The dummy scan and every scan the device skipped each become a scan of
  // placeholders, so the host data keeps one scan per scan period.
  size_t remaining = (static_cast<size_t>(std::max(skippedScans, 0)) + 1) * numChannels;
  // For example, 3 skipped scans with 4 channels give (3 + 1) × 4 = 16 placeholders, and a
  // negative count counts as 0, giving one scan. Checking space first means a full ring gets no
  // partial run of placeholders.
  if (ring.write_available() < remaining) {
    ThrowBufferFull();
  }
  while (remaining > 0) {
    const size_t piece = std::min(remaining, DummyBlock::SIZE);
    Append(DUMMIES.values, piece);
    remaining -= piece;
  }
}

void StreamBucket::PublishPacket(int backlog, int status) {
  deviceScanBacklog.store(backlog, std::memory_order_relaxed);
  // Release after the ring write: whoever sees this status sees the samples.
  SetStreamStatus(status);
}

void StreamBucket::SetStreamStatus(int status) {
  // A zero status never overwrites a status the readers have not yet taken.
  if (status != 0) {
    streamStatus.store(status, std::memory_order_release);
  }
}

void StreamBucket::AlertOfError(int code) {
  if (code == 0) {
    return;
  }
  // The first error is the reason the stream died; its consequences (a stop
  // after a failed thread, say) must not hide it.
  int none = 0;
  // Only the change from 0 succeeds, so a later code replaces neither alertCode nor the status.
  if (alertCode.compare_exchange_strong(none, code, std::memory_order_acq_rel)) {
    streamStatus.store(code, std::memory_order_release);
  }
}

bool StreamBucket::IsBurstCompleteAndDrained() const {
  // Status before count: see the ordering note of the class.
  if (streamStatus.load(std::memory_order_acquire) != STATUS_BURST_COMPLETE) {
    return false;
  }
  // Fewer samples than one scan count as drained, because no whole scan can be read.
  return ring.read_available() < numChannels;
}

void StreamBucket::AddSamples(unsigned count, const double* values, int backlog, int skippedScans, int status) {
  // A dummy scan is searched for only with auto-recovery on, a positive skipped count and a packet
  // that does not complete the burst. At most one is handled per packet, because expecting clears
  // once one is found.
  bool expecting = autoRecovery && skippedScans > 0 && status != STATUS_BURST_COMPLETE;
  unsigned i = 0;

  if (dummyPending) {
    // This continues a dummy scan begun in an earlier packet. With 4 channels and 1 already seen,
    // the first 3 values must be dummy-like, and any other value throws 1221.
    const unsigned rest = numChannels - dummySeen;
    const unsigned seenNow = std::min(rest, count);
    for (unsigned k = 0; k < seenNow; ++k) {
      if (!IsDummyLike(values[k])) {
        LogSampleWarning(ZEL_ERROR, "remainder dummy samples[", k, values[k], handle);
        throw 1221;
      }
    }
    // A packet too short to finish the dummy scan only adds what it saw to the count.
    if (seenNow < rest) {
      dummySeen += seenNow;
      PublishPacket(backlog, status);
      return;
    }
    // The skipped count saved with the first part is used, not this packet's.
    InsertDummyScans(dummySkippedScans);
    dummyPending = false;
    dummySeen = 0;
    i = seenNow;
  }

  while (i < count) {
    if (!expecting) {
      Append(values + i, count - i);
      break;
    }
    unsigned dummyStart = i;
    while (dummyStart < count && !IsDummyStart(values[dummyStart])) {
      ++dummyStart;
    }
    Append(values + i, dummyStart - i);
    if (dummyStart == count) {
      break;
    }
    i = dummyStart;
    // A dummy scan lying fully in this packet is replaced even if some values are not dummy-like;
    // those values only log warnings.
    if (count - i >= numChannels) {
      for (unsigned k = i; k < i + numChannels; ++k) {
        if (!IsDummyLike(values[k])) {
          LogSampleWarning(ZEL_WARNING, "dummy samples[", k, values[k], handle);
        }
      }
      InsertDummyScans(skippedScans);
      i += numChannels;
      expecting = false;
    } else {
      // The device split the dummy scan across packets: the rest opens the
      // next packet.
      for (unsigned k = i; k < count; ++k) {
        if (!IsDummyLike(values[k])) {
          LogSampleWarning(ZEL_WARNING, "partial dummy samples[", k, values[k], handle);
        }
      }
      dummyPending = true;
      dummySeen = count - i;
      dummySkippedScans = skippedScans;
      PublishPacket(backlog, status);
      return;
    }
  }

  // Still expecting means no value started a dummy scan, so the whole packet was appended
  // unchanged.
  if (expecting) {
    std::ostringstream text;
    text << "StreamBucket::AddScans - " << skippedScans << " skipped scans indicated but no dummy scans found.";
    Logger::GetLogger()->Log(ZEL_WARNING, text.str(), handle);
  }
  PublishPacket(backlog, status);
}

void StreamBucket::WaitForSamples(unsigned numScans, unsigned timeoutMs, const std::atomic<bool>* cancel) {
  const auto start = std::chrono::steady_clock::now();
  const size_t needed = static_cast<size_t>(numScans) * numChannels;
  // A scan rate of 0 or less, or NaN, takes MAXIMAL_US_PER_WAIT as the time per scan.
  const double usPerScan = scanRate > 0 ? 1000000.0 / scanRate : static_cast<double>(MAXIMAL_US_PER_WAIT);
  for (;;) {
    const size_t readable = ring.read_available();
    // Enough samples return before the alert, cancel and time-out checks, so data already in the
    // ring can still be read.
    if (readable >= needed) {
      return;
    }
    const int alert = alertCode.load(std::memory_order_acquire);
    if (alert != 0) {
      throw alert;
    }
    if (cancel != nullptr && cancel->load(std::memory_order_acquire)) {
      throw 1303;
    }
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (elapsedMs > static_cast<long long>(timeoutMs)) {
      throw 1306;
    }
    // A completed burst returns with fewer samples than asked for; AccessData pads the rest.
    if (streamStatus.load(std::memory_order_acquire) == STATUS_BURST_COMPLETE) {
      return;
    }
    const double missingScans = static_cast<double>(numScans) - static_cast<double>(readable / numChannels);
    // The sleep covers the missing scans at the scan rate, kept within minimalUsPerRead and
    // MAXIMAL_US_PER_WAIT. At 1000 Hz, 10 scans wanted and 4 readable give 6000 µs before
    // clamping.
    const double sleepUs = std::clamp(missingScans * usPerScan, static_cast<double>(minimalUsPerRead),
                                      static_cast<double>(MAXIMAL_US_PER_WAIT));
    chronos.Sleep(static_cast<int64_t>(sleepUs), cancel);
  }
}

void StreamBucket::AccessData(unsigned timeoutMs, unsigned numScans, double* data, int* deviceBacklog, int* status,
                              int* hostBacklog, const std::atomic<bool>* cancel) {
  WaitForSamples(numScans, timeoutMs, cancel);
  const size_t needed = static_cast<size_t>(numScans) * numChannels;
  // Status and drained are taken before popping, so the read that empties the ring does not yet
  // report the burst complete.
  const int observed = streamStatus.load(std::memory_order_acquire);
  const bool drained = observed == STATUS_BURST_COMPLETE && ring.read_available() < numChannels;
  size_t copied = ring.pop(data, needed);
  while (copied < needed) {
    if (streamStatus.load(std::memory_order_acquire) == STATUS_BURST_COMPLETE) {
      // No more samples will come: the rest of the read is placeholders.
      copied += ring.pop(data + copied, needed - copied);
      std::fill(data + copied, data + needed, DUMMY_VALUE);
      break;
    }
    Logger::GetLogger()->Log(ZEL_WARNING, "Unexpected: StreamBucket::samplesQueue does not contain samples",
                             handle);
    // Otherwise waits for at least one more scan and pops what arrived, until the read is full or
    // the wait throws.
    WaitForSamples(1, timeoutMs, cancel);
    copied += ring.pop(data + copied, needed - copied);
  }
  *hostBacklog = static_cast<int>(ring.read_available() / numChannels);
  FinishRead(observed, drained, deviceBacklog, status);
}

void StreamBucket::FinishRead(int observedStatus, bool drained, int* deviceBacklog, int* status) {
  *deviceBacklog = deviceScanBacklog.load(std::memory_order_relaxed);
  // A completed burst is reported only by the read that finds it drained, so
  // the read that delivers the last scans returns them normally.
  if (observedStatus == STATUS_BURST_COMPLETE) {
    *status = drained ? STATUS_BURST_COMPLETE : 0;
  } else {
    *status = observedStatus;
  }
  // The alert is thrown only after all outputs are filled.
  const int alert = alertCode.load(std::memory_order_acquire);
  if (alert != 0) {
    throw alert;
  }
  // Each status is reported once; one the producer stored meanwhile stays
  // for the next read.
  if (observedStatus != 0 && observedStatus != STATUS_BURST_COMPLETE) {
    // The compare-exchange clears the status only if it still holds the observed value.
    int expected = observedStatus;
    streamStatus.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
}

int StreamBucket::WaitAndAccessData(unsigned timeoutMs, unsigned numScans, double* data, int* deviceBacklog,
                                    int* status, int* hostBacklog, const std::atomic<bool>* cancel) {
  // Failures come back as thrown codes, so a normal return is always 0.
  AccessData(timeoutMs, numScans, data, deviceBacklog, status, hostBacklog, cancel);
  return 0;
}

int StreamBucket::AccessDataAllOrNone(unsigned numScans, double* data, int* deviceBacklog, int* status,
                                      int* hostBacklog) {
  const int alert = alertCode.load(std::memory_order_acquire);
  if (alert != 0) {
    return alert;
  }
  // A completed burst has no more scans to wait for: its last, short read
  // is padded instead of refused for ever.
  const bool burstComplete = streamStatus.load(std::memory_order_acquire) == STATUS_BURST_COMPLETE;
  const size_t readable = ring.read_available();
  // If the requested whole scans are not all there, nothing is popped: 1309 comes back with the
  // backlogs and a zero status.
  if (!burstComplete && readable < static_cast<size_t>(numScans) * numChannels) {
    *deviceBacklog = deviceScanBacklog.load(std::memory_order_relaxed);
    *status = 0;
    *hostBacklog = static_cast<int>(readable / numChannels);
    return 1309;
  }
  // The wait in AccessData returns on its first pass unless an alert arrived meanwhile, which
  // AccessData then throws rather than returns.
  AccessData(ALL_OR_NONE_TIMEOUT_MS, numScans, data, deviceBacklog, status, hostBacklog, nullptr);
  return 0;
}

int StreamBucket::AccessDataAvailable(unsigned maxSamples, double* data, unsigned* samplesReturned,
                                      int* deviceBacklog, int* status, int* hostBacklog) {
  *samplesReturned = 0;
  const int alert = alertCode.load(std::memory_order_acquire);
  if (alert != 0) {
    return alert;
  }
  const int observed = streamStatus.load(std::memory_order_acquire);
  const size_t wholeScans = ring.read_available() / numChannels;
  // drained needs the burst complete and no whole scan left before this read.
  const bool drained = observed == STATUS_BURST_COMPLETE && wholeScans == 0;
  // Only whole scans are popped. maxSamples 10 with 4 channels and 7 scans readable gives 2 scans,
  // or 8 samples; a maxSamples below the channel count gives none.
  const size_t scans = std::min<size_t>(wholeScans, maxSamples / numChannels);
  const size_t copied = ring.pop(data, scans * numChannels);
  *samplesReturned = static_cast<unsigned>(copied);
  *hostBacklog = static_cast<int>(ring.read_available() / numChannels);
  FinishRead(observed, drained, deviceBacklog, status);
  return 0;
}
