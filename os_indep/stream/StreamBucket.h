#ifndef ZEL_OS_INDEP_STREAM_STREAMBUCKET_H
#define ZEL_OS_INDEP_STREAM_STREAMBUCKET_H

#include <atomic>
#include <boost/align/aligned_allocator.hpp>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstddef>

#include "os_indep/stream/ChannelList.h"
#include "os_indep/util/Chronos.h"

// The host buffer of a stream: converted samples wait here, scan after scan,
// until the application reads them.
//
// One producer thread adds samples; one reader at a time (the application's
// thread holding the device's stream lock) takes them. The two meet only in
// the lock-free ring and a few atomics, so the producer never waits for the
// application and a reader never waits on a lock the producer holds. Nothing
// is allocated after construction.
//
// Ordering: the producer appends a packet's samples before it publishes the
// packet's status (release), and readers load the status (acquire) before
// they count the samples, so a reader that sees a burst complete (2944) also
// sees every sample of the last packet.
class StreamBucket {
 public:
  static constexpr double DUMMY_VALUE = -9999.0;
  static constexpr int STATUS_AUTO_RECOVERY_ACTIVE = 2940;
  static constexpr int STATUS_AUTO_RECOVERY_ENDED = 2941;
  static constexpr int STATUS_BURST_COMPLETE = 2944;
  static constexpr unsigned DEFAULT_MINIMAL_US_PER_READ = 400;
  static constexpr unsigned MAXIMAL_US_PER_WAIT = 100000;
  // Time-out of the all-or-none read, which only starts once every scan it
  // needs is buffered.
  static constexpr unsigned ALL_OR_NONE_TIMEOUT_MS = 5;

  // Allocates the ring (1260 when the memory is not there) and reads
  // ZEL_STREAM_MINIMAL_US_PER_READ. `channels` must outlive the bucket.
  StreamBucket(unsigned bufferSeconds, double deviceScanRate, unsigned samplesPerPacket,
               const ChannelList* channels, bool autoRecovery, int handle);

  StreamBucket(const StreamBucket&) = delete;
  StreamBucket& operator=(const StreamBucket&) = delete;

  // Capacity in samples for the given stream.
  static size_t CapacityFor(unsigned bufferSeconds, double deviceScanRate, unsigned numChannels,
                            unsigned samplesPerPacket);

  // --- Producer ---
  // Appends one packet's samples, expanding an auto-recovery dummy scan into
  // skippedScans + 1 scans of -9999, then publishes the backlog and status.
  // Throws 1301 when the ring is full (status 1301), 1221 for a broken
  // remainder of a dummy scan begun in the previous packet.
  void AddSamples(unsigned count, const double* values, int deviceScanBacklog, int skippedScans, int status);
  // Marks the stream dead with `code`. The first non-zero code wins and stays
  // for the life of the bucket: every later read reports it.
  void AlertOfError(int code);
  bool IsAlerted() const { return alertCode.load(std::memory_order_acquire) != 0; }
  int GetAlertCode() const { return alertCode.load(std::memory_order_acquire); }

  // Stores `status` when the stored one is 0 or `status` is not 0.
  void SetStreamStatus(int status);
  void ClearStreamStatus() { streamStatus.store(0, std::memory_order_release); }
  int GetStreamStatus() const { return streamStatus.load(std::memory_order_acquire); }
  size_t GetNumReadable() const { return ring.read_available(); }
  size_t GetNumWritable() const { return ring.write_available(); }
  int GetDeviceScanBacklog() const { return deviceScanBacklog.load(std::memory_order_relaxed); }
  // The burst has completed and no whole scan is left to read.
  bool IsBurstCompleteAndDrained() const;
  unsigned GetMinimalUsPerRead() const { return minimalUsPerRead; }
  const ChannelList* GetChannelList() const { return channels; }

  // --- Reader (device's stream lock held) ---
  // All three report through their outputs: deviceBacklog (scans the device
  // held with the last packet), status (the producer's last status, reported
  // once; 2944 only once the completed burst is drained) and hostBacklog
  // (whole scans left after the read).
  //
  // Waits until numScans scans are buffered (or a completed burst has fewer,
  // which are padded with -9999) and copies them; returns 0. Throws the alert
  // code of a dead stream, 1303 when *cancel turns true, 1306 on time-out.
  int WaitAndAccessData(unsigned timeoutMs, unsigned numScans, double* data, int* deviceBacklog, int* status,
                        int* hostBacklog, const std::atomic<bool>* cancel);
  // Returns the alert code of a dead stream, 1309 (nothing copied) while
  // fewer than numScans scans are buffered, else 0 with the scans copied.
  int AccessDataAllOrNone(unsigned numScans, double* data, int* deviceBacklog, int* status, int* hostBacklog);
  // Copies the whole scans buffered, at most maxSamples values; returns 0, or
  // the alert code of a dead stream.
  int AccessDataAvailable(unsigned maxSamples, double* data, unsigned* samplesReturned, int* deviceBacklog,
                          int* status, int* hostBacklog);

  // Sleeps of waiting reads; tests put it in test mode.
  Chronos& GetChronos() { return chronos; }

 private:
  using Ring =
      boost::lockfree::spsc_queue<double,
                                  boost::lockfree::allocator<boost::alignment::aligned_allocator<double, 64>>>;

  static bool IsDummyLike(double value);
  static bool IsDummyStart(double value);
  void Append(const double* values, size_t count);
  void InsertDummyScans(int skippedScans);
  void ThrowBufferFull();
  void PublishPacket(int deviceScanBacklog, int status);
  void WaitForSamples(unsigned numScans, unsigned timeoutMs, const std::atomic<bool>* cancel);
  void AccessData(unsigned timeoutMs, unsigned numScans, double* data, int* deviceBacklog, int* status,
                  int* hostBacklog, const std::atomic<bool>* cancel);
  // Status and backlog outputs common to every read, then the dead-stream
  // check and the once-only reset of the status.
  void FinishRead(int observedStatus, bool drained, int* deviceBacklog, int* status);

  const ChannelList* channels;
  const unsigned numChannels;
  const double scanRate;
  const bool autoRecovery;
  const int handle;
  unsigned minimalUsPerRead;
  Ring ring;

  std::atomic<int> deviceScanBacklog;
  std::atomic<int> streamStatus;
  std::atomic<int> alertCode;

  // Producer only: a dummy scan begun at the end of the previous packet.
  bool dummyPending;
  unsigned dummySeen;
  int dummySkippedScans;

  Chronos chronos;
};

#endif
