#ifndef ZEL_OS_INDEP_COORD_ZKMUMBLEIMPL_H
#define ZEL_OS_INDEP_COORD_ZKMUMBLEIMPL_H

#include <atomic>
#include <chrono>

#include "zel.grpc.pb.h"

class DeviceFactory;

// The hand-over service every process of the registry hosts: another process
// that could not claim a USB device asks whether this one holds it, and a
// device opened in auto-yield mode is closed here and reported released.
class ZKMumbleImpl final : public zelmark::MumbleService::Service {
 public:
  static constexpr const char* UNSUPPORTED_REQUEST_TEXT =
      "The only supported DeviceDescriptionRequest for this version of ZEL is for native_usb_identifier.";
  static constexpr const char* NOT_CLAIMED_TEXT =
      "The given device is not currently claimed or initialized by this ZEL instance.";
  static constexpr const char* INTERNAL_ERROR_TEXT = "An error occurred";

  // The factory whose open devices are asked for; it outlives the server.
  explicit ZKMumbleImpl(DeviceFactory* factory) : factory(factory) {}
  ZKMumbleImpl(const ZKMumbleImpl&) = delete;
  ZKMumbleImpl& operator=(const ZKMumbleImpl&) = delete;

  grpc::Status GetDevice(grpc::ServerContext* context, const zelmark::DeviceDescriptionRequest* request,
                         zelmark::DeviceResults* reply) override;

  // A call without a deadline is worked as if it had this one's worth left.
  void SetTimeoutMs(int timeoutMs) { this->timeoutMs.store(timeoutMs); }

  // The handler's own deadline: the call's, less a fifth of the time left and
  // 3 ms for the answer to travel; 1 ms from now once the call's has passed.
  // A call without a deadline (or a farther one than `longestMs`) counts
  // from `longestMs` ahead, so that a careless peer cannot keep a device
  // checked out for ever.
  static std::chrono::system_clock::time_point InternalDeadline(std::chrono::system_clock::time_point callDeadline,
                                                                std::chrono::system_clock::time_point now,
                                                                int longestMs);

 private:
  DeviceFactory* factory;
  std::atomic<int> timeoutMs{1000};
};

#endif
