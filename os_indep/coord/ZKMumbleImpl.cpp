/*
 * Answers hand-over questions from other processes. GetDevice derives its own deadline from the
 * call's, finds the USB device among those the factory holds and describes it. When the device was
 * opened in auto-yield mode, GetDevice asks the factory to yield it to the requester within that
 * deadline. Describe copies the connection's attributes into the reply. An int or std::exception
 * thrown while answering becomes INTERNAL with an empty reply.
 */
#include "os_indep/coord/ZKMumbleImpl.h"

#include <grpcpp/grpcpp.h>

#include <boost/shared_ptr.hpp>
#include <exception>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"

namespace {

const int kTravelMs = 3;

// What the asker learns of the device, as this process opened it.
void Describe(const ZELDev& device, zelmark::DeviceDescription* description) {
  boost::shared_ptr<Connection> connection = device.GetConnection();
  const DevAttributes& attributes = connection->GetDevAttributes();
  description->set_user_handle(device.GetUserHandle());
  description->set_device_type(attributes.GetDeviceType());
  description->set_zel_connection_type(connection->GetAPIConnectionType());
  description->set_protocol(connection->GetProtocol());
  description->set_serial_number(attributes.GetSerialNumber());
  description->set_name(attributes.GetName());
  description->set_firmware(attributes.GetFirmwareVersion());
  description->set_usable_max_packet_bytes(attributes.GetUserMaxNumBytes());
  description->set_open_mode(device.GetMode());
  if (DeviceUtilities::ConnectionTypeIsNetwork(connection->GetConnectionType())) {
    description->set_ip(connection->GetIdentifier());
    description->set_port(connection->GetPort());
  }
}

}  // namespace

// For a call due in 500 ms with `longestMs` 1000: 500 - 100 - 3 gives 397 ms from now. A call due
// in 5000 ms is bounded to 1000, giving 797 ms. A call with under 3 ms left gets a deadline
// already past.
std::chrono::system_clock::time_point ZKMumbleImpl::InternalDeadline(
    std::chrono::system_clock::time_point callDeadline, std::chrono::system_clock::time_point now, int longestMs) {
  using std::chrono::milliseconds;
  if (callDeadline <= now) {
    return now + milliseconds(1);
  }
  std::chrono::system_clock::time_point bounded = now + milliseconds(longestMs);
  if (callDeadline > bounded) {
    callDeadline = bounded;
  }
  milliseconds remaining = std::chrono::duration_cast<milliseconds>(callDeadline - now);
  return callDeadline - milliseconds(remaining.count() / 5) - milliseconds(kTravelMs);
}

grpc::Status ZKMumbleImpl::GetDevice(grpc::ServerContext* context,
                                     const zelmark::DeviceDescriptionRequest* request,
                                     zelmark::DeviceResults* reply) {
  std::chrono::system_clock::time_point wallNow = std::chrono::system_clock::now();
  std::chrono::system_clock::time_point internal =
      InternalDeadline(context->deadline(), wallNow, timeoutMs.load());
  // The device's locks wait by the steady clock.
  ZELDev::Deadline deadline =
      boost::chrono::steady_clock::now() +
      boost::chrono::milliseconds(
          std::chrono::duration_cast<std::chrono::milliseconds>(internal - wallNow).count());
  // This check runs before the try block.
  if (request->native_usb_identifier() == 0) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, UNSUPPORTED_REQUEST_TEXT);
  }
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  try {
    // The open code knows USB devices by their place on the host's bus.
    if (request->native_usb_identifier() < 0 || request->native_usb_identifier() > INT32_MAX) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, NOT_CLAIMED_TEXT);
    }
    boost::shared_ptr<ZELDev> device = factory->GetDeviceByUsbIdentifier(
        static_cast<int>(request->native_usb_identifier()), static_cast<ZEL_DeviceType>(request->device_type()));
    if (!device) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, NOT_CLAIMED_TEXT);
    }
    zelmark::DeviceResult* result = reply->add_device_results();
    Describe(*device, result->mutable_device_description());
    if (device->GetMode() == ZEL_MODE_AUTO_YIELD) {
      // The requester travels to the factory as a serialised ProcessDescription, empty when the
      // request names none.
      std::string requester =
          request->has_requesting_process() ? request->requesting_process().SerializeAsString() : std::string();
      // Only a successful yield marks the result released; otherwise the reply reports the device
      // kept, with its description.
      if (factory->YieldDevice(device, deadline, requester)) {
        result->set_is_device_released(true);
        result->mutable_yielded_to()->ParseFromString(device->GetYieldedTo());
      }
    }
    // A request without a requesting process logs process 0.
    logger->Logf(ZEL_INFO, device->GetUserHandle(), "Process %u asked for this device: %s",
                 request->requesting_process().process_id(), result->is_device_released() ? "released" : "kept");
    return grpc::Status::OK;
  } catch (int error) {
    logger->Logf(ZEL_WARNING, "A hand-over request failed with error %d", error);
  } catch (const std::exception& error) {
    logger->Logf(ZEL_WARNING, "A hand-over request failed: %s", error.what());
  }
  // Drops any result filled in before the exception.
  reply->Clear();
  return grpc::Status(grpc::StatusCode::INTERNAL, INTERNAL_ERROR_TEXT);
}
