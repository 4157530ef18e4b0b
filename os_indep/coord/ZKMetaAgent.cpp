#include "os_indep/coord/ZKMetaAgent.h"

#include <grpcpp/grpcpp.h>

#include <boost/chrono.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <chrono>
#include <cstdio>

#include "include/ZelmarkDaq.h"
#include "os_indep/coord/ZKMumbleClient.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "os_indep/util/StopToken.h"
#include "posix/NamedMutexGuard.h"

namespace {

// The registry is a service of this host only: it can make a process give
// up its device, so it never listens beyond the loopback interface.
const char* const kLoopbackHost = "127.0.0.1";
// A lost anchor is noticed by the next heartbeat; the channel must not sit
// in a long reconnect back-off when a new anchor has taken the port.
const int kReconnectBackoffMs = 100;
const int kMaxReconnectBackoffMs = 1000;
const int kShutdownGraceMs = 10;

std::string Address(int port) {
  return std::string(kLoopbackHost) + ":" + std::to_string(port);
}

}  // namespace

ZKMetaAgent::ZKMetaAgent() = default;

ZKMetaAgent::~ZKMetaAgent() {
  Shutdown();
}

void ZKMetaAgent::SetTimeout(int timeout) {
  timeoutMs.store(timeout < 0 ? 0 : timeout);
  boost::lock_guard<boost::mutex> lifecycle(lifecycleLock);
  if (mumbleServer) {
    mumbleServer->SetTimeoutMs(timeoutMs.load());
  }
}

void ZKMetaAgent::SetHeartbeatPort(int port) {
  heartbeatPort.store(port);
}

void ZKMetaAgent::Init() {
  boost::lock_guard<boost::mutex> lifecycle(lifecycleLock);
  if (running.load()) {
    return;
  }
  boost::shared_ptr<Platform> platform = PlatformFactory::GetPlatform();
  int mumblePort = 0;
  if (deviceFactory != nullptr) {
    mumbleServer.reset(new ZKMumbleServer(deviceFactory));
    mumbleServer->SetTimeoutMs(timeoutMs.load());
    // Without it this process still registers and can ask others; it only
    // cannot be asked.
    if (mumbleServer->Init()) {
      mumblePort = mumbleServer->GetMumblePort();
    }
  }
  boost::unique_lock<boost::timed_mutex> lock(agentLock);
  stop = std::make_shared<StopToken>();
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kReconnectBackoffMs);
  arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, kReconnectBackoffMs);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxReconnectBackoffMs);
  stub = zelmark::MetaService::NewStub(
      grpc::CreateCustomChannel(Address(heartbeatPort.load()), grpc::InsecureChannelCredentials(), arguments));
  ownDescription.Clear();
  ownDescription.set_process_id(static_cast<uint32_t>(platform->GetPID()));
  ownDescription.set_process_name(platform->GetProcessName());
  ownDescription.set_mumble_port(static_cast<uint32_t>(mumblePort));
  registryCopy.Clear();
  deadlines.clear();
  running.store(true);
  if (!TryForAnchor()) {
    std::shared_ptr<StopToken> token = stop;
    clientThread = boost::thread([this, token]() {
      StopToken::Scope scope(token);
      ClientThreadLoop();
    });
  }
}

void ZKMetaAgent::Shutdown() {
  boost::lock_guard<boost::mutex> lifecycle(lifecycleLock);
  if (!running.load()) {
    return;
  }
  stop->Raise();
  // The heartbeat thread may be electing itself: it ends first, so that the
  // server it may have started is shut down below.
  if (clientThread.joinable()) {
    clientThread.join();
  }
  std::unique_ptr<grpc::Server> server;
  boost::thread waiter;
  {
    boost::lock_guard<boost::timed_mutex> lock(agentLock);
    server = std::move(registryServer);
    waiter = std::move(serverThread);
  }
  if (server) {
    // Outside the agent lock: running heartbeat handlers take it, and the
    // shutdown waits for them.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs.load()) +
                     std::chrono::milliseconds(kShutdownGraceMs));
  }
  if (waiter.joinable()) {
    waiter.join();
  }
  server.reset();
  // Its handlers take no agent lock; they end by their own deadlines.
  if (mumbleServer) {
    mumbleServer->Shutdown();
    mumbleServer.reset();
  }
  boost::lock_guard<boost::timed_mutex> lock(agentLock);
  registryService.reset();
  stub.reset();
  registryCopy.Clear();
  deadlines.clear();
  running.store(false);
}

bool ZKMetaAgent::TryForAnchor() {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  try {
    NamedMutexGuard anchorMutex(ANCHOR_MUTEX_NAME, timeoutMs.load() / 2 + 10);
    grpc::Status status = TryHeartbeat();
    logger->Logf(ZEL_INFO, "TryForAnchor: Heartbeat returned status.error_code(): %d, status.error_message(): %s",
                 static_cast<int>(status.error_code()), status.error_message().c_str());
    // Only a refused connection means no anchor: a busy or stopped anchor
    // answers late (DEADLINE_EXCEEDED) but still holds the port.
    if (status.error_code() != grpc::StatusCode::UNAVAILABLE || stop->IsRaised()) {
      return false;
    }
    return StartRegistryServer();
  } catch (int error) {
    logger->Logf(ZEL_INFO, "TryForAnchor could not acquire named mutex: %s", ANCHOR_MUTEX_NAME);
    logger->Logf(ZEL_DEBUG, "TryForAnchor: named mutex error %d", error);
    return false;
  }
}

grpc::Status ZKMetaAgent::TryHeartbeat() {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs.load()));
  zelmark::ProcessDescriptions answer;
  grpc::Status status = stub->Heartbeat(&context, ownDescription, &answer);
  if (status.ok()) {
    registryCopy = std::move(answer);
    ZKMetaImpl::Clock::time_point renewed = ZKMetaImpl::Clock::now() + ZKMetaImpl::EXPIRY;
    for (const auto& entry : registryCopy.process_descriptions()) {
      deadlines[entry.first] = renewed;
    }
  }
  return status;
}

bool ZKMetaAgent::StartRegistryServer() {
  std::unique_ptr<ZKMetaImpl> service(new ZKMetaImpl());
  service->Setup(&ownDescription, &registryCopy, &deadlines, &agentLock);
  grpc::ServerBuilder builder;
  int boundPort = 0;
  builder.AddListeningPort(Address(heartbeatPort.load()), grpc::InsecureServerCredentials(), &boundPort);
  // gRPC lets a second server bind a port already listened on; two anchors
  // would then split the host's processes between two registries.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
  builder.RegisterService(service.get());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || boundPort == 0) {
    Logger::GetLogger()->Logf(ZEL_WARNING, "TryForAnchor: could not start the registry server on %s",
                              Address(heartbeatPort.load()).c_str());
    if (server) {
      server->Shutdown(std::chrono::system_clock::now());
    }
    return false;
  }
  // Until the first heartbeat arrives the anchor lists itself.
  ZKMetaImpl::Clock::time_point renewed = ZKMetaImpl::Clock::now() + ZKMetaImpl::EXPIRY;
  deadlines[ownDescription.process_id()] = renewed;
  (*registryCopy.mutable_process_descriptions())[ownDescription.process_id()] = ownDescription;
  grpc::Server* waited = server.get();
  registryService = std::move(service);
  registryServer = std::move(server);
  serverThread = boost::thread([waited]() { waited->Wait(); });
  Logger::GetLogger()->Logf(ZEL_INFO, "This process hosts the process registry on %s",
                            Address(heartbeatPort.load()).c_str());
  return true;
}

void ZKMetaAgent::ClientThreadLoop() {
  for (;;) {
    if (!stop->WaitFor(std::chrono::milliseconds(HEARTBEAT_INTERVAL_MS))) {
      return;
    }
    boost::unique_lock<boost::timed_mutex> lock(agentLock, boost::defer_lock);
    while (!lock.try_lock_for(boost::chrono::milliseconds(1))) {
      if (stop->IsRaised()) {
        return;
      }
    }
    if (stop->IsRaised()) {
      return;
    }
    if (TryForAnchor()) {
      return;
    }
  }
}

bool ZKMetaAgent::GetProcessAndDevice(int64_t nativeUsbIdentifier, int deviceType,
                                      zelmark::ProcessDescription* holder, zelmark::DeviceResult* result) {
  if (!running.load()) {
    return false;
  }
  zelmark::ProcessDescription own;
  zelmark::ProcessDescriptions registry;
  {
    boost::lock_guard<boost::timed_mutex> lock(agentLock);
    own = ownDescription;
    registry = registryCopy;
  }
  ZKMumbleClient client(nativeUsbIdentifier, deviceType, own, registry);
  return client.GetDevice(timeoutMs.load(), holder, result);
}

bool ZKMetaAgent::IsAnchor() {
  boost::lock_guard<boost::timed_mutex> lock(agentLock);
  return registryServer != nullptr;
}

zelmark::ProcessDescriptions ZKMetaAgent::GetProcessDescriptions() {
  boost::lock_guard<boost::timed_mutex> lock(agentLock);
  return registryCopy;
}

zelmark::ProcessDescription ZKMetaAgent::GetOwnDescription() {
  boost::lock_guard<boost::timed_mutex> lock(agentLock);
  return ownDescription;
}

void ZKMetaAgent::PrintProcessDescriptions() {
  PrintProcessDescriptions(GetProcessDescriptions());
}

void ZKMetaAgent::PrintProcessDescriptions(const zelmark::ProcessDescriptions& descriptions) {
  printf("ProcessDescriptions\n");
  for (const auto& entry : descriptions.process_descriptions()) {
    printf("    process_id: %d, process_name: %s, mumble_port: %d\n", static_cast<int>(entry.second.process_id()),
           entry.second.process_name().c_str(), static_cast<int>(entry.second.mumble_port()));
  }
}
