/*
 * Serves the registry heartbeat on the anchor process. Setup points the service at the agent's own
 * description, registry copy, deadline table and lock, and must run before any heartbeat arrives,
 * or each one answers UNAVAILABLE. Heartbeat checks the caller, takes the agent lock within a
 * bounded wait and calls ApplyHeartbeat. ApplyHeartbeat renews deadlines, drops expired entries
 * and adds the caller. The reply is a copy of the updated registry, taken while the lock is still
 * held.
 */
#include "os_indep/coord/ZKMetaImpl.h"

#include <boost/chrono.hpp>
#include <boost/thread/lock_types.hpp>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

// Namespace-scope definitions of the static constexpr members, which pre-C++17 code needs wherever
// they are odr-used.
constexpr std::chrono::milliseconds ZKMetaImpl::EXPIRY;
constexpr std::chrono::milliseconds ZKMetaImpl::MAX_LOCK_WAIT;

void ZKMetaImpl::Setup(const zelmark::ProcessDescription* ownDescription,
                       zelmark::ProcessDescriptions* registryCopy, DeadlineTable* deadlineTable,
                       boost::timed_mutex* lock) {
  self = ownDescription;
  registry = registryCopy;
  deadlines = deadlineTable;
  agentLock = lock;
}

grpc::Status ZKMetaImpl::Heartbeat(grpc::ServerContext* context, const zelmark::ProcessDescription* request,
                                   zelmark::ProcessDescriptions* reply) {
  if (agentLock == nullptr) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "The registry is not set up");
  }
  // No process has ID 0: such a heartbeat is not from a library instance.
  if (request->process_id() == 0) {
    Logger::GetLogger()->Log(ZEL_WARNING, "Heartbeat refused: a process description without process_id");
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "process_id is required");
  }
  // Bounded: a registry held up elsewhere answers ABORTED, which the caller
  // does not take for a missing anchor.
  std::chrono::milliseconds wait = MAX_LOCK_WAIT;
  // The wait shrinks to the caller's own deadline. A call due in 300 ms waits at most 300 ms, and
  // one already past gets a zero wait, so the lock is tried once without blocking.
  std::chrono::system_clock::time_point callDeadline = context->deadline();
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  if (callDeadline < now + wait) {
    wait = callDeadline <= now ? std::chrono::milliseconds(0)
                               : std::chrono::duration_cast<std::chrono::milliseconds>(callDeadline - now);
  }
  boost::unique_lock<boost::timed_mutex> lock(*agentLock, boost::defer_lock);
  if (!lock.try_lock_for(boost::chrono::milliseconds(wait.count()))) {
    return grpc::Status(grpc::StatusCode::ABORTED, "The registry is busy");
  }
  ApplyHeartbeat(*request, Clock::now());
  *reply = *registry;
  return grpc::Status::OK;
}

// Both the caller and the anchor itself are renewed to now plus EXPIRY. Each entry whose deadline
// is missing or earlier than now is removed with its deadline. For example, a member last heard at
// 0 ms has a deadline of 4000 ms and is dropped by any heartbeat at 4001 ms or later.
void ZKMetaImpl::ApplyHeartbeat(const zelmark::ProcessDescription& caller, Clock::time_point now) {
  Clock::time_point renewed = now + EXPIRY;
  (*deadlines)[caller.process_id()] = renewed;
  (*deadlines)[self->process_id()] = renewed;
  auto* entries = registry->mutable_process_descriptions();
  if (entries->find(self->process_id()) == entries->end()) {
    (*entries)[self->process_id()] = *self;
  }
  // The sweep runs after the renewals, so neither the caller nor the anchor can be swept out by
  // it.
  for (auto entry = entries->begin(); entry != entries->end();) {
    auto deadline = deadlines->find(entry->first);
    if (deadline == deadlines->end() || deadline->second < now) {
      if (deadline != deadlines->end()) {
        deadlines->erase(deadline);
      }
      entry = entries->erase(entry);
    } else {
      ++entry;
    }
  }
  // The caller is added only when absent; a caller already listed keeps its earlier description.
  if (entries->find(caller.process_id()) == entries->end()) {
    (*entries)[caller.process_id()] = caller;
  }
}
