/*
 * Manages one device's input stream. Create builds the manager, picks a command-response or
 * auto-response watchdog to fill the StreamBucket, and derives the read time-out from scans per
 * read. GetData and GetDataNoWait drain the bucket under one of three wait modes and map bucket
 * codes, watchdog stop reasons and informational statuses to a return value or a thrown int. An
 * optional callback thread polls the bucket through a weak pointer and calls the application when
 * a read's worth of samples waits or the stream has failed. Stop, ForceAbort and the destructor
 * retire that thread before ending the watchdog.
 */
#include "os_indep/stream/StreamInNanny.h"

#include <new>
#include <sstream>
#include <stdexcept>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/AutoResponseConnection.h"
#include "os_indep/stream/AutoResponseWatchdog.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/CommandResponseWatchdog.h"
#include "os_indep/stream/StreamWatchdog.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

// Formats items as "a, b, c" for the trace log; an empty vector gives an empty string.
template <class T>
std::string JoinList(const std::vector<T>& items) {
  std::ostringstream text;
  for (size_t i = 0; i < items.size(); ++i) {
    text << (i == 0 ? "" : ", ") << items[i];
  }
  return text.str();
}

void JoinUnlessSelf(boost::thread& thread) {
  if (!thread.joinable()) {
    return;
  }
  // The application may let go of the last reference from its callback.
  if (thread.get_id() == boost::this_thread::get_id()) {
    // A thread cannot join itself, so it is detached and left to finish on its own.
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

boost::shared_ptr<StreamInNanny> StreamInNanny::Create(const boost::shared_ptr<ZELDev>& device, int mode,
                                                       std::unique_ptr<ChannelList> channels,
                                                       unsigned bufferSeconds, bool autoRecovery,
                                                       double deviceScanRate, int scansPerRead,
                                                       unsigned samplesPerPacket, unsigned burstScans) {
  // Build and SetScansPerRead run after construction and may throw, in which case the shared
  // pointer frees the half-built manager.
  boost::shared_ptr<StreamInNanny> manager(new StreamInNanny(device, std::move(channels), bufferSeconds,
                                                             autoRecovery, deviceScanRate, samplesPerPacket));
  manager->Build(device, mode, autoRecovery, samplesPerPacket, burstScans);
  manager->SetScansPerRead(scansPerRead);

  const ChannelList& list = *manager->channels;
  std::ostringstream text;
  text << "StreamInNanny initialized. "
       << "numChannels: " << list.numChannels << ", posChannels: [" << JoinList(list.addresses) << "]"
       << ", gainIndices: [" << JoinList(list.gainIndices) << "]"
       << ", resolutionIndices: [" << JoinList(list.resolutionIndices) << "]"
       << ", scansPerRead: " << manager->scansPerRead << ", deviceScanRate: " << deviceScanRate
       << ", timeoutMS: " << manager->readTimeoutMs;
  Logger::GetLogger()->Log(ZEL_TRACE, text.str(), device->GetUserHandle());
  return manager;
}

// The bucket receives channels.get() and keeps that pointer, so the list this manager owns must
// stay alive as long as the bucket does.
StreamInNanny::StreamInNanny(const boost::shared_ptr<ZELDev>& owner, std::unique_ptr<ChannelList> list,
                             unsigned bufferSeconds, bool autoRecovery, double deviceScanRate,
                             unsigned samplesPerPacket)
    : device(owner),
      handle(owner->GetUserHandle()),
      channels(std::move(list)),
      deviceScanRate(deviceScanRate),
      scansReturnMode(LibraryConfigurations::GetInstance()->GetInt("ZEL_STREAM_SCANS_RETURN")),
      readCancel(owner->GetStreamStopPendingFlag()),
      bucket(bufferSeconds, deviceScanRate, samplesPerPacket, channels.get(), autoRecovery,
             owner->GetUserHandle()) {}

void StreamInNanny::Build(const boost::shared_ptr<ZELDev>& owner, int mode, bool autoRecovery,
                          unsigned samplesPerPacket, unsigned burstScans) {
  // A calibrator already attached to the device is reused; otherwise one is created and stored on
  // the device for later streams.
  calibrator = owner->GetCalibrator();
  if (!calibrator) {
    calibrator = CalibrationStrategy::CreateForDevice(owner);
    owner->SetCalibrator(calibrator);
  }
  // The conversion settings may have changed since the last stream.
  calibrator->PrepareForStream(owner);
  if (mode == ZEL_STREAM_MODE_COMMAND_RESPONSE) {
    watchdog =
        std::make_unique<CommandResponseWatchdog>(owner, &bucket, channels.get(), autoRecovery, samplesPerPacket,
                                                  deviceScanRate, calibrator.get(), burstScans);
    return;
  }
  // Any mode other than command-response or auto-response is rejected with ZELE_UNSUPPORTED_CASE
  // before a connection is opened.
  if (mode != ZEL_STREAM_MODE_AUTO_RESPONSE) {
    throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
  std::unique_ptr<AutoResponseConnection> connection =
      PlatformFactory::GetPlatform()->GetDeviceFactory()->GetNewAutoResponseConnection(owner,
                                                                                       owner->GetStreamPort());
  watchdog =
      std::make_unique<AutoResponseWatchdog>(owner, std::move(connection), &bucket, channels.get(), autoRecovery,
                                             deviceScanRate, samplesPerPacket, calibrator.get(), burstScans);
}

// Stops the callback loop first so it does not call the application while the watchdog is being
// torn down.
StreamInNanny::~StreamInNanny() {
  if (callbackControl) {
    callbackControl->stop.store(true);
  }
  JoinUnlessSelf(callbackThread);
  JoinUnlessSelf(retiredCallbackThread);
  if (watchdog) {
    try {
      // Int errors from joining are swallowed, since a destructor must not throw.
      watchdog->Join();
    } catch (int) {
    }
  }
  watchdog.reset();
}

void StreamInNanny::SetScansPerRead(int newScansPerRead) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  if (newScansPerRead < 1) {
    logger->Log(ZEL_ERROR, "Invalid ScansPerRead. ScansPerRead <= 0", handle);
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  scansPerRead = newScansPerRead;
  // Example: 100 scans at 1000 Hz is 100 ms per read, so t = 100*100+1000 = 11000 and factor 2
  // gives 22000 ms plus the connection time-out; 10 scans at 1000 Hz gives t = 2000, factor 3 and
  // 6000 ms.
  double msPerRead = 1000.0 * scansPerRead / deviceScanRate;
  double t = msPerRead >= 1000.0 ? msPerRead * 25 + 1000 : msPerRead * 100 + 1000;
  double factor = t <= 5000 ? 3 : (t <= 10000 ? 1 : 2);
  int connectionTimeout = 0;
  boost::shared_ptr<ZELDev> owner = device.lock();
  if (owner) {
    connectionTimeout = LibraryConfigurations::GetSendReceiveTimeout(owner->GetConnection()->GetConnectionType());
  }
  double timeout = factor * t + connectionTimeout;
  // Clamped to the largest unsigned 32-bit value; a zero scan rate makes msPerRead infinite and
  // lands here too.
  readTimeoutMs = timeout >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(timeout);
  std::ostringstream text;
  text << "StreamInNanny scansPerRead updated to " << scansPerRead << " and timeoutMS of " << readTimeoutMs;
  logger->Log(ZEL_TRACE, text.str(), handle);
}

void StreamInNanny::Start() {
  watchdog->Start();
}

// Only signals and moves the thread; joining is left to the destructor or to whoever calls
// TakeRetiredCallbackThread.
void StreamInNanny::RetireCallbackThread() {
  if (callbackControl) {
    callbackControl->stop.store(true);
  }
  if (callbackThread.joinable()) {
    // A thread retired earlier and never collected holds only its own state.
    if (retiredCallbackThread.joinable()) {
      retiredCallbackThread.detach();
    }
    retiredCallbackThread = std::move(callbackThread);
  }
}

boost::thread StreamInNanny::TakeRetiredCallbackThread() {
  return std::move(retiredCallbackThread);
}

void StreamInNanny::Stop() {
  RetireCallbackThread();
  // A running watchdog stops the device itself; otherwise the device stream is stopped directly
  // unless it already is.
  if (watchdog->IsRunning()) {
    watchdog->Shutdown();
  } else if (!watchdog->IsDeviceStreamStopped()) {
    watchdog->StopDeviceStream();
  }
}

// Unlike Stop, the callback thread keeps its slot, and a watchdog that is not running is left
// alone.
void StreamInNanny::ForceAbort() {
  if (callbackControl) {
    callbackControl->stop.store(true);
  }
  if (watchdog->IsRunning()) {
    watchdog->Abort();
  }
}

bool StreamInNanny::IsUsingDefaultCalibration() {
  return watchdog->IsUsingDefaultCalibration();
}

int StreamInNanny::GetReasonUsingDefaultValues() {
  return watchdog->GetReasonUsingDefaultValues();
}

int StreamInNanny::GetData(double* data, int* deviceScanBacklog, int* hostScanBacklog) {
  // One read is scansPerRead whole scans across every channel; the wait mode then comes from
  // ZEL_STREAM_SCANS_RETURN.
  int numSamples = static_cast<int>(channels->numChannels) * scansPerRead;
  return GetData(numSamples, data, deviceScanBacklog, hostScanBacklog);
}

int StreamInNanny::GetData(int numSamples, double* data, int* deviceScanBacklog, int* hostScanBacklog) {
  return GetDataHelper(numSamples, data, deviceScanBacklog, hostScanBacklog, scansReturnMode);
}

int StreamInNanny::GetDataNoWait(int numSamples, double* data, int* deviceScanBacklog, int* hostScanBacklog) {
  // Never waits: copies only the whole scans already buffered.
  return GetDataHelper(numSamples, data, deviceScanBacklog, hostScanBacklog, kAvailable);
}

int StreamInNanny::GetDataHelper(int numSamples, double* data, int* deviceScanBacklog, int* hostScanBacklog,
                                 int waitMode) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  const unsigned numChannels = channels->numChannels;
  // A finished burst is reported once its last scans were read, never in
  // their place.
  if (bucket.IsBurstCompleteAndDrained()) {
    // Shutdown errors are ignored so that the caller still sees the burst-complete code.
    try {
      watchdog->Shutdown();
    } catch (int) {
    }
    throw static_cast<int>(ZELE_STREAM_BURST_COMPLETE);
  }
  int status = 0;
  int result = 0;
  unsigned returned = 0;
  // Partial scans are dropped: 10 samples over 3 channels asks for 3 scans and returns 9 samples.
  unsigned numScans = static_cast<unsigned>(numSamples) / numChannels;
  try {
    switch (waitMode) {
      case kWaitForAll:
        result = bucket.WaitAndAccessData(readTimeoutMs, numScans, data, deviceScanBacklog, &status,
                                          hostScanBacklog, readCancel);
        break;
      case kAllOrNone:
        result = bucket.AccessDataAllOrNone(numScans, data, deviceScanBacklog, &status, hostScanBacklog);
        break;
      case kAvailable:
        result = bucket.AccessDataAvailable(static_cast<unsigned>(numSamples), data, &returned, deviceScanBacklog,
                                            &status, hostScanBacklog);
        break;
      default:
        logger->Logf(ZEL_ERROR, handle, "Stream received unrecognized wait mode: %d", waitMode);
        throw static_cast<int>(ZELE_INVALID_VALUE);
    }
  } catch (int code) {
    int reason = watchdog->GetStreamStopReason();
    std::ostringstream text;
    text << "Error accessing data from buffer: " << code << ", thread stop reason: " << reason;
    logger->Log(ZEL_ERROR, text.str(), handle);
    // A stop reason recorded by the watchdog explains the failure better than the bucket's code,
    // so it takes precedence.
    throw reason != 0 ? reason : code;
  }
  if (result != 0) {
    // A non-zero result is a dead stream's alert code or, for all-or-none, 1309 when too few scans
    // wait.
    throw result;
  }
  // Auto-recovery and burst-complete statuses are informational and let the read succeed; any
  // other non-zero status is thrown.
  if (status != 0 && status != ZELE_STREAM_AUTO_RECOVERY_ACTIVE && status != ZELE_STREAM_AUTO_RECOVERY_END &&
      status != ZELE_STREAM_BURST_COMPLETE) {
    throw status;
  }
  return waitMode == kAvailable ? static_cast<int>(returned) : static_cast<int>(numScans * numChannels);
}

void StreamInNanny::SetCallback(void (*function)(void*), void* context) {
  // Any earlier callback thread is signalled to stop before its control block is dropped; a null
  // function leaves no callback at all.
  RetireCallbackThread();
  callbackControl.reset();
  if (function == nullptr) {
    return;
  }
  boost::shared_ptr<CallbackControl> control = boost::make_shared<CallbackControl>();
  control->function = function;
  control->context = context;
  // The threshold counts samples, one full read's worth, compared against the bucket's readable
  // samples.
  control->threshold = channels->numChannels * static_cast<unsigned>(scansPerRead);
  callbackControl = control;
  StreamSleeper sleeper = watchdog->GetStreamSleeperCopy();
  // The thread holds only a weak pointer to the manager, so it never keeps the manager alive on
  // its own.
  callbackThread = boost::thread(&StreamInNanny::CallbackLoop, control, weak_from_this(), sleeper);
  // Priority mode 1 raises the callback thread to the elevated priority.
  if (LibraryConfigurations::GetInstance()->GetInt("ZEL_STREAM_THREADS_PRIORITY_MODE") == 1) {
    PlatformFactory::GetPlatform()->SetZELThreadPriority(callbackThread.native_handle(),
                                                         ZEL_THREAD_PRIORITY_ELEVATED);
  }
}

void StreamInNanny::CallbackLoop(boost::shared_ptr<CallbackControl> control,
                                 boost::weak_ptr<StreamInNanny> manager, StreamSleeper sleeper) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // Stop is checked again under the control lock, so a stop set before the lock is taken prevents
  // the call.
  auto callOnce = [&control]() {
    boost::lock_guard<boost::mutex> lock(control->lock);
    if (!control->stop.load()) {
      control->function(control->context);
    }
  };
  try {
    while (!control->stop.load()) {
      unsigned readable = 0;
      bool failed = false;
      {
        // Held only while looking: the manager must be free to go while the
        // application's callback runs.
        boost::shared_ptr<StreamInNanny> self = manager.lock();
        // The manager is gone, so there is nothing left to report.
        if (!self) {
          return;
        }
        readable = self->bucket.GetNumReadable();
        failed = self->bucket.IsAlerted();
      }
      if (readable >= control->threshold || failed) {
        callOnce();
        // A stream that failed is reported once; its reads now give the
        // reason, so calling again would only spin.
        if (failed) {
          return;
        }
      }
      // The sleeper is given the stop flag, which it can consult while waiting.
      sleeper.CallbackSleep(&control->stop);
    }
  } catch (int code) {
    // After an error the loop ends, but the callback still runs once so the application can read
    // and see the failure.
    logger->Logf(ZEL_ERROR, "Stream callback thread received int exception: %d", code);
    callOnce();
  } catch (const std::bad_alloc&) {
    logger->Log(ZEL_ERROR, "Stream callback thread received std::bad_alloc& exception");
    callOnce();
  } catch (const std::length_error&) {
    logger->Log(ZEL_ERROR, "Stream callback thread received std::length_error& exception");
    callOnce();
  }
}

void StreamInNanny::GetHostReceiveBuffer(unsigned* size, unsigned* waiting) {
  // Reports the watchdog's host receive buffer size and the amount waiting in it through the two
  // outputs.
  watchdog->GetHostReceiveBuffer(size, waiting);
}
