#ifndef ZEL_OS_INDEP_STREAM_STREAMSLEEPER_H
#define ZEL_OS_INDEP_STREAM_STREAMSLEEPER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "os_indep/util/Chronos.h"

// Paces a stream thread to the device's packet rate: a thread sleeps only
// while too little data has arrived to fill a packet, and for a share of the
// packet time that shrinks as data accumulates or the packet time runs out.
//
// Copyable: the callback thread paces itself with a copy of the receiving
// thread's sleeper. Copies share one clock. The marks and the backlog are
// atomics so that a copy taken while the owner sleeps or another thread
// updates the backlog is not a data race (a copy may see slightly old marks,
// which only shifts one pause).
class StreamSleeper {
 public:
  // Not initialized: VariableSleep throws 1221; the other sleeps use a
  // zero packet time.
  StreamSleeper();
  // msPerPacket x multiplier is the expected time per packet; multiplier x
  // samplesPerPacket its size in words. Reads ZEL_STREAM_SLEEP_FACTOR now.
  StreamSleeper(double msPerPacket, unsigned multiplier, unsigned samplesPerPacket, unsigned wordsPerScan,
                const char* name);

  StreamSleeper(const StreamSleeper& other);
  StreamSleeper& operator=(const StreamSleeper& other);

  // While the device stream is not started or a burst has completed.
  void IdleSleep(const std::atomic<bool>* stop);
  // Between polls of the callback thread.
  void CallbackSleep(const std::atomic<bool>* stop);
  void MarkStartTime();
  void Clear();
  // Throws 1221 when not initialized.
  void VariableSleep(const std::atomic<bool>* stop);

  // Stores scans x words per scan: the backlog in words, comparable with the
  // packet size.
  void UpdateScansBacklog(int scans);
  int GetScansBacklog() const { return scansBacklog.load(std::memory_order_relaxed); }
  double GetExpectedMsPerPacket() const { return expectedMsPerPacket; }
  unsigned GetPacketSizeWords() const { return packetSizeWords; }
  double GetSleepFactor() const { return sleepFactor; }
  const char* GetName() const { return name; }
  bool IsInitialized() const { return initialized; }

  // The clock and sleeps shared by this sleeper and its copies; tests put it
  // in test mode to set the time and see the pauses asked for.
  Chronos& GetChronos() const { return *chronos; }

  static constexpr int64_t UNSET = INT64_MIN;

 private:
  int64_t NowMicroseconds() const;
  void CopyFrom(const StreamSleeper& other);

  std::atomic<int64_t> startMark;
  std::atomic<int64_t> lastMark;
  const char* name;
  std::atomic<int> scansBacklog;
  unsigned wordsPerScan;
  double expectedMsPerPacket;
  unsigned packetSizeWords;
  double sleepFactor;
  bool initialized;
  std::shared_ptr<Chronos> chronos;
};

#endif
