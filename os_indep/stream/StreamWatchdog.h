#ifndef ZEL_OS_INDEP_STREAM_STREAMWATCHDOG_H
#define ZEL_OS_INDEP_STREAM_STREAMWATCHDOG_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>
#include <functional>

#include "os_indep/device/DeviceTypes.h"
#include "os_indep/stream/StreamSleeper.h"

class CalibrationStrategy;
class StreamBucket;
class ZELDev;
struct ChannelList;

// Moves a running stream's data from the device into the host buffer with
// threads of its own, and stops it: in order when asked, or when one of its
// threads fails (the failure becomes the stream's stop reason, which every
// later read reports).
//
// Locks: the stop lock serialises the watchdog's operations; the stop-flag
// lock guards the stop-in-progress mark, which serialises a stop asked for by
// the application with one caused by a thread's error. Threads are joined
// outside both, so a thread that is stopping itself is never waited for by a
// holder of a lock it needs.
class StreamWatchdog {
 public:
  StreamWatchdog(const boost::shared_ptr<ZELDev>& device, StreamBucket* bucket, const ChannelList* channels,
                 bool autoRecovery, double deviceScanRate, unsigned samplesPerPacket,
                 CalibrationStrategy* calibrator, unsigned burstScans);
  StreamWatchdog(const StreamWatchdog&) = delete;
  StreamWatchdog& operator=(const StreamWatchdog&) = delete;
  virtual ~StreamWatchdog();

  // Enables the device stream; throws the write's error (the stream is then
  // stopped with it as reason).
  void Start();
  // Orderly stop: disables the device stream, reports 1303 (or the burst's
  // 2944) to readers and joins the threads. Throws a disable error other
  // than 2620 after everything was stopped.
  virtual void Shutdown();
  // Disable the device stream only.
  void StopDeviceStream();
  // Ends the threads' work without a word to the device.
  void Abort();
  // Asks the threads to end, joins them, then ends the connection once.
  void Join();
  bool IsRunning() const;
  bool IsDeviceStreamStopped() const;
  int GetStreamStopReason() const { return stopReason.load(); }
  bool IsUsingDefaultCalibration() const;
  int GetReasonUsingDefaultValues() const;
  // A sleeper paced like the device's packets, for the callback thread.
  StreamSleeper GetStreamSleeperCopy() const { return sleeperTemplate; }
  virtual void GetHostReceiveBuffer(unsigned* size, unsigned* waiting);

 protected:
  // Runs step until a stop is requested; an error ends the stream with its
  // code as the stop reason.
  void CatchingRun(const std::function<void()>& step);
  void StartThread(boost::thread* thread, std::function<void()> step, int priorityClass);
  // The first non-zero reason stays: a later error is a consequence.
  void RecordStopReason(int code);
  // Waits until no other stop is in progress and marks one; false when the
  // stream was already stopped meanwhile (nothing left to do).
  bool BeginStop(bool giveUpWhenStopped);
  void EndStop();
  // Writes 0 to the stream enable register; always requests the threads'
  // end. Returns the write's result.
  int DisableDeviceStream();
  void StopForThreadError(int code);
  // Hands converted samples to the host buffer; a full buffer (1301) or any
  // other refusal is logged and thrown, which stops the stream.
  void WriteCalibratedSamplesToBuffer(unsigned count, const double* samples, int deviceScanBacklog,
                                      int skippedScans, int status);
  // The disable of an orderly stop; returns an error to report (0 for none
  // and for the device's "not streaming").
  virtual int DisableForShutdown();
  virtual void EndConnection() {}
  // Ends the threads' waits at once after a stop was requested.
  virtual void WakeThreads() {}
  // Joins both threads; called by the subclass destructor, before its
  // members go.
  void Teardown();

  const int handle;
  boost::weak_ptr<ZELDev> device;
  const ZEL_DeviceType deviceType;
  StreamBucket* const bucket;
  const ChannelList* const channels;
  unsigned channelIndex = 0;
  const double deviceScanRate;
  CalibrationStrategy* const calibrator;
  const bool autoRecovery;
  const unsigned samplesPerPacket;
  unsigned wordsPerScan;
  const unsigned burstScans;
  const bool burst;

  StreamSleeper deviceSleeper;  // the reader thread's own
  StreamSleeper sleeperTemplate;

  std::atomic<bool> started{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> burstDone{false};
  std::atomic<bool> connectionEnded{false};
  std::atomic<int> lastDisableResult{-1};
  std::atomic<int> stopReason{0};

  mutable boost::mutex stopLock;
  boost::mutex stopFlagLock;
  boost::condition_variable stopFlagCondition;
  bool stopInProgress = false;

  boost::mutex joinLock;
  boost::thread readerThread;
  boost::thread producerThread;
};

#endif
