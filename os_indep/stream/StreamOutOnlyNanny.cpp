/*
 * Runs a stream that has no stream-in channels. Start sends the device's stream-enable packet and
 * records that the stream is running; Stop and ForceAbort send the disable packet at most once per
 * start, and ForceAbort swallows its error. Every read and callback call throws
 * ZELE_STREAM_OUT_ONLY, and the host receive buffer reports zero size and zero values waiting.
 */
#include "os_indep/stream/StreamOutOnlyNanny.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"

StreamOutOnlyNanny::StreamOutOnlyNanny(const boost::shared_ptr<ZELDev>& owner) : device(owner) {}

StreamOutOnlyNanny::~StreamOutOnlyNanny() = default;

void StreamOutOnlyNanny::Start() {
  boost::shared_ptr<ZELDev> owner = device.lock();
  // The device is held only weakly, so a device already released makes Start throw
  // ZELE_INVALID_HANDLE.
  if (!owner) {
    throw static_cast<int>(ZELE_INVALID_HANDLE);
  }
  Logger::GetLogger()->Log(ZEL_TRACE, "Enabling device stream", owner->GetUserHandle());
  int error = DeviceFactory::SendStreamEnablePacket(owner, 1);
  if (error != 0) {
    Logger::GetLogger()->Logf(ZEL_ERROR, owner->GetUserHandle(), "Stream start error: %d", error);
    throw error;
  }
  // Set only after the device accepts the enable, so a failed start is never disabled by Stop.
  running = true;
}

void StreamOutOnlyNanny::DisableDeviceStream() {
  boost::shared_ptr<ZELDev> owner = device.lock();
  if (!owner || !running) {
    return;
  }
  // Cleared before sending, so a failing disable is not retried by a later Stop or ForceAbort; a
  // device reporting ZELE_DEVICE_STREAM_NOT_RUNNING counts as success.
  running = false;
  int error = DeviceFactory::SendStreamEnablePacket(owner, 0);
  if (error != 0 && error != ZELE_DEVICE_STREAM_NOT_RUNNING) {
    Logger::GetLogger()->Logf(ZEL_ERROR, owner->GetUserHandle(), "Error notifying device of stream stop: %d",
                              error);
    throw error;
  }
}

void StreamOutOnlyNanny::Stop() {
  DisableDeviceStream();
}

void StreamOutOnlyNanny::ForceAbort() {
  try {
    // The force-close path must not throw, so device error codes are dropped here; running is
    // already cleared by then.
    DisableDeviceStream();
  } catch (int) {
  }
}

int StreamOutOnlyNanny::GetData(double*, int*, int*) {
  throw static_cast<int>(ZELE_STREAM_OUT_ONLY);
}

int StreamOutOnlyNanny::GetData(int, double*, int*, int*) {
  throw static_cast<int>(ZELE_STREAM_OUT_ONLY);
}

int StreamOutOnlyNanny::GetDataNoWait(int, double*, int*, int*) {
  throw static_cast<int>(ZELE_STREAM_OUT_ONLY);
}

void StreamOutOnlyNanny::SetCallback(void (*)(void*), void*) {
  throw static_cast<int>(ZELE_STREAM_OUT_ONLY);
}

void StreamOutOnlyNanny::GetHostReceiveBuffer(unsigned* size, unsigned* waiting) {
  *size = 0;
  *waiting = 0;
}
