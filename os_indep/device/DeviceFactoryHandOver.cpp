// DeviceFactory: Handing USB devices over between processes.
#include <boost/chrono.hpp>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/discovery/RequestResults.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"
#include "zel.pb.h"

// Returns early when the device already went to another process. Otherwise it gives up, returning
// false with the device kept, as soon as any wait below reaches the deadline: the stream lock, the
// check-out or the pending operation.
bool DeviceFactory::YieldDevice(const boost::shared_ptr<ZELDev>& device,
                                boost::chrono::steady_clock::time_point deadline, const std::string& requester) {
  if (device->HasAutoYielded()) {
    return true;
  }
  // Lock order as for a stream start: the stream lock, then the device's.
  // The stream stops first because its stop writes to the device through
  // the command pipeline, which checks the device out itself.
  boost::unique_lock<boost::timed_mutex> streamLock = device->TryLockStreamInterruptingReads(deadline);
  // The stream lock was not obtained in time. Nothing has been stopped yet, so the device stays as
  // it was.
  if (!streamLock.owns_lock()) {
    return false;
  }
  StopDeviceStreams(device);
  if (!device->TryCheckOut(deadline)) {
    return false;
  }
  // Checks the device back in on every return path below, including an exception from the close.
  struct CheckIn {
    ~CheckIn() { device.CheckIn(); }
    ZELDev& device;
  } checkIn{*device};
  if (!device->WaitForPendingOperation(deadline)) {
    return false;
  }
  // Checked again after the check-out, because another yield may have finished while this one
  // waited for the device.
  if (device->HasAutoYielded()) {
    return true;
  }
  // CLOSE_YIELD keeps the handle registered, with its connection marked disconnected, so later
  // commands fail with 1240 rather than 1224.
  CloseDeviceTransport(device, CLOSE_YIELD);
  device->SetYieldedTo(requester);
  // The requester is parsed only to name the process in the log; the serialised form is what the
  // device stores.
  zelmark::ProcessDescription to;
  to.ParseFromString(requester);
  Logger::GetLogger()->Logf(ZEL_INFO, device->GetUserHandle(), "Device yielded to process '%s' (pid %u)",
                            to.process_name().c_str(), to.process_id());
  return true;
}

void DeviceFactory::DeviceClaimedHelper(const zelmark::ProcessDescription& holder,
                                        const zelmark::DeviceDescription& device, RequestResults* results) {
  std::string explanation = RequestResults::CreateDeviceClaimedExplanation(
      holder.process_name(), static_cast<int>(holder.process_id()),
      static_cast<ZEL_DeviceType>(device.device_type()), device.serial_number(), device.name());
  RequestResults::DeviceSummary summary;
  summary.deviceType = device.device_type();
  summary.connectionType = device.zel_connection_type();
  summary.serialNumber = device.serial_number();
  summary.name = device.name();
  summary.firmware = device.firmware();
  summary.usableMaxPacketBytes = device.usable_max_packet_bytes();
  // An IP of 0 leaves the summary's address unset, so the device JSON carries no address for it.
  if (device.ip() != 0) {
    summary.ip = DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(device.ip()));
  }
  summary.port = device.port();
  // With no results, the explanation still becomes the registered message for 1230 and is logged.
  if (results != nullptr) {
    results->AddErrorWithDeviceJson(ZELE_DEVICE_HELD_ELSEWHERE, explanation,
                                    RequestResults::CreateDeviceJson(summary));
  }
  ErrorInterpreter::RegisterErrorMessage(ErrorInterpreter::ONCE, ZELE_DEVICE_HELD_ELSEWHERE, explanation);
  Logger::GetLogger()->Logf(ZEL_WARNING, "%s", explanation.c_str());
}
