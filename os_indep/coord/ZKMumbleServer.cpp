#include "os_indep/coord/ZKMumbleServer.h"

#include <grpcpp/grpcpp.h>

#include <boost/thread/lock_guard.hpp>
#include <chrono>
#include <exception>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

namespace {

// Like the registry, the hand-over service can make a process give up its
// device: it is offered on the loopback interface only.
const char* const kListenAddress = "127.0.0.1:0";
const int kShutdownGraceMs = 10;

}  // namespace

ZKMumbleServer::ZKMumbleServer(DeviceFactory* factory) : handler(factory) {}

ZKMumbleServer::~ZKMumbleServer() {
  Shutdown();
}

void ZKMumbleServer::SetTimeoutMs(int timeout) {
  timeoutMs.store(timeout < 0 ? 0 : timeout);
  handler.SetTimeoutMs(timeoutMs.load());
}

bool ZKMumbleServer::Init() {
  if (server) {
    return true;
  }
  grpc::ServerBuilder builder;
  int boundPort = 0;
  builder.AddListeningPort(kListenAddress, grpc::InsecureServerCredentials(), &boundPort);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
  builder.RegisterService(&handler);
  std::unique_ptr<grpc::Server> started = builder.BuildAndStart();
  if (!started || boundPort == 0) {
    Logger::GetLogger()->Log(ZEL_WARNING, "The device hand-over service could not start");
    if (started) {
      started->Shutdown(std::chrono::system_clock::now());
    }
    return false;
  }
  server = std::move(started);
  port.store(boundPort);
  serverThread = boost::thread([this]() { Run(); });
  return true;
}

void ZKMumbleServer::Run() {
  try {
    boost::lock_guard<boost::timed_mutex> lock(runLock);
    server->Wait();
  } catch (const std::exception&) {
    Logger::GetLogger()->Log(ZEL_WARNING,
                             "MumbleServerRun caught boost clone_impl error. Aborting MumbleServerRun.");
  }
}

void ZKMumbleServer::Shutdown() {
  if (!server) {
    return;
  }
  // Running handlers end by their own deadlines, which the time-out bounds.
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs.load()) +
                   std::chrono::milliseconds(kShutdownGraceMs));
  if (serverThread.joinable()) {
    serverThread.join();
  }
  server.reset();
  port.store(0);
  // The waiting thread has let go of the server.
  boost::lock_guard<boost::timed_mutex> lock(runLock);
}
