// Streaming in: start, stop, bursts, reads, callbacks and the stream socket's
// status. Every entry holds the device's stream lock for its whole call.
#include <boost/thread/thread.hpp>
#include <cmath>
#include <vector>

#include "api/ApiFrame.h"
#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/StreamInitializer.h"
#include "os_indep/stream/StreamNanny.h"
#include "os_indep/stream/StreamOut.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

// Only ZEL_eStreamStop writes to this address, and only when the device has no stream manager: it
// writes 0, and a ZELE_DEVICE_STREAM_NOT_RUNNING answer counts as success.
constexpr int kStreamEnableAddress = 4990;
// ZEL_StreamBurst writes 0 here after every burst, including one that failed partway, so the burst
// length set by StreamStart does not persist.
constexpr int kStreamNumScansAddress = 4020;
// ZEL_StreamBurst fills each read block with this before reading, so any slot the read leaves
// unwritten keeps this value rather than the previous block's data.
constexpr double kDummyValue = -9999.0;

// The stream lock of one call. A callback thread that the call retired is
// joined after the lock is let go: the application's callback may be waiting
// for the lock in a read.
class StreamCall {
 public:
  // Start and stop ask for the interrupting form, while reads, buffer status and callback setting
  // take the lock plainly. Either way the constructor blocks until it holds the lock, and the lock
  // lasts as long as the object.
  StreamCall(const boost::shared_ptr<ZELDev>& device, bool interruptReads)
      : lock(interruptReads ? device->LockStreamInterruptingReads()
                            : boost::unique_lock<boost::timed_mutex>(device->GetStreamLock())) {}
  // If the retired thread is the thread making this call (an entry called from inside the
  // callback), it cannot join itself, so it is detached and finishes on its own.
  ~StreamCall() {
    lock.unlock();
    if (retired.joinable()) {
      if (retired.get_id() == boost::this_thread::get_id()) {
        retired.detach();
      } else {
        retired.join();
      }
    }
  }
  // Each entry retires at most one thread. A default-constructed thread is not joinable, so if
  // nothing real was retired the destructor only unlocks.
  void Retire(boost::thread thread) { retired = std::move(thread); }

 private:
  boost::unique_lock<boost::timed_mutex> lock;
  boost::thread retired;
};

// The setting is read afresh on every call, so start and stop each consult it separately. Only the
// value 1 turns the mode on.
bool ProcessPriorityMode() {
  return LibraryConfigurations::GetInstance()->GetInt("ZEL_STREAM_PROCESS_PRIORITY_MODE") == 1;
}

// Gives the process priority count back on every way out but success.
class PriorityCount {
 public:
  // The count is raised before the device is looked up or locked, so a failure at any later step
  // still reaches the destructor and gives it back.
  PriorityCount() : counted(ProcessPriorityMode()) {
    if (counted) {
      PlatformFactory::GetPlatform()->IncrementProcessPriorityCount(1);
    }
  }
  // An exception that unwinds StreamStart also lands here, because `kept` is set only on the last
  // success path.
  ~PriorityCount() {
    if (counted && !kept) {
      PlatformFactory::GetPlatform()->DecrementProcessPriorityCount(1);
    }
  }
  void Keep() { kept = true; }

 private:
  // Fixed at construction, so the increment and the decrement always agree even if the
  // configuration changes mid-call.
  bool counted;
  bool kept = false;
};

// Cheap argument checks come first. Then come the priority count, the lock, and clearing any old
// stream, followed by the build-up of the initializer, the stream-out rate check and
// PrepareStream. The manager is started last. Returns 0, ZELE_DEFAULT_CALIBRATION_USED, or an
// error code.
int StreamStart(int handle, int scansPerRead, int numAddresses, const int* scanList, double* scanRate,
                unsigned burstScans) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  if (scansPerRead <= 0) {
    logger->Log(ZEL_ERROR, "ZEL_eStreamStart: ScansPerRead must be greater than 0", handle);
    return ZELE_INVALID_VALUE;
  }
  if (numAddresses <= 0) {
    logger->Log(ZEL_ERROR, "ZEL_eStreamStart: NumAddresses must be greater than 0", handle);
    return ZELE_INVALID_VALUE;
  }
  // Nothing the device could sample at: refused before anything is written.
  if (!std::isfinite(*scanRate) || *scanRate <= 0.0) {
    logger->Logf(ZEL_ERROR, handle, "ZEL_eStreamStart: ScanRate must be a positive number");
    return ZELE_INVALID_VALUE;
  }
  PriorityCount priority;
  boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(handle);
  StreamCall call(device, true);
  // The thread handed back by clearing a previous stream is joined only in StreamCall's
  // destructor, after the lock is released.
  call.Retire(ZKPipeline::ClearAnyPreexistingStream(device));

  boost::shared_ptr<LibraryConfigurations> configs = LibraryConfigurations::GetInstance();
  StreamInitializer init;
  // WiFi connections stream in command-response mode; every other connection type uses
  // auto-response.
  init.streamMode = device->GetConnection()->GetConnectionType() == ZEL_CONNECTION_TYPE_WIFI
                        ? ZEL_STREAM_MODE_COMMAND_RESPONSE
                        : ZEL_STREAM_MODE_AUTO_RESPONSE;
  init.numAddresses = numAddresses;
  init.scanList = scanList;
  init.bufferSeconds = static_cast<unsigned>(configs->GetMaxStreamBufferNumSeconds());
  init.autoRecovery = configs->GetStreamAutoRecovery();
  init.scansPerRead = scansPerRead;
  // Stream-out targets listed in the scan list are not counted as input channels.
  init.numStreamInChannels = DeviceUtilities::GetNumStreamInChannels(numAddresses, scanList);
  init.burstScans = burstScans;
  // Every stream-out plays at the stream's rate: a mismatch is refused
  // before anything is written.
  for (const boost::shared_ptr<StreamOut>& streamOut : device->GetStreamOuts()) {
    if (!streamOut->IsStopped() &&
        static_cast<int64_t>(streamOut->GetScanRate()) != static_cast<int64_t>(*scanRate)) {
      logger->Logf(ZEL_ERROR, handle, "Stream-out %d plays at %g scans/s, the stream was asked for %g",
                   streamOut->GetIndex(), streamOut->GetScanRate(), *scanRate);
      return ZELE_STREAM_SCAN_RATE_MISMATCH;
    }
  }
  // `scanRate` is passed as a pointer, so the caller sees whatever value PrepareStream leaves in
  // it.
  ZKPipeline::PrepareStream(device, init, scanRate);

  const boost::shared_ptr<StreamNanny>& manager = device->GetStreamManager();
  manager->Start();
  int result = 0;
  // The default-calibration warning applies only when values come back converted, that is, when
  // the binary setting is off.
  if (manager->IsUsingDefaultCalibration() && !configs->GetBool("ZEL_STREAM_AIN_BINARY")) {
    ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ErrorInterpreter::ANY_ERROR_FILE)
        ->SetUsingDefaultCalibrationError(manager->GetReasonUsingDefaultValues());
    result = ZELE_DEFAULT_CALIBRATION_USED;
  }
  // Only a result of 0 keeps the count raised; ZELE_DEFAULT_CALIBRATION_USED returns it through
  // the destructor like any error.
  if (result == 0) {
    priority.Keep();
  }
  return result;
}

}  // namespace

extern "C" {

ZEL_API int ZEL_eStreamStart(int Handle, int ScansPerRead, int NumAddresses, const int* aScanList,
                             double* ScanRate) {
  ZEL_EXPOSED_FRAME({
    if (aScanList == nullptr || ScanRate == nullptr) {
      return ZELE_NULL_POINTER;
    }
    return StreamStart(Handle, ScansPerRead, NumAddresses, aScanList, ScanRate, 0);
  });
}

// The stop path runs even if Stop threw. The error is kept, the retired callback thread is still
// taken for joining, and stream-outs are stopped, so a failing stop still tears the stream down.
ZEL_API int ZEL_eStreamStop(int Handle) {
  ZEL_EXPOSED_FRAME({
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    StreamCall call(device, true);
    if (!device->HasStreamManager()) {
      Logger::GetLogger()->Log(ZEL_TRACE, "Stopping stream on device with no stream manager.", Handle);
      device->StopStreamOuts(true);
      // A device that was not streaming is what the caller wanted.
      const int error = ZEL_eWriteAddress(device, kStreamEnableAddress, ZEL_UINT32, 0.0);
      return error == ZELE_DEVICE_STREAM_NOT_RUNNING ? 0 : error;
    }
    const boost::shared_ptr<StreamNanny>& manager = device->GetStreamManager();
    int error = 0;
    try {
      // Stop reports failure by throwing an int code, which becomes this entry's return value.
      manager->Stop();
    } catch (int code) {
      error = code;
    }
    call.Retire(manager->TakeRetiredCallbackThread());
    device->StopStreamOuts(true);
    if (ProcessPriorityMode()) {
      // The count is lowered regardless of whether Stop threw.
      PlatformFactory::GetPlatform()->DecrementProcessPriorityCount(1);
    }
    return error;
  });
}

// This is a start, a fixed number of reads and a stop, with the lock taken afresh by each entry it
// calls. Errors are ranked: a read error (other than ZELE_STREAM_BURST_COMPLETE) first, then the
// stop error, then the clear error, then StreamStart's own result.
ZEL_API int ZEL_StreamBurst(int Handle, unsigned int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int ScanCount, double* aValues) {
  ZEL_EXPOSED_FRAME({
    if (ScanCount == 0) {
      return ZELE_INVALID_VALUE;
    }
    if (aScanList == nullptr || aValues == nullptr || ScanRate == nullptr) {
      return ZELE_NULL_POINTER;
    }
    if (!std::isfinite(*ScanRate) || *ScanRate <= 0.0 || NumAddresses > static_cast<unsigned>(INT32_MAX)) {
      return ZELE_INVALID_VALUE;
    }
    unsigned rateScans = *ScanRate >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(*ScanRate);
    unsigned scansPerRead = std::min(ScanCount, rateScans);
    if (static_cast<int>(scansPerRead) < 0) {
      // ScanCount and the rate can both exceed INT32_MAX, in which case the int cast turns
      // negative. For example, 3,000,000,000 becomes negative, so one scan per read is used
      // instead.
      scansPerRead = 1;
    }
    int numAddresses = static_cast<int>(NumAddresses);
    int started =
        StreamStart(Handle, static_cast<int>(scansPerRead), numAddresses, aScanList, ScanRate, ScanCount);
    if (started != 0 && started != ZELE_DEFAULT_CALIBRATION_USED) {
      return started;
    }
    // Stream-out targets of the scan list return nothing.
    size_t numChannels = static_cast<size_t>(DeviceUtilities::GetNumStreamInChannels(numAddresses, aScanList));
    size_t total = numChannels * ScanCount;
    std::vector<double> block(numChannels * scansPerRead);
    size_t filled = 0;
    int readError = 0;
    while (filled < total) {
      std::fill(block.begin(), block.end(), kDummyValue);
      int deviceBacklog = 0;
      int hostBacklog = 0;
      readError = ZEL_eStreamRead(Handle, block.data(), &deviceBacklog, &hostBacklog);
      if (readError == 0 || readError == ZELE_STREAM_AUTO_RECOVERY_ACTIVE) {
        // The last read may return more than is still needed, so only the remainder is copied. For
        // example, with 2 channels, ScanCount 2500 and 1000 scans per read, the block holds 2000
        // values and the reads copy 2000, 2000 and then 1000.
        size_t count = std::min(block.size(), total - filled);
        std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count), aValues + filled);
        filled += count;
        // An auto-recovery warning counts as a good read and is cleared so it cannot be returned
        // later.
        readError = 0;
        continue;
      }
      break;
    }
    int stopError = ZEL_eStreamStop(Handle);
    // A later plain start must not inherit the burst length.
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    int clearError = ZEL_eWriteAddress(device, kStreamNumScansAddress, ZEL_UINT32, 0.0);
    if (readError != 0 && readError != ZELE_STREAM_BURST_COMPLETE) {
      return readError;
    }
    if (stopError != 0) {
      return stopError;
    }
    if (clearError != 0) {
      return clearError;
    }
    return started;
  });
}

// This takes the stream lock plainly and does not interrupt a read in progress.
ZEL_API int ZEL_GetStreamTCPReceiveBufferStatus(int Handle, unsigned int* ReceiveBufferBytesSize,
                                                unsigned int* ReceiveBufferBytesBacklog) {
  ZEL_EXPOSED_FRAME({
    if (ReceiveBufferBytesSize == nullptr || ReceiveBufferBytesBacklog == nullptr) {
      return ZELE_NULL_POINTER;
    }
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    StreamCall call(device, false);
    device->GetStreamManager()->GetHostReceiveBuffer(ReceiveBufferBytesSize, ReceiveBufferBytesBacklog);
    return 0;
  });
}

// `aData` must hold as many values as GetData writes. ZEL_StreamBurst sizes its block as input
// channels times scans per read.
ZEL_API int ZEL_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog, int* ZELScanBacklog) {
  ZEL_EXPOSED_FRAME({
    if (aData == nullptr || DeviceScanBacklog == nullptr || ZELScanBacklog == nullptr) {
      return ZELE_NULL_POINTER;
    }
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    StreamCall call(device, false);
    device->GetStreamManager()->GetData(aData, DeviceScanBacklog, ZELScanBacklog);
    return 0;
  });
}

// `NumValuesReturned` is zeroed before MaxNumValues is checked, so an invalid call still leaves it
// defined.
ZEL_API int ZEL_eStreamReadNoWait(int Handle, int MaxNumValues, double* aData, int* NumValuesReturned,
                                  int* DeviceScanBacklog, int* ZELScanBacklog) {
  ZEL_EXPOSED_FRAME({
    if (aData == nullptr || NumValuesReturned == nullptr || DeviceScanBacklog == nullptr ||
        ZELScanBacklog == nullptr) {
      return ZELE_NULL_POINTER;
    }
    *NumValuesReturned = 0;
    if (MaxNumValues < 0) {
      return ZELE_INVALID_VALUE;
    }
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    StreamCall call(device, false);
    *NumValuesReturned =
        device->GetStreamManager()->GetDataNoWait(MaxNumValues, aData, DeviceScanBacklog, ZELScanBacklog);
    return 0;
  });
}

// Replacing the callback can retire the previous callback thread. That thread is joined after the
// lock is released, because it may be blocked waiting for the lock inside a read.
ZEL_API int ZEL_SetStreamCallback(int Handle, void (*Callback)(void*), void* Arg) {
  ZEL_EXPOSED_FRAME({
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    StreamCall call(device, false);
    const boost::shared_ptr<StreamNanny>& manager = device->GetStreamManager();
    manager->SetCallback(Callback, Arg);
    call.Retire(manager->TakeRetiredCallbackThread());
    return 0;
  });
}

}  // extern "C"
