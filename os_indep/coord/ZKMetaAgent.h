#ifndef ZEL_OS_INDEP_COORD_ZKMETAAGENT_H
#define ZEL_OS_INDEP_COORD_ZKMETAAGENT_H

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "os_indep/coord/ZKMetaImpl.h"
#include "os_indep/coord/ZKMumbleServer.h"
#include "zel.grpc.pb.h"

class DeviceFactory;
class StopToken;

// This process's place in the registry of the host's processes that use the
// library. One process, the anchor, hosts the registry service on the fixed
// heartbeat port of the loopback interface; every other one (a member) sends
// it a heartbeat every two seconds and keeps the answer, the list of live
// processes. A member whose heartbeat finds no anchor takes its place.
//
// Lock rule: the agent lock guards the registry copy, the deadline table and
// the anchor state. The registry server is never shut down while it is held,
// because the server's shutdown waits for running heartbeat handlers, which
// take it.
class ZKMetaAgent {
 public:
  static constexpr int DEFAULT_TIMEOUT_MS = 1000;
  static constexpr int DEFAULT_HEARTBEAT_PORT = 50051;
  static constexpr int HEARTBEAT_INTERVAL_MS = 2000;
  // Names the inter-process mutex that serialises anchor elections.
  static constexpr const char* ANCHOR_MUTEX_NAME = "zel_heartbeat_port";

  ZKMetaAgent();
  ~ZKMetaAgent();
  ZKMetaAgent(const ZKMetaAgent&) = delete;
  ZKMetaAgent& operator=(const ZKMetaAgent&) = delete;

  // Joins the registry: as anchor when none answers, else as member with
  // its heartbeat thread. Does nothing while already running.
  void Init();
  // Leaves it: no thread, server or port is left. Bounded by the RPC
  // time-out; the agent can be started again.
  void Shutdown();

  // The factory whose devices the hand-over service offers; set before Init.
  void SetDeviceFactory(DeviceFactory* factory) { deviceFactory = factory; }
  void SetTimeout(int timeoutMs);
  int GetTimeout() const { return timeoutMs.load(); }
  // Takes effect at the next Init.
  void SetHeartbeatPort(int port);
  int GetHeartbeatPort() const { return heartbeatPort.load(); }

  // Asks every other registered process for the holder of a USB device,
  // within the RPC time-out; false when none answered (or the agent is not
  // running). See ZKMumbleClient for what `holder` and `result` hold.
  bool GetProcessAndDevice(int64_t nativeUsbIdentifier, int deviceType, zelmark::ProcessDescription* holder,
                           zelmark::DeviceResult* result);

  bool IsRunning() const { return running.load(); }
  bool IsAnchor();
  // Copies under the agent lock.
  zelmark::ProcessDescriptions GetProcessDescriptions();
  zelmark::ProcessDescription GetOwnDescription();
  // Debug helper: the registry copy on standard output.
  void PrintProcessDescriptions();
  static void PrintProcessDescriptions(const zelmark::ProcessDescriptions& descriptions);

 private:
  // Caller holds the agent lock. True when this process became the anchor.
  bool TryForAnchor();
  // One heartbeat to the anchor; a success replaces the registry copy.
  // Caller holds the agent lock.
  grpc::Status TryHeartbeat();
  // Caller holds the agent lock and the anchor mutex.
  bool StartRegistryServer();
  void ClientThreadLoop();

  std::atomic<int> timeoutMs{DEFAULT_TIMEOUT_MS};
  std::atomic<int> heartbeatPort{DEFAULT_HEARTBEAT_PORT};
  std::atomic<bool> running{false};

  // Serialises Init and Shutdown; taken before the agent lock.
  boost::mutex lifecycleLock;
  boost::timed_mutex agentLock;
  // Guarded by the agent lock.
  zelmark::ProcessDescription ownDescription;
  zelmark::ProcessDescriptions registryCopy;
  ZKMetaImpl::DeadlineTable deadlines;
  std::unique_ptr<ZKMetaImpl> registryService;
  std::unique_ptr<grpc::Server> registryServer;
  std::unique_ptr<zelmark::MetaService::Stub> stub;
  boost::thread serverThread;
  DeviceFactory* deviceFactory = nullptr;
  // Started by Init before the description is filled (its port is the
  // advertised mumble port), stopped by Shutdown; under the lifecycle lock.
  std::unique_ptr<ZKMumbleServer> mumbleServer;

  // Set by Shutdown; every wait of the heartbeat thread ends on it.
  std::shared_ptr<StopToken> stop;
  boost::thread clientThread;
};

#endif
