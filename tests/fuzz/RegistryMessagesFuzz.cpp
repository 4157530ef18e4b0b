// Messages other processes send to this one's registry and hand-over
// services: a run of heartbeats (any bytes as the caller's description) at
// advancing times, then a hand-over request. The registry always lists the
// anchor and the last caller, and holds a deadline for every entry; a
// request for a device this process does not hold is answered with a
// status, never with a result.
#include <grpcpp/grpcpp.h>

#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "os_indep/coord/ZKMetaImpl.h"
#include "os_indep/coord/ZKMumbleImpl.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader reader(data, size);
  zelmark::ProcessDescription anchor;
  anchor.set_process_id(1);
  zelmark::ProcessDescriptions registry;
  ZKMetaImpl::DeadlineTable deadlines;
  boost::timed_mutex lock;
  ZKMetaImpl meta;
  meta.Setup(&anchor, &registry, &deadlines, &lock);
  ZKMetaImpl::Clock::time_point now = ZKMetaImpl::Clock::now();
  for (int beat = 0; beat < 16 && !reader.Empty(); ++beat) {
    now += std::chrono::milliseconds(reader.Byte() * 40);
    std::vector<uint8_t> bytes = reader.Bytes(reader.Byte());
    zelmark::ProcessDescription caller;
    if (!caller.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      continue;
    }
    meta.ApplyHeartbeat(caller, now);
    const auto& entries = registry.process_descriptions();
    if (entries.count(anchor.process_id()) == 0 || entries.count(caller.process_id()) == 0) {
      abort();
    }
    for (const auto& entry : entries) {
      if (deadlines.count(entry.first) == 0) {
        abort();
      }
    }
  }
  std::vector<uint8_t> bytes = reader.Rest();
  zelmark::DeviceDescriptionRequest request;
  if (request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    static ZKMumbleImpl handler(PlatformFactory::GetPlatform()->GetDeviceFactory().get());
    grpc::ServerContext context;
    zelmark::DeviceResults reply;
    grpc::Status status = handler.GetDevice(&context, &request, &reply);
    grpc::StatusCode expected =
        request.native_usb_identifier() == 0 ? grpc::StatusCode::UNIMPLEMENTED : grpc::StatusCode::NOT_FOUND;
    if (status.error_code() != expected || reply.device_results_size() != 0) {
      abort();
    }
  }
  return 0;
}
