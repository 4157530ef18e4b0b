#ifndef ZEL_OS_INDEP_COORD_ZKMETAIMPL_H
#define ZEL_OS_INDEP_COORD_ZKMETAIMPL_H

#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstdint>
#include <map>

#include "zel.grpc.pb.h"

// The registry service the anchor process hosts: each heartbeat renews the
// caller's place in the registry and answers with every live process.
//
// The state it serves belongs to the agent (ZKMetaAgent) and is read and
// written only under the agent's lock, which the handler takes too.
class ZKMetaImpl final : public zelmark::MetaService::Service {
 public:
  using Clock = std::chrono::steady_clock;
  using DeadlineTable = std::map<uint32_t, Clock::time_point>;
  // How long a process stays registered after its last heartbeat.
  static constexpr std::chrono::milliseconds EXPIRY{4000};
  // The longest a heartbeat waits for the agent lock when its caller set no
  // nearer deadline.
  static constexpr std::chrono::milliseconds MAX_LOCK_WAIT{1000};

  ZKMetaImpl() = default;
  ZKMetaImpl(const ZKMetaImpl&) = delete;
  ZKMetaImpl& operator=(const ZKMetaImpl&) = delete;

  // The agent's own description, registry copy, deadline table and lock; set
  // before the service is registered with a server.
  void Setup(const zelmark::ProcessDescription* self, zelmark::ProcessDescriptions* registry,
             DeadlineTable* deadlines, boost::timed_mutex* agentLock);

  grpc::Status Heartbeat(grpc::ServerContext* context, const zelmark::ProcessDescription* request,
                         zelmark::ProcessDescriptions* reply) override;

  // The registry update of one heartbeat from `caller` at `now`; the caller
  // holds the agent lock.
  void ApplyHeartbeat(const zelmark::ProcessDescription& caller, Clock::time_point now);

 private:
  const zelmark::ProcessDescription* self = nullptr;
  zelmark::ProcessDescriptions* registry = nullptr;
  DeadlineTable* deadlines = nullptr;
  boost::timed_mutex* agentLock = nullptr;
};

#endif
