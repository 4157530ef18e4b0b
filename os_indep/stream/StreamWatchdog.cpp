/*
 * Runs one device stream. Start sends the stream-enable command, StartThread runs a step function
 * in a loop on the reader or producer thread, and values reach the StreamBucket through
 * WriteCalibratedSamplesToBuffer. A thread error (StopForThreadError), Shutdown, StopDeviceStream
 * and Abort all stop the stream, sharing stopReason, stopRequested and the stop locks. stopReason
 * keeps only the first nonzero code, and each of these paths sets stopRequested, which ends the
 * thread loops. Join then waits for the threads and ends the connection once.
 */
#include "os_indep/stream/StreamWatchdog.h"

#include <boost/chrono.hpp>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/StreamBucket.h"
#include "os_indep/stream/StreamPacketDecoder.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

ZEL_DeviceType TypeOf(const boost::shared_ptr<ZELDev>& device) {
  return device->GetConnection()->GetDevAttributes().GetDeviceType();
}

// The 16-bit words one scan occupies in a packet.
unsigned CountWordsPerScan(ZEL_DeviceType type, const ChannelList& channels) {
  // The Osprey interleaves its AIN-only channels into one block per scan;
  // the decoder counts the same way, so a dummy scan's bytes agree.
  return type == ZEL_dtOSPREY ? StreamPacketDecoder::OspreyWordsPerScan(channels) : channels.numChannels;
}

}  // namespace

// The device is held weakly and locked where needed; handle, type and words per scan are read from
// the owner once here.
StreamWatchdog::StreamWatchdog(const boost::shared_ptr<ZELDev>& owner, StreamBucket* bucket,
                               const ChannelList* channels, bool autoRecovery, double deviceScanRate,
                               unsigned samplesPerPacket, CalibrationStrategy* calibrator, unsigned burstScans)
    : handle(owner->GetUserHandle()),
      device(owner),
      deviceType(TypeOf(owner)),
      bucket(bucket),
      channels(channels),
      deviceScanRate(deviceScanRate),
      calibrator(calibrator),
      autoRecovery(autoRecovery),
      samplesPerPacket(samplesPerPacket),
      wordsPerScan(CountWordsPerScan(deviceType, *channels)),
      burstScans(burstScans),
      burst(burstScans > 0) {}

StreamWatchdog::~StreamWatchdog() {
  // Teardown logs and swallows errors, so the destructor does not throw.
  Teardown();
}

void StreamWatchdog::Teardown() {
  try {
    Join();
  } catch (int error) {
    Logger::GetLogger()->Logf(ZEL_ERROR, handle, "Error in stream subclass destructor: %d", error);
  } catch (...) {
    Logger::GetLogger()->Log(ZEL_ERROR, "Error in stream subclass destructor: unknown", handle);
  }
}

void StreamWatchdog::StartThread(boost::thread* thread, std::function<void()> step, int priorityClass) {
  *thread = boost::thread([this, step]() { CatchingRun(step); });
  // Priority is set only in mode 1, after the thread is already running.
  if (LibraryConfigurations::GetInstance()->GetInt("ZEL_STREAM_THREADS_PRIORITY_MODE") == 1) {
    PlatformFactory::GetPlatform()->SetZELThreadPriority(thread->native_handle(), priorityClass);
  }
}

void StreamWatchdog::CatchingRun(const std::function<void()>& step) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // stopRequested is checked before each step; an error ends the loop through StopForThreadError,
  // which sets it.
  while (!stopRequested.load()) {
    int error = 0;
    try {
      step();
    } catch (int code) {
      // An int is a library error code; other exceptions map to out-of-memory, invalid length or
      // unknown error.
      error = code;
    } catch (const std::bad_alloc&) {
      fprintf(stderr, "Memory allocation error in StreamWatchdog\n");
      logger->Log(ZEL_ERROR, "Memory allocation error in StreamWatchdog", handle);
      error = ZELE_OUT_OF_MEMORY;
    } catch (const std::length_error& e) {
      std::string text = std::string("Fatal length error in StreamWatchdog: ") + e.what() + "\n";
      fprintf(stderr, "%s", text.c_str());
      logger->Log(ZEL_FATAL, text, handle);
      error = ZELE_INVALID_LENGTH;
    } catch (...) {
      fprintf(stderr, "Unknown error in StreamWatchdog\n");
      logger->Log(ZEL_ERROR, "Unknown error in StreamWatchdog", handle);
      error = ZELE_UNKNOWN_ERROR;
    }
    if (error != 0) {
      StopForThreadError(error);
    }
  }
}

void StreamWatchdog::RecordStopReason(int code) {
  int expected = 0;
  // The exchange succeeds only while stopReason is 0, so the first reason stays.
  stopReason.compare_exchange_strong(expected, code);
}

bool StreamWatchdog::BeginStop(bool giveUpWhenStopped) {
  boost::unique_lock<boost::mutex> lock(stopFlagLock);
  // Stops are serialized: waits in 50 ms slices for another stop to finish; with giveUpWhenStopped
  // it returns false once stopRequested is set, and the caller then skips the disable.
  while (stopInProgress) {
    if (giveUpWhenStopped && stopRequested.load()) {
      return false;
    }
    stopFlagCondition.wait_for(lock, boost::chrono::milliseconds(50));
  }
  stopInProgress = true;
  return true;
}

void StreamWatchdog::EndStop() {
  {
    boost::lock_guard<boost::mutex> lock(stopFlagLock);
    stopInProgress = false;
  }
  stopFlagCondition.notify_all();
}

int StreamWatchdog::DisableDeviceStream() {
  int result = ZELE_INVALID_HANDLE;
  // A device already gone reports ZELE_INVALID_HANDLE, recorded like a failed send.
  boost::shared_ptr<ZELDev> owner = device.lock();
  if (owner) {
    result = DeviceFactory::SendStreamEnablePacket(owner, 0);
  }
  lastDisableResult.store(result);
  // Set whatever the result, so the threads end even when the device did not answer.
  stopRequested.store(true);
  return result;
}

void StreamWatchdog::StopForThreadError(int code) {
  // The error is recorded and passed to readers even when another stop holds the flag and this
  // call skips the disable.
  bool marked = BeginStop(true);
  RecordStopReason(code);
  bucket->AlertOfError(stopReason.load());
  if (marked) {
    // Not under the stop lock: a failing disable may lead the command path
    // into reconnection, which aborts this very stream.
    if (!stopRequested.load()) {
      DisableDeviceStream();
    }
    EndStop();
  }
  // Ends the loop in CatchingRun also when the disable was skipped.
  stopRequested.store(true);
}

void StreamWatchdog::WriteCalibratedSamplesToBuffer(unsigned count, const double* samples, int deviceScanBacklog,
                                                    int skippedScans, int status) {
  try {
    bucket->AddSamples(count, samples, deviceScanBacklog, skippedScans, status);
  } catch (int error) {
    if (error == ZELE_STREAM_BUFFER_FULL) {
      Logger::GetLogger()->Log(ZEL_ERROR, "ZEL buffer is full", handle);
    } else {
      Logger::GetLogger()->Logf(ZEL_ERROR, handle, "Error writing scans to buffer: %d", error);
    }
    // Logged here, then rethrown unchanged to the caller.
    throw;
  }
}

void StreamWatchdog::Start() {
  boost::lock_guard<boost::mutex> lock(stopLock);
  // A second Start does nothing; stopLock keeps it from interleaving with the disables of
  // StopDeviceStream and Shutdown.
  if (started.load()) {
    return;
  }
  boost::shared_ptr<ZELDev> owner = device.lock();
  if (!owner) {
    throw static_cast<int>(ZELE_INVALID_HANDLE);
  }
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  logger->Log(ZEL_TRACE, "Enabling device stream", handle);
  int error = DeviceFactory::SendStreamEnablePacket(owner, 1);
  if (error != 0) {
    logger->Logf(ZEL_ERROR, handle, "Stream start error: %d", error);
    // On failure readers are alerted and the threads told to stop before the code is thrown.
    RecordStopReason(error);
    bucket->AlertOfError(stopReason.load());
    stopRequested.store(true);
    throw error;
  }
  started.store(true);
}

int StreamWatchdog::DisableForShutdown() {
  // Already stopped by an error or StopDeviceStream: nothing is sent.
  if (stopRequested.load()) {
    return 0;
  }
  Logger::GetLogger()->Log(ZEL_TRACE, "Disabling device stream", handle);
  int result = DisableDeviceStream();
  // A device reporting its stream as not running counts as success.
  if (result != 0 && result != ZELE_DEVICE_STREAM_NOT_RUNNING) {
    Logger::GetLogger()->Logf(ZEL_ERROR, handle, "Error notifying device of stream stop: %d", result);
    return result;
  }
  return 0;
}

void StreamWatchdog::Shutdown() {
  // Waits for any error stop to finish; never gives up.
  BeginStop(false);
  stopping.store(true);
  int error = 0;
  {
    boost::lock_guard<boost::mutex> lock(stopLock);
    error = DisableForShutdown();
    // RecordStopReason writes only when no reason was recorded before.
    RecordStopReason(stopReason.load() == ZELE_STREAM_BURST_COMPLETE ? ZELE_STREAM_BURST_COMPLETE
                                                                     : ZELE_STREAM_STOPPED);
    bucket->AlertOfError(stopReason.load());
    stopRequested.store(true);
  }
  EndStop();
  // Threads are joined only after both stop locks are released.
  Join();
  // A disable error is thrown only after the threads are joined and the connection ended.
  if (error != 0) {
    throw error;
  }
}

void StreamWatchdog::StopDeviceStream() {
  boost::lock_guard<boost::mutex> lock(stopLock);
  DisableDeviceStream();
}

void StreamWatchdog::Abort() {
  // Used where the device cannot be asked (it is gone, or the library is
  // going): the threads are told to end and readers get the stop, but no
  // command is sent and no lock is waited for.
  RecordStopReason(ZELE_STREAM_STOPPED);
  bucket->AlertOfError(stopReason.load());
  stopping.store(true);
  stopRequested.store(true);
}

void StreamWatchdog::Join() {
  // Join sets the flags and wakes the threads itself, so it ends them even when no stop ran first.
  stopRequested.store(true);
  stopping.store(true);
  WakeThreads();
  boost::lock_guard<boost::mutex> lock(joinLock);
  // joinLock lets one caller join at a time.
  for (boost::thread* thread : {&readerThread, &producerThread}) {
    if (!thread->joinable()) {
      continue;
    }
    // The last owner of the device may let it go on a stream thread, whose
    // teardown then lands here: that thread ends by itself.
    if (thread->get_id() == boost::this_thread::get_id()) {
      thread->detach();
    } else {
      thread->join();
    }
  }
  // The exchange makes EndConnection run once, even when Join is called again from the destructor
  // after Shutdown.
  if (!connectionEnded.exchange(true)) {
    EndConnection();
  }
}

bool StreamWatchdog::IsRunning() const {
  // A detached or joined thread is no longer joinable and so no longer counts as running.
  return readerThread.joinable() || producerThread.joinable();
}

bool StreamWatchdog::IsDeviceStreamStopped() const {
  int result = lastDisableResult.load();
  // True when the last disable succeeded or found the stream not running.
  return result == 0 || result == ZELE_DEVICE_STREAM_NOT_RUNNING;
}

bool StreamWatchdog::IsUsingDefaultCalibration() const {
  return calibrator->IsUsingDefaultValues();
}

int StreamWatchdog::GetReasonUsingDefaultValues() const {
  return calibrator->GetReasonUsingDefaultValues();
}

void StreamWatchdog::GetHostReceiveBuffer(unsigned* size, unsigned* waiting) {
  *size = 0;
  *waiting = 0;
}
