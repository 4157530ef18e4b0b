// DeviceFactory: Starting and stopping the process registry agent.
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <exception>
#include <memory>
#include <mutex>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/coord/ZKMetaAgent.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/log/Logger.h"

// Lock rule: the callback of ZEL_RPC_ENABLE runs under the configuration
// store's lock and takes the coordination lock, so nothing holding the
// coordination lock may read the store: values are read before it is taken.
struct DeviceFactory::MetaAgentState {
  boost::mutex lock;
  ZKMetaAgent agent;
  std::atomic<bool> running{false};
  // The rest under the lock.
  bool shutDown = false;
  // The agent got its port and time-out: later starts may come from the
  // enable callback.
  bool configured = false;
  // Values the callbacks delivered; newer than any read made before.
  bool enableKnown = false;
  bool enabled = false;
  bool portKnown = false;
  bool timeoutKnown = false;
  std::once_flag callbacksRegistered;
};

std::shared_ptr<DeviceFactory::MetaAgentState> DeviceFactory::NewMetaAgentState() {
  return std::make_shared<MetaAgentState>();
}

void DeviceFactory::StartMetaAgent(MetaAgentState* state) {
  try {
    state->agent.Init();
    state->running.store(true);
  } catch (int error) {
    Logger::GetLogger()->Logf(ZEL_ERROR, "The process registry agent could not start: error %d", error);
  } catch (const std::exception& error) {
    Logger::GetLogger()->Logf(ZEL_ERROR, "The process registry agent could not start: %s", error.what());
  }
}

void DeviceFactory::MetaAgentInit() {
  MetaAgentState* state = metaAgent.get();
  if (state->running.load()) {
    return;
  }
  boost::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
  if (!config->GetBool(ZEL_RPC_ENABLE)) {
    return;
  }
  // Registered before the values are read, so a write after the reads
  // reaches the agent through its callback.
  std::call_once(state->callbacksRegistered, [this]() { RegisterMetaAgentCallbacks(); });
  bool enable = config->GetBool(ZEL_RPC_ENABLE);
  int port = config->GetInt(ZEL_RPC_HEARTBEAT_PORT);
  int timeoutMs = config->GetInt(ZEL_RPC_TIMEOUT_MS);
  boost::lock_guard<boost::mutex> lock(state->lock);
  if (state->enableKnown) {
    enable = state->enabled;
  }
  if (state->running.load() || state->shutDown || !enable) {
    return;
  }
  if (!state->portKnown) {
    state->agent.SetHeartbeatPort(port);
  }
  if (!state->timeoutKnown) {
    state->agent.SetTimeout(timeoutMs);
  }
  state->configured = true;
  state->agent.SetDeviceFactory(this);
  StartMetaAgent(state);
}

void DeviceFactory::RegisterMetaAgentCallbacks() {
  std::weak_ptr<MetaAgentState> weak = metaAgent;
  boost::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
  config->SetBoolCallback(ZEL_RPC_ENABLE, [weak](bool value) {
    std::shared_ptr<MetaAgentState> state = weak.lock();
    if (!state) {
      return;
    }
    boost::lock_guard<boost::mutex> lock(state->lock);
    state->enableKnown = true;
    state->enabled = value;
    if (state->shutDown || !state->configured) {
      return;
    }
    if (value && !state->running.load()) {
      StartMetaAgent(state.get());
    } else if (!value && state->running.load()) {
      state->agent.Shutdown();
      state->running.store(false);
    }
  });
  config->SetIntCallback(ZEL_RPC_HEARTBEAT_PORT, [weak](long value) {
    std::shared_ptr<MetaAgentState> state = weak.lock();
    if (state) {
      boost::lock_guard<boost::mutex> lock(state->lock);
      state->portKnown = true;
      state->agent.SetHeartbeatPort(static_cast<int>(value));
    }
  });
  config->SetIntCallback(ZEL_RPC_TIMEOUT_MS, [weak](long value) {
    std::shared_ptr<MetaAgentState> state = weak.lock();
    if (state) {
      boost::lock_guard<boost::mutex> lock(state->lock);
      state->timeoutKnown = true;
      state->agent.SetTimeout(static_cast<int>(value));
    }
  });
}

void DeviceFactory::MetaAgentShutdown() {
  MetaAgentState* state = metaAgent.get();
  boost::lock_guard<boost::mutex> lock(state->lock);
  state->shutDown = true;
  if (state->running.load()) {
    state->agent.Shutdown();
    state->running.store(false);
  }
}

bool DeviceFactory::IsMetaAgentRunning() const {
  return metaAgent->running.load();
}

ZKMetaAgent& DeviceFactory::GetMetaAgent() {
  return metaAgent->agent;
}
