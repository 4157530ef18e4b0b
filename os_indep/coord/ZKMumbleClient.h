#ifndef ZEL_OS_INDEP_COORD_ZKMUMBLECLIENT_H
#define ZEL_OS_INDEP_COORD_ZKMUMBLECLIENT_H

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "zel.grpc.pb.h"

// One open attempt's question to the other processes of the registry: who
// holds this USB device, and will you let it go? Every process is asked at
// once; a process that does not answer in time is asked again at the next
// retry deadline; a device passed on to a process not yet known is followed
// there. Lives on the calling thread only.
class ZKMumbleClient {
 public:
  using Clock = std::chrono::system_clock;

  ZKMumbleClient(int64_t nativeUsbIdentifier, int deviceType, const zelmark::ProcessDescription& own,
                 const zelmark::ProcessDescriptions& registry);
  // Cancels what is still outstanding and drains the queue first: gRPC may
  // still write into a call's reply until its completion has been taken.
  ~ZKMumbleClient();
  ZKMumbleClient(const ZKMumbleClient&) = delete;
  ZKMumbleClient& operator=(const ZKMumbleClient&) = delete;

  // True when some process answered: `result` then holds the answer that
  // released the device to this process, or failing that the answer of a
  // holder that kept it, and `holder` the answering process.
  bool GetDevice(int timeoutMs, zelmark::ProcessDescription* holder, zelmark::DeviceResult* result);

  // The retry deadlines of one request, in milliseconds from its start.
  static std::vector<int> RetryDelaysMs(int timeoutMs);

 private:
  struct Target {
    zelmark::ProcessDescription description;
    std::unique_ptr<zelmark::MumbleService::Stub> stub;
    size_t attempts = 0;
  };
  struct Call {
    uint32_t processId = 0;
    grpc::ClientContext context;
    zelmark::DeviceResults reply;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<zelmark::DeviceResults>> reader;
  };

  void AddTarget(const zelmark::ProcessDescription& description, size_t attempts);
  // Sends the target's next attempt, if it has one left.
  void Ask(Target& target);
  // Handles one completion; true when the device was released to us.
  bool Consider(Call& call);

  zelmark::DeviceDescriptionRequest request;
  std::map<uint32_t, Target> targets;
  std::vector<Clock::time_point> deadlines;
  grpc::CompletionQueue queue;
  bool queueShutDown = false;
  std::list<std::unique_ptr<Call>> outstanding;
  bool released = false;
  bool answered = false;
  zelmark::ProcessDescription bestHolder;
  zelmark::DeviceResult bestResult;
};

#endif
