/*
 * Asks the other registered processes over asynchronous gRPC, on one completion queue, whether
 * they hold a USB device. The constructor builds the request and a loopback stub for every other
 * process that has a usable mumble port. GetDevice fixes the retry deadlines, sends the first
 * attempts and takes completions until none are outstanding, the last deadline passes, or a
 * release to this process ends the wait. Consider records answers, re-asks targets that timed out
 * and follows hand-overs. The destructor cancels and drains whatever is left.
 */
#include "os_indep/coord/ZKMumbleClient.h"

#include <algorithm>
#include <string>

namespace {

std::string LoopbackAddress(uint32_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace

// Each delay is an absolute deadline measured from the request's start. A time-out of 1000 gives
// {50, 200, 1000}, 40 gives {10, 40} and 10 gives {10}. Every result ends with the time-out
// itself, so it is never empty.
std::vector<int> ZKMumbleClient::RetryDelaysMs(int timeoutMs) {
  std::vector<int> delays;
  if (timeoutMs > 10) {
    delays.push_back(std::max(timeoutMs / 20, 10));
  }
  if (timeoutMs > 50) {
    delays.push_back(std::max(timeoutMs / 5, 50));
  }
  delays.push_back(timeoutMs);
  return delays;
}

ZKMumbleClient::ZKMumbleClient(int64_t nativeUsbIdentifier, int deviceType, const zelmark::ProcessDescription& own,
                               const zelmark::ProcessDescriptions& registry) {
  *request.mutable_requesting_process() = own;
  request.set_native_usb_identifier(nativeUsbIdentifier);
  request.set_device_type(deviceType);
  for (const auto& entry : registry.process_descriptions()) {
    if (entry.first != own.process_id()) {
      AddTarget(entry.second, 0);
    }
  }
}

ZKMumbleClient::~ZKMumbleClient() {
  for (const std::unique_ptr<Call>& call : outstanding) {
    call->context.TryCancel();
  }
  // GetDevice has already shut the queue down when a release ended its wait.
  if (!queueShutDown) {
    queue.Shutdown();
  }
  void* tag = nullptr;
  bool ok = false;
  // Every call started delivers exactly one completion (a cancelled one
  // promptly); Next reports false once all are taken after the shutdown.
  while (queue.Next(&tag, &ok)) {
  }
  outstanding.clear();
}

// This process's own ID is refused here as well, because a chain of hand-overs can name it.
void ZKMumbleClient::AddTarget(const zelmark::ProcessDescription& description, size_t attempts) {
  // A process without a hand-over port cannot be asked.
  if (description.mumble_port() == 0 || description.mumble_port() > 65535 ||
      description.process_id() == request.requesting_process().process_id()) {
    return;
  }
  Target& target = targets[description.process_id()];
  target.description = description;
  target.attempts = attempts;
  target.stub = zelmark::MumbleService::NewStub(
      grpc::CreateChannel(LoopbackAddress(description.mumble_port()), grpc::InsecureChannelCredentials()));
}

void ZKMumbleClient::Ask(Target& target) {
  // The attempt count indexes the deadlines; once a target has used them all, it is not asked
  // again.
  if (target.attempts >= deadlines.size()) {
    return;
  }
  std::unique_ptr<Call> call(new Call());
  call->processId = target.description.process_id();
  call->context.set_deadline(deadlines[target.attempts]);
  ++target.attempts;
  // The Call's address is the completion tag. The Call stays in `outstanding`, so its context,
  // reply and status live until its completion is taken.
  call->reader = target.stub->PrepareAsyncGetDevice(&call->context, request, &queue);
  call->reader->StartCall();
  call->reader->Finish(&call->reply, &call->status, call.get());
  outstanding.push_back(std::move(call));
}

bool ZKMumbleClient::Consider(Call& call) {
  auto target = targets.find(call.processId);
  if (target == targets.end()) {
    return false;
  }
  // Only time-outs are retried, each with the next deadline. Any other failure drops the target.
  if (call.status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
    if (!released) {
      Ask(target->second);
    }
    return false;
  }
  if (!call.status.ok() || call.reply.device_results_size() == 0) {
    return false;
  }
  const zelmark::DeviceResult& result = call.reply.device_results(0);
  if (result.is_device_released()) {
    const zelmark::ProcessDescription& to = result.yielded_to();
    if (to.process_id() == request.requesting_process().process_id()) {
      bestHolder = target->second.description;
      bestResult = result;
      answered = true;
      released = true;
      return true;
    }
    // A device passed on to a third, unknown process is followed there. That process's first
    // attempt skips every deadline already passed or within 1 ms. For example, at 120 ms into a
    // 1000 ms request, the 50 ms deadline has passed, so `due` is 1 and the new process gets the
    // 200 ms deadline.
    if (to.process_id() != 0 && targets.count(to.process_id()) == 0) {
      // Passed on along a chain: follow it with the retries still ahead.
      Clock::time_point soon = Clock::now() + std::chrono::milliseconds(1);
      size_t due = static_cast<size_t>(
          std::count_if(deadlines.begin(), deadlines.end(), [&](Clock::time_point d) { return d <= soon; }));
      AddTarget(to, due);
      auto added = targets.find(to.process_id());
      if (added != targets.end()) {
        Ask(added->second);
      }
    }
    return false;
  }
  // A holder that kept the device; a later kept answer overwrites an earlier one.
  bestHolder = target->second.description;
  bestResult = result;
  answered = true;
  return false;
}

bool ZKMumbleClient::GetDevice(int timeoutMs, zelmark::ProcessDescription* holder, zelmark::DeviceResult* result) {
  Clock::time_point start = Clock::now();
  deadlines.clear();
  // A negative time-out counts as 0, which gives the single deadline {0}.
  for (int delay : RetryDelaysMs(std::max(timeoutMs, 0))) {
    deadlines.push_back(start + std::chrono::milliseconds(delay));
  }
  for (auto& entry : targets) {
    Ask(entry.second);
  }
  Clock::time_point last = deadlines.back();
  while (!outstanding.empty()) {
    void* tag = nullptr;
    bool ok = false;
    grpc::CompletionQueue::NextStatus status = queue.AsyncNext(&tag, &ok, last);
    // A time-out or shutdown ends the loop; calls still outstanding are cancelled by the
    // destructor.
    if (status != grpc::CompletionQueue::GOT_EVENT) {
      break;
    }
    auto found = std::find_if(outstanding.begin(), outstanding.end(),
                              [tag](const std::unique_ptr<Call>& call) { return call.get() == tag; });
    if (found == outstanding.end()) {
      continue;
    }
    std::unique_ptr<Call> call = std::move(*found);
    outstanding.erase(found);
    if (Consider(*call)) {
      queue.Shutdown();
      queueShutDown = true;
      break;
    }
  }
  // The outputs are written only on an answer, and null outputs are skipped.
  if (answered) {
    if (holder != nullptr) {
      *holder = bestHolder;
    }
    if (result != nullptr) {
      *result = bestResult;
    }
  }
  return answered;
}
