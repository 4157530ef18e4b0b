// Stream-out: waveforms and sequences the device plays at the stream's scan
// rate. Each entry that installs a stream-out holds the device's stream lock,
// so installing never races a stream start.
#include <boost/make_shared.hpp>

#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/AperiodicStreamOut.h"
#include "os_indep/stream/StreamOut.h"

namespace {

bool ValidIndex(int index) {
  return index >= 0 && index < StreamOut::NUM_STREAM_OUTS;
}

// Configures a new stream-out at its index. The one it replaces is stopped
// and its sender joined first, so nothing of it writes into the device buffer
// the new one allocates.
void Install(const boost::shared_ptr<ZELDev>& device, int index, int target, double scanRate,
             const boost::shared_ptr<StreamOut>& streamOut) {
  const boost::shared_ptr<StreamOut>& old = device->GetStreamOut(index);
  if (old) {
    old->Stop();
    device->SetStreamOut(index, boost::shared_ptr<StreamOut>());
  }
  streamOut->InitializeStreamOut(device, index, target, scanRate);
  device->SetStreamOut(index, streamOut);
}

}  // namespace

extern "C" {

ZEL_API int ZEL_PeriodicStreamOut(int Handle, int StreamOutIndex, int Target, double ScanRate, int NumValues,
                                  const double* aValues) {
  ZEL_EXPOSED_FRAME({
    boost::shared_ptr<Logger> logger = Logger::GetLogger();
    logger->Logf(ZEL_TRACE, Handle,
                 "ZEL_PeriodicStreamOut(Handle=%d, StreamOutIndex=%d, Target=%d, NumValues %d, ...)", Handle,
                 StreamOutIndex, Target, NumValues);
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    if (!ValidIndex(StreamOutIndex)) {
      logger->Log(ZEL_ERROR, "ZEL_PeriodicStreamOut Bad StreamOutIndex", Handle);
      return ZELE_INVALID_STREAM_OUT_INDEX;
    }
    if (aValues == nullptr) {
      return ZELE_NULL_POINTER;
    }
    if (NumValues < 1) {
      logger->Logf(ZEL_ERROR, Handle, "ZEL_PeriodicStreamOut: NumValues must be at least 1, was %d", NumValues);
      return ZELE_INVALID_VALUE;
    }
    // The waveform is checked before the device is touched: a value the
    // target cannot take must not leave a stream-out half set up.
    int targetType = 0;
    const int typeError = ZEL_AddressToType(Target, &targetType);
    if (typeError != 0) {
      return typeError;
    }
    for (int i = 0; i < NumValues; ++i) {
      if (!StreamOut::ValueFits(targetType, aValues[i])) {
        logger->Logf(ZEL_ERROR, Handle, "ZEL_PeriodicStreamOut: value %d (%g) does not fit the target's type", i,
                     aValues[i]);
        return ZELE_INVALID_VALUE;
      }
    }
    boost::unique_lock<boost::timed_mutex> streamLock(device->GetStreamLock());
    boost::shared_ptr<StreamOut> streamOut = boost::make_shared<StreamOut>(Handle, NumValues);
    Install(device, StreamOutIndex, Target, ScanRate, streamOut);
    streamOut->WriteBuffer(NumValues, aValues);
    return 0;
  });
}

ZEL_API int ZEL_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int Target, double ScanRate) {
  ZEL_EXPOSED_FRAME({
    boost::shared_ptr<Logger> logger = Logger::GetLogger();
    logger->Logf(ZEL_TRACE, Handle,
                 "ZEL_InitializeAperiodicStreamOut(Handle=%d, StreamOutIndex=%d, Target=%d, ScanRate %f)", Handle,
                 StreamOutIndex, Target, ScanRate);
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    if (!ValidIndex(StreamOutIndex)) {
      logger->Log(ZEL_ERROR, "ZEL_InitializeAperiodicStreamOut Bad StreamOutIndex", Handle);
      return ZELE_INVALID_STREAM_OUT_INDEX;
    }
    boost::unique_lock<boost::timed_mutex> streamLock(device->GetStreamLock());
    Install(device, StreamOutIndex, Target, ScanRate, boost::make_shared<AperiodicStreamOut>(Handle));
    return 0;
  });
}

ZEL_API int ZEL_WriteAperiodicStreamOut(int Handle, int StreamOutIndex, int NumValues, const double* aValues,
                                        int* QueueFreeValues) {
  ZEL_EXPOSED_FRAME({
    boost::shared_ptr<Logger> logger = Logger::GetLogger();
    logger->Logf(ZEL_TRACE, Handle, "ZEL_WriteAperiodicStreamOut(Handle=%d, StreamOutIndex=%d, NumValues=%d, ...)",
                 Handle, StreamOutIndex, NumValues);
    boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(Handle);
    if (!ValidIndex(StreamOutIndex)) {
      logger->Log(ZEL_ERROR, "ZEL_WriteAperiodicStreamOut Bad StreamOutIndex", Handle);
      return ZELE_INVALID_STREAM_OUT_INDEX;
    }
    if (aValues == nullptr || QueueFreeValues == nullptr) {
      return ZELE_NULL_POINTER;
    }
    // A copy of the reference: a stream-out replaced meanwhile lives on
    // until this write has finished with it.
    boost::shared_ptr<StreamOut> streamOut;
    {
      boost::unique_lock<boost::timed_mutex> streamLock(device->GetStreamLock());
      streamOut = device->GetStreamOut(StreamOutIndex);
    }
    if (!streamOut || streamOut->GetLoopSize() != 0) {
      return ZELE_STREAM_OUT_NOT_INITIALIZED;
    }
    *QueueFreeValues = streamOut->WriteBuffer(NumValues, aValues);
    return 0;
  });
}

}  // extern "C"
