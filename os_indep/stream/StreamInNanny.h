#ifndef ZEL_OS_INDEP_STREAM_STREAMINNANNY_H
#define ZEL_OS_INDEP_STREAM_STREAMINNANNY_H

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>
#include <memory>

#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/StreamBucket.h"
#include "os_indep/stream/StreamNanny.h"
#include "os_indep/stream/StreamSleeper.h"

class CalibrationStrategy;
class StreamWatchdog;
class ZELDev;

// The manager of a stream with at least one stream-in channel: the host
// buffer, the watchdog whose threads fill it, the reads, and the callback
// thread that tells the application when a read's worth has arrived.
class StreamInNanny : public StreamNanny, public boost::enable_shared_from_this<StreamInNanny> {
 public:
  static boost::shared_ptr<StreamInNanny> Create(const boost::shared_ptr<ZELDev>& device, int mode,
                                                 std::unique_ptr<ChannelList> channels, unsigned bufferSeconds,
                                                 bool autoRecovery, double deviceScanRate, int scansPerRead,
                                                 unsigned samplesPerPacket, unsigned burstScans);
  ~StreamInNanny() override;

  void SetScansPerRead(int scansPerRead) override;
  void Start() override;
  void Stop() override;
  void ForceAbort() override;
  bool IsUsingDefaultCalibration() override;
  int GetReasonUsingDefaultValues() override;
  int GetData(double* data, int* deviceScanBacklog, int* hostScanBacklog) override;
  int GetData(int numSamples, double* data, int* deviceScanBacklog, int* hostScanBacklog) override;
  int GetDataNoWait(int numSamples, double* data, int* deviceScanBacklog, int* hostScanBacklog) override;
  void SetCallback(void (*function)(void*), void* context) override;
  void GetHostReceiveBuffer(unsigned* size, unsigned* waiting) override;
  boost::thread TakeRetiredCallbackThread() override;

  unsigned GetReadTimeoutMs() const { return readTimeoutMs; }
  int GetScansPerRead() const { return scansPerRead; }
  unsigned GetNumChannels() const { return channels->numChannels; }

 private:
  // What the callback thread shares with the manager. The thread may outlive
  // the manager briefly (it is joined only once the stream lock is free), so
  // it owns this and holds the manager only weakly.
  struct CallbackControl {
    std::atomic<bool> stop{false};
    boost::mutex lock;
    void (*function)(void*) = nullptr;
    void* context = nullptr;
    unsigned threshold = 0;
  };
  enum WaitMode { kWaitForAll = 1, kAllOrNone = 2, kAvailable = 3 };

  StreamInNanny(const boost::shared_ptr<ZELDev>& device, std::unique_ptr<ChannelList> channels,
                unsigned bufferSeconds, bool autoRecovery, double deviceScanRate, unsigned samplesPerPacket);
  void Build(const boost::shared_ptr<ZELDev>& device, int mode, bool autoRecovery, unsigned samplesPerPacket,
             unsigned burstScans);
  int GetDataHelper(int numSamples, double* data, int* deviceScanBacklog, int* hostScanBacklog, int waitMode);
  // Stops the callback thread and keeps it for the caller to join.
  void RetireCallbackThread();
  static void CallbackLoop(boost::shared_ptr<CallbackControl> control, boost::weak_ptr<StreamInNanny> manager,
                           StreamSleeper sleeper);

  boost::weak_ptr<ZELDev> device;
  const int handle;
  const std::unique_ptr<ChannelList> channels;
  const double deviceScanRate;
  int scansPerRead = 1;
  unsigned readTimeoutMs = 0;
  int scansReturnMode;
  const std::atomic<bool>* readCancel;
  StreamBucket bucket;
  boost::shared_ptr<CalibrationStrategy> calibrator;
  std::unique_ptr<StreamWatchdog> watchdog;

  boost::shared_ptr<CallbackControl> callbackControl;
  boost::thread callbackThread;
  boost::thread retiredCallbackThread;
};

#endif
