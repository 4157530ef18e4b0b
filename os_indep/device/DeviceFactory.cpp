#include "os_indep/device/DeviceFactory.h"

#include <arpa/inet.h>
#include <errno.h>
#include <json/value.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/InfoHandleManager.h"
#include "os_indep/device/NetworkRequest.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ReconnectNotifier.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/ListAllQuery.h"
#include "os_indep/discovery/NetworkStateManager.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/StreamNanny.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/transport/DemoUSBConnection.h"
#include "os_indep/transport/OSIndepUDPConnection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

const char* const kDemoDeviceName = "Demo software mode (fake USB device)";
const int kDemoSerialNumber = -2;
const float kDemoFirmwareVersion = 0.1f;
const int kDemoPacketMaxBytes = 64;
const int kDemoUserMaxBytes = 56;
// A stuck stream must not hold up a force close for long.
const int kForceCloseStreamLockMs = 400;
// Bound of the wait for a reconnect callback still running at shutdown.
const int kReconnectNotifierJoinMs = 2000;

}  // namespace

DeviceFactory::DeviceFactory()
    : registrySnapshot(OpenDevices()),
      reconnectNotifier(new ReconnectNotifier()),
      networkState(new NetworkStateManager()) {}

DeviceFactory::~DeviceFactory() {
  StopReconnectThread();
  reconnectNotifier->Stop(kReconnectNotifierJoinMs);
  // The devices go with the factory, as the registry's references do.
  std::unique_ptr<const DeviceMap> retired = registrySnapshot.Publish(nullptr);
}

ThreadSlotSnapshot<DeviceFactory::DeviceMap>& DeviceFactory::OpenDevices() {
  static ThreadSlotSnapshot<DeviceMap>* devices = new ThreadSlotSnapshot<DeviceMap>();
  return *devices;
}

boost::shared_ptr<ZELDev> DeviceFactory::FindPublished(int handle) {
  ThreadSlotSnapshot<DeviceMap>::Reader reader(OpenDevices());
  if (reader.Get() != nullptr) {
    auto found = reader.Get()->find(handle);
    if (found != reader.Get()->end()) {
      return found->second;
    }
  }
  return boost::shared_ptr<ZELDev>();
}

boost::shared_ptr<ZELDev> DeviceFactory::LookUp(int handle) {
  boost::shared_ptr<ZELDev> device = FindPublished(handle);
  if (device) {
    return device;
  }
  return PlatformFactory::GetPlatform()->GetDeviceFactory()->GetDevice(handle);
}

boost::shared_ptr<ZELDev> DeviceFactory::LookUpValid(int handle, boost::shared_ptr<Connection>* checked) {
  boost::shared_ptr<ZELDev> device = FindPublished(handle);
  if (device) {
    boost::shared_ptr<Connection> connection = device->GetConnection();
    if (!connection->IsDisconnected()) {
      if (checked != nullptr) {
        *checked = std::move(connection);
      }
      return device;
    }
  }
  return PlatformFactory::GetPlatform()->GetDeviceFactory()->GetValidDevice(handle);
}

boost::shared_ptr<ZELDev> DeviceFactory::OpenDevice(const OpenAdapter* adapter) {
  if (adapter == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  if (adapter->IsDemoMode()) {
    return OpenDemoDevice(adapter);
  }
  bool namedSomething = adapter->GetDeviceType() != ZEL_dtANY ||
                        adapter->GetConnectionType() != ZEL_CONNECTION_TYPE_ANY ||
                        adapter->GetIdentifierType() != ZEL_IDENTIFIER_ANY;
  ConnectionRequest request(*adapter);
  request.search = false;
  request.registerFound = true;
  request.wanted = 1;
  request.maximum = 1;
  request.udpPermitted =
      adapter->GetProtocol() == ZEL_PROTOCOL_UDP || adapter->GetProtocol() == ZEL_PROTOCOL_USB_OR_UDP;
  request.deepSearchLevel = 1;
  RequestResults results;
  if (OpenRequest(request, &results)) {
    return GetDevice(results.GetConnection(0)->GetUserHandle());
  }
  int code =
      results.GetConnectionRequestError(namedSomething ? ZELE_NO_MATCHING_DEVICE : ZELE_NOTHING_FOUND_UNNAMED);
  Logger::GetLogger()->Logf(ZEL_ERROR, "No device found for the open request (identifier %s): %d",
                            adapter->GetIdentifier().c_str(), code);
  throw code;
}

void DeviceFactory::OpenAll(const OpenAdapter* adapter, int* numOpened, int* handles, int* numErrors,
                            int* infoHandle, const char** info) {
  if (numOpened == nullptr || handles == nullptr || adapter == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  if (numErrors != nullptr) {
    *numErrors = 0;
  }
  if (infoHandle != nullptr && info != nullptr) {
    *infoHandle = 0;
    *info = nullptr;
  }
  *numOpened = 0;
  ConnectionRequest request = ConnectionRequest::Sweep(*adapter, MAX_OPEN_ALL, true);
  RequestResults results;
  OpenRequest(request, &results);
  int count = std::min(results.GetNumConnections(), static_cast<int>(MAX_OPEN_ALL));
  for (int i = 0; i < count; ++i) {
    handles[i] = results.GetConnection(i)->GetUserHandle();
  }
  *numOpened = count;
  if (numErrors != nullptr) {
    *numErrors = results.GetNumErrors();
  }
  if (infoHandle != nullptr && info != nullptr) {
    boost::shared_ptr<InfoHandleManager> manager = InfoHandleManager::GetInfoHandleManager();
    *infoHandle = manager->RegisterInfo(results.GetInfoString());
    *info = manager->GetInfo(*infoHandle);
  }
}

boost::shared_ptr<ZELDev> DeviceFactory::OpenDemoDevice(const OpenAdapter* adapter) {
  std::unique_ptr<const DeviceMap> retired;
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  int handle = GenerateHandle();
  boost::shared_ptr<Connection> connection(
      new DemoUSBConnection(adapter->GetPipe(), ZEL_STATE_CONNECTED, DemoUSBConnection::DEMO_IDENTIFIER,
                            LowLevelHandle(DemoUSBConnection::DEMO_LOWLEVEL_HANDLE), handle));
  boost::shared_ptr<ZELDev> device(new ZELDev(connection, handle, *adapter));
  device->SetReconnectNotifier(reconnectNotifier);
  DevAttributes& attributes = connection->GetMutableDevAttributes();
  attributes.SetDeviceType(ZEL_DEMO_DEV_TYPE);
  attributes.SetName(kDemoDeviceName);
  attributes.SetSerialNumber(kDemoSerialNumber);
  attributes.SetFirmwareVersion(kDemoFirmwareVersion);
  attributes.SetPacketMaxNumBytes(kDemoPacketMaxBytes);
  attributes.SetUserMaxNumBytes(kDemoUserMaxBytes);
  attributes.SetAttributesLoaded(true);
  registry[handle] = device;
  retired = PublishRegistry();
  return device;
}

int DeviceFactory::GenerateHandle() {
  // Handles only grow during the life of the process; they wrap to 1 rather
  // than overflow, skipping every handle still registered.
  int candidate = lastHandle == INT_MAX ? 1 : lastHandle + 1;
  while (candidate <= 0 || registry.count(candidate) != 0) {
    candidate = candidate == INT_MAX ? 1 : candidate + 1;
  }
  lastHandle = candidate;
  return candidate;
}

int DeviceFactory::NewUserHandle() {
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  return GenerateHandle();
}

std::unique_ptr<const DeviceFactory::DeviceMap> DeviceFactory::PublishRegistry() {
  return registrySnapshot.Publish(std::unique_ptr<const DeviceMap>(new DeviceMap(registry)));
}

boost::shared_ptr<ZELDev> DeviceFactory::InternalGetDevice(int handle) {
  boost::shared_ptr<ZELDev> published = FindPublished(handle);
  if (published) {
    return published;
  }
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  auto found = registry.find(handle);
  if (found == registry.end()) {
    throw static_cast<int>(ZELE_INVALID_HANDLE);
  }
  return found->second;
}

boost::shared_ptr<ZELDev> DeviceFactory::GetDevice(int handle) {
  return InternalGetDevice(handle);
}

boost::shared_ptr<ZELDev> DeviceFactory::GetValidDevice(int handle) {
  boost::shared_ptr<ZELDev> device = GetDevice(handle);
  EnsureHasConnectivity(device);
  return device;
}

void DeviceFactory::EnsureHasConnectivity(const boost::shared_ptr<ZELDev>& device) {
  if (!device->GetConnection()->IsDisconnected()) {
    return;
  }
  bool restored = false;
  try {
    restored = InternalReconnectDevice(device);
  } catch (int error) {
    Logger::GetLogger()->Logf(ZEL_ERROR, device->GetUserHandle(), "Device reconnect failed with error: %s",
                              ErrorInterpreter::ErrorToString(error).c_str());
    throw;
  }
  if (!restored) {
    throw static_cast<int>(device->HasAutoYielded() ? ZELE_DEVICE_HANDED_OVER : ZELE_RECONNECT_FAILED);
  }
}

boost::shared_ptr<ZELDev> DeviceFactory::GetDeviceByUsbIdentifier(int usbIdentifier, ZEL_DeviceType type) {
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  for (const auto& entry : registry) {
    boost::shared_ptr<Connection> connection = entry.second->GetConnection();
    if (connection->GetConnectionType() == ZEL_CONNECTION_TYPE_USB &&
        connection->GetIdentifier() == usbIdentifier && connection->GetDevAttributes().GetDeviceType() == type) {
      return entry.second;
    }
  }
  return boost::shared_ptr<ZELDev>();
}

std::vector<boost::shared_ptr<ZELDev>> DeviceFactory::GetDevices() {
  std::vector<boost::shared_ptr<ZELDev>> devices;
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  devices.reserve(registry.size());
  for (const auto& entry : registry) {
    devices.push_back(entry.second);
  }
  return devices;
}

boost::shared_ptr<ZELDev> DeviceFactory::RegisterDevice(const boost::shared_ptr<Connection>& connection,
                                                        const OpenAdapter& openRequest) {
  std::unique_ptr<const DeviceMap> retired;
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  int handle = connection->GetUserHandle();
  auto found = registry.find(handle);
  if (found != registry.end()) {
    return found->second;
  }
  boost::shared_ptr<ZELDev> device(new ZELDev(connection, handle, openRequest));
  device->SetReconnectNotifier(reconnectNotifier);
  const DevAttributes& attributes = connection->GetDevAttributes();
  LowLevelHandle lowLevel = connection->GetLowlevelHandle();
  std::ostringstream text;
  text << "Registered - dev: " << attributes.GetDeviceType() << ", conn: " << connection->GetConnectionType()
       << ", port: " << connection->GetPort() << ", iden: " << connection->GetUserFriendlyIdentifier()
       << ", seri: " << attributes.GetSerialNumber() << ", firm: " << attributes.GetFirmwareVersion()
       << ", lowh: " << (lowLevel.IsEmpty() ? std::string("(none)") : lowLevel.ToString())
       << ", state: " << connection->GetState() << ", packetmax: " << attributes.GetPacketMaxNumBytes()
       << ", usermax: " << attributes.GetUserMaxNumBytes();
  Logger::GetLogger()->Log(ZEL_INFO, text.str(), handle);
  registry[handle] = device;
  retired = PublishRegistry();
  return device;
}

void DeviceFactory::Close(int handle, CloseBehavior behavior) {
  Close(GetDevice(handle), behavior);
}

void DeviceFactory::Close(const boost::shared_ptr<ZELDev>& device, CloseBehavior behavior) {
  if (behavior == CLOSE_NORMAL) {
    boost::lock_guard<boost::mutex> lock(reconnectLock);
    InternalStopReconnection(device->GetUserHandle(), lock);
  }
  InternalClose(device, behavior);
}

void DeviceFactory::InternalClose(const boost::shared_ptr<ZELDev>& device, CloseBehavior behavior) {
  int handle = device->GetUserHandle();
  {
    boost::lock_guard<boost::timed_mutex> lock(registryLock);
    if (registry.count(handle) == 0) {
      throw static_cast<int>(ZELE_INVALID_HANDLE);
    }
  }
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  {
    boost::lock_guard<boost::timed_mutex> streamLock(device->GetStreamLock());
    if (device->HasStreamManager()) {
      try {
        device->GetStreamManager()->Stop();
      } catch (int error) {
        logger->Logf(ZEL_WARNING, handle,
                     "Attempting to stop device stream received error %d, continuing with close anyway", error);
      }
    }
    boost::shared_ptr<Connection> connection = device->GetConnection();
    if (connection->GetState() == ZEL_STATE_DISCONNECTED) {
      std::ostringstream text;
      text << "Closing disconnected device with state: " << connection->GetState()
           << ", iden: " << connection->GetIdentifier() << ", userHandle: " << handle;
      logger->Log(ZEL_ERROR, text.str(), handle);
    } else {
      std::ostringstream text;
      text << "Closing lowlevel conn type: " << connection->GetConnectionType() << ", device type "
           << connection->GetDevAttributes().GetDeviceType();
      logger->Log(ZEL_TRACE, text.str(), handle);
      // Waits for a packet exchange in flight to end (bounded by its time-out).
      connection->CheckOut();
      try {
        connection->CloseAnyConnections();
      } catch (int error) {
        logger->Logf(ZEL_WARNING, handle,
                     "Attempting to close device connections received error %d, unregistering anyway", error);
      } catch (...) {
        connection->CheckIn();
        throw;
      }
      if (behavior == CLOSE_YIELD) {
        connection->SetState(ZEL_STATE_DISCONNECTED);
      }
      connection->CheckIn();
    }
  }
  if (behavior == CLOSE_NORMAL) {
    Unregister(handle);
  }
}

void DeviceFactory::Unregister(int handle) {
  boost::shared_ptr<ZELDev> removed;
  std::unique_ptr<const DeviceMap> retired;
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  Logger::GetLogger()->Log(ZEL_TRACE, "Removing this user handle", handle);
  auto found = registry.find(handle);
  if (found == registry.end()) {
    throw static_cast<int>(ZELE_INVALID_HANDLE);
  }
  // Released after the lock: the last reference may destroy the device.
  removed = std::move(found->second);
  removed->MarkClosed();
  registry.erase(found);
  retired = PublishRegistry();
}

DeviceFactory::DeviceMap DeviceFactory::TakeReconnectList() {
  DeviceMap taken;
  boost::lock_guard<boost::mutex> lock(reconnectLock);
  taken.swap(reconnectList);
  for (const auto& entry : taken) {
    entry.second->SetAwaitingReconnection(false);
  }
  return taken;
}

void DeviceFactory::CloseAll() {
  InternalStopReconnectionAll();
  std::vector<boost::shared_ptr<ZELDev>> devices = GetDevices();
  int lastError = ZELE_NOERROR;
  for (const auto& device : devices) {
    try {
      Close(device, CLOSE_NORMAL);
    } catch (int error) {
      // Another thread closed it first.
      if (error != ZELE_INVALID_HANDLE) {
        lastError = error;
      }
    }
  }
  if (lastError != ZELE_NOERROR) {
    throw lastError;
  }
}

void DeviceFactory::ForceCloseAll() {
  boost::lock_guard<boost::mutex> forceLock(forceCloseLock);
  DeviceMap devices;
  std::unique_ptr<const DeviceMap> retired;
  {
    boost::lock_guard<boost::timed_mutex> lock(registryLock);
    devices.swap(registry);
    retired = PublishRegistry();
  }
  ForceClose(devices);
  InternalStopReconnectionAll();
}

void DeviceFactory::ForceClose(const DeviceMap& devices) {
  for (const auto& entry : devices) {
    const boost::shared_ptr<ZELDev>& device = entry.second;
    device->MarkClosed();
    boost::timed_mutex& streamLock = device->GetStreamLock();
    // The stream manager is touched only under its lock; a stream operation
    // stuck past the limit is released by aborting the connection below.
    if (streamLock.try_lock_for(boost::chrono::milliseconds(kForceCloseStreamLockMs))) {
      try {
        if (device->HasStreamManager()) {
          device->GetStreamManager()->ForceAbort();
        }
      } catch (...) {
      }
      streamLock.unlock();
    }
    try {
      device->GetConnection()->AbortAnyConnections();
    } catch (...) {
    }
  }
}

void DeviceFactory::Shutdown() {
  // The thread is told first so that a pass in progress stops starting
  // searches; the force close then waits for the pass to leave the list.
  {
    boost::lock_guard<boost::mutex> lock(reconnectLock);
    reconnectShutDown = true;
  }
  reconnectThreadRun.store(false);
  ForceCloseAll();
  StopReconnectThread();
  reconnectNotifier->Stop(kReconnectNotifierJoinMs);
}

void DeviceFactory::GetOpenHandles(int* infoHandle, const char** info) {
  if (infoHandle == nullptr || info == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  Json::Value root(Json::objectValue);
  Json::Value& handles = root["handles"] = Json::Value(Json::arrayValue);
  {
    boost::lock_guard<boost::timed_mutex> lock(registryLock);
    for (const auto& entry : registry) {
      handles.append(entry.first);
    }
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, root) + "\n";
  boost::shared_ptr<InfoHandleManager> store = InfoHandleManager::GetInfoHandleManager();
  int newHandle = store->RegisterInfo(text);
  *infoHandle = newHandle;
  *info = store->GetInfo(newHandle);
}

int DeviceFactory::SendStreamEnablePacket(const boost::shared_ptr<ZELDev>& device, uint32_t value) {
  if (!device) {
    return ZELE_NULL_POINTER;
  }
  try {
    unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    UserIntent intent;
    intent.SetDevice(device);
    intent.SetCheckDeviceValidity(true);
    ZKPipeline::SetDefaultConstraints(&intent);
    return ZEL_SingleFeedback(&intent, ZEL_WRITE, STREAM_ENABLE_ADDRESS, 2, bytes);
  } catch (int error) {
    return error;
  }
}

// ---------------------------------------------------------------------------
// Open requests

namespace {

// A candidate batch never holds more than this many (one thread each).
const int kMaxCandidatesPerBatch = 1000;

bool IsNetworkLike(ZEL_ConnectionType medium) {
  return medium == ZEL_CONNECTION_TYPE_ANY || medium == ZEL_CONNECTION_TYPE_NETWORK ||
         medium == ZEL_CONNECTION_TYPE_ETHERNET || medium == ZEL_CONNECTION_TYPE_WIFI;
}

const char* MediumName(ZEL_ConnectionType medium) {
  switch (medium) {
    case ZEL_CONNECTION_TYPE_USB:
      return "USB";
    case ZEL_CONNECTION_TYPE_NETWORK:
      return "Network";
    case ZEL_CONNECTION_TYPE_ETHERNET:
      return "Ethernet";
    case ZEL_CONNECTION_TYPE_WIFI:
      return "WiFi";
    default:
      return "unknown";
  }
}

// WIFI when only WiFi is searched, NETWORK when both are, ETHERNET when only
// Ethernet is; NULL when neither.
ZEL_ConnectionType NetworkMediumOf(const ConnectionRequest::ConnectionTypes& types) {
  if (types.ethernet && types.wifi) {
    return ZEL_CONNECTION_TYPE_NETWORK;
  }
  if (types.wifi) {
    return ZEL_CONNECTION_TYPE_WIFI;
  }
  if (types.ethernet) {
    return ZEL_CONNECTION_TYPE_ETHERNET;
  }
  return ZEL_CONNECTION_TYPE_NULL;
}

bool IsThreaded(ZEL_ConnectionType medium) {
  boost::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
  switch (medium) {
    case ZEL_CONNECTION_TYPE_USB:
      return config->GetBool(ZEL_LISTALL_THREADED_USB);
    case ZEL_CONNECTION_TYPE_ETHERNET:
      return config->GetBool(ZEL_LISTALL_THREADED_ETHERNET);
    case ZEL_CONNECTION_TYPE_WIFI:
      return config->GetBool(ZEL_LISTALL_THREADED_WIFI);
    default:
      return true;
  }
}

// The port a TCP connection of the request goes to.
int TCPPortOf(const OpenAdapter& adapter) {
  return adapter.IsPortOrPipeDeferred() ? DiscoveryPacket::WIFI_PORT : adapter.GetPort();
}

// The port of the candidate an open by IP tries.
int DirectPortOf(const OpenAdapter& adapter) {
  if (!adapter.IsPortOrPipeDeferred()) {
    return adapter.GetPort();
  }
  if (adapter.GetProtocol() == ZEL_PROTOCOL_UDP && adapter.GetConnectionType() == ZEL_CONNECTION_TYPE_ETHERNET) {
    return DiscoveryPacket::ETHERNET_PORT;
  }
  return DiscoveryPacket::WIFI_PORT;
}

// One worker thread per queued search, all joined before the request goes on.
class RequestPool {
 public:
  RequestPool() = default;
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;
  ~RequestPool() { JoinAll(); }

  // Runs work in a new thread, or inline (false) when no thread can be made.
  bool Queue(const std::function<void()>& work) {
    try {
      threads.emplace_back(work);
      return true;
    } catch (const std::system_error&) {
      work();
      return false;
    }
  }
  void JoinAll() {
    for (std::thread& thread : threads) {
      if (thread.joinable()) {
        thread.join();
      }
    }
    threads.clear();
  }

 private:
  std::vector<std::thread> threads;
};

// Runs a medium's search, turning its errors into result entries so the
// other media's searches go on.
void RunGuarded(RequestResults* results, const char* what, const std::function<void()>& work) {
  try {
    work();
  } catch (int code) {
    int recorded = code == ZELE_OUT_OF_MEMORY ? ZELE_OUT_OF_MEMORY : ZELE_UNKNOWN_ERROR;
    results->AddError(recorded, "Error during %s: %d", what, code);
  } catch (const std::bad_alloc&) {
    results->AddError(ZELE_OUT_OF_MEMORY, "Error during %s: out of memory", what);
  } catch (...) {
    fprintf(stderr, "unknown error - %s:%d\n", __FILE__, __LINE__);
    results->AddError(ZELE_UNKNOWN_ERROR, "Error during %s: unknown error", what);
  }
}

}  // namespace

bool DeviceFactory::IsOpenMatch(const Connection& connection, const OpenAdapter& adapter) {
  const DevAttributes& attributes = connection.GetDevAttributes();
  if (!DeviceUtilities::DeviceTypeMatch(adapter.GetDeviceType(), attributes.GetDeviceType())) {
    return false;
  }
  ZEL_ConnectionType medium = connection.GetConnectionType();
  if (!DeviceUtilities::ConnectionTypeMatch(adapter.GetConnectionType(), medium)) {
    return false;
  }
  if (medium == ZEL_CONNECTION_TYPE_USB) {
    if (!adapter.IsPortOrPipeDeferred() && connection.GetPort() != adapter.GetPipe()) {
      return false;
    }
  } else if (DeviceUtilities::ConnectionTypeIsNetwork(medium)) {
    if (!adapter.IsProtocolMatch(connection.GetProtocol())) {
      return false;
    }
    int wantedPort = adapter.IsPortOrPipeDeferred()
                         ? DeviceUtilities::GetDefaultNetworkPort(connection.GetProtocol(), medium)
                         : adapter.GetPort();
    if (connection.GetPort() != wantedPort) {
      return false;
    }
  } else {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  switch (adapter.GetIdentifierType()) {
    case ZEL_IDENTIFIER_ANY:
      return true;
    case ZEL_IDENTIFIER_IP:
      return medium != ZEL_CONNECTION_TYPE_ANY &&
             static_cast<uint32_t>(connection.GetIdentifier()) == adapter.GetIP();
    case ZEL_IDENTIFIER_SERIAL:
      return attributes.GetSerialNumber() == adapter.GetSerialNumber();
    case ZEL_IDENTIFIER_NAME:
      return adapter.GetIdentifierWithNoPort() == attributes.GetName();
    default:
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
}

void DeviceFactory::RemoveExcessConnections(RequestResults* results, int maximum) {
  static const ZEL_ConnectionType kRemovalOrder[] = {ZEL_CONNECTION_TYPE_WIFI, ZEL_CONNECTION_TYPE_ETHERNET,
                                                     ZEL_CONNECTION_TYPE_NETWORK, ZEL_CONNECTION_TYPE_USB};
  while (results->GetNumConnections() > maximum) {
    int victim = 0;
    bool found = false;
    for (ZEL_ConnectionType medium : kRemovalOrder) {
      for (int i = 0; i < results->GetNumConnections() && !found; ++i) {
        if (results->GetConnection(i)->GetConnectionType() == medium) {
          victim = i;
          found = true;
        }
      }
      if (found) {
        break;
      }
    }
    results->RemoveConnection(victim);
  }
}

bool DeviceFactory::OpenRequest(const ConnectionRequest& request, RequestResults* results) {
  ConnectionRequest::ConnectionTypes types = request.GetConnectionTypes();
  boost::unique_lock<boost::mutex> usb(usbLock, boost::defer_lock);
  boost::unique_lock<boost::mutex> ethernet(ethernetLock, boost::defer_lock);
  boost::unique_lock<boost::mutex> wifi(wifiLock, boost::defer_lock);
  if (types.usb) {
    usb.lock();
  }
  if (types.ethernet) {
    ethernet.lock();
  }
  if (types.wifi) {
    wifi.lock();
  }
  if (!request.search) {
    for (const boost::shared_ptr<ZELDev>& device : GetDevices()) {
      boost::shared_ptr<Connection> connection = device->GetConnection();
      if (connection->GetDevAttributes().GetDeviceType() != ZEL_DEMO_DEV_TYPE &&
          IsOpenMatch(*connection, request.adapter)) {
        results->AddConnection(connection);
      }
    }
    if (results->GetNumConnections() >= request.maximum) {
      RemoveExcessConnections(results, request.maximum);
      return true;
    }
  }
  int firstNew = results->GetNumConnections();
  OpenAllMatchingConnections(request, results);
  RemoveExcessConnections(results, request.maximum);
  RegisterOrReconnectDevices(request, results, firstNew, nullptr);
  if (results->GetNumConnections() >= request.wanted) {
    return true;
  }
  const OpenAdapter& adapter = request.adapter;
  bool deep = request.deepSearchLevel == 2 ||
              (request.deepSearchLevel == 1 && (adapter.GetIdentifierType() == ZEL_IDENTIFIER_SERIAL ||
                                                adapter.GetIdentifierType() == ZEL_IDENTIFIER_NAME));
  if (!IsNetworkLike(adapter.GetConnectionType()) || !deep ||
      !LibraryConfigurations::GetInstance()->GetBool(ZEL_DEEP_SEARCH_ENABLED)) {
    return false;
  }
  firstNew = results->GetNumConnections();
  DeepSearchOpen(request, results);
  RemoveExcessConnections(results, request.maximum);
  RegisterOrReconnectDevices(request, results, firstNew, nullptr);
  return results->GetNumConnections() >= request.wanted;
}

void DeviceFactory::OpenAllMatchingConnections(const ConnectionRequest& request, RequestResults* results) {
  ConnectionRequest::ConnectionTypes types = request.GetConnectionTypes();
  const OpenAdapter& adapter = request.adapter;
  ZEL_ConnectionType networkMedium = NetworkMediumOf(types);
  boost::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
  Logger::GetLogger()->Logf(ZEL_TRACE, "Open request: type %d, medium %d, identifier %s", adapter.GetDeviceType(),
                            adapter.GetConnectionType(), adapter.GetIdentifier().c_str());
  // USB goes first and in the calling thread: an open that wants one device
  // takes a USB device before any network thread starts.
  if (types.usb) {
    RunGuarded(results, "USB search", [&]() { SingleUSBRequest(request, results); });
  }
  RequestPool pool;
  bool networkLike = IsNetworkLike(adapter.GetConnectionType()) && networkMedium != ZEL_CONNECTION_TYPE_NULL;
  auto start = [&](ZEL_ConnectionType medium, const char* threadText, const std::function<void()>& work) {
    if (results->GetNumConnections() >= request.wanted) {
      return;
    }
    if (IsThreaded(medium)) {
      Logger::GetLogger()->Logf(ZEL_TRACE, threadText, MediumName(medium));
      pool.Queue(work);
    } else {
      Logger::GetLogger()->Logf(ZEL_TRACE, "Non-threaded %s discovery", MediumName(medium));
      work();
    }
  };
  if (networkLike) {
    std::vector<std::string> specificIPs = config->GetSpecificIPs();
    if (!specificIPs.empty()) {
      start(networkMedium, "Creating %s special address search thread",
            [this, request, networkMedium, specificIPs, results]() {
              RunGuarded(results, "specific-IPs search", [&]() {
                OpenSpecialAddresses(request, networkMedium, specificIPs, RequestResults::SPECIFIC_IP, results);
              });
            });
    }
    // An open by IP goes to its address directly whatever the broadcast
    // setting says: the setting is about broadcasting only.
    bool direct = adapter.GetIdentifierType() == ZEL_IDENTIFIER_IP;
    if (direct || config->GetBool(ZEL_SCAN_INADDR_BROADCAST_ENABLED)) {
      start(networkMedium, "Creating %s ListAll thread", [this, request, networkMedium, results]() {
        RunGuarded(results, "network search",
                   [&]() { SingleNetworkMediumRequest(request, networkMedium, results); });
      });
    } else {
      Logger::GetLogger()->Log(
          ZEL_INFO,
          "Skipping ListAll for TCP connections due to ZEL_SCAN_INADDR_BROADCAST_ENABLED being disabled");
    }
  }
  pool.JoinAll();
  if (networkLike) {
    networkState->SaveNetworkState(results);
  }
}

void DeviceFactory::SingleUSBRequest(const ConnectionRequest& request, RequestResults* results) {
  switch (request.adapter.GetIdentifierType()) {
    case ZEL_IDENTIFIER_IP:
      // An address names a network device; only a request for USB alone
      // looks there.
      if (request.adapter.GetConnectionType() == ZEL_CONNECTION_TYPE_ANY) {
        return;
      }
      OpenAllUSB(request, results);
      break;
    case ZEL_IDENTIFIER_ANY:
    case ZEL_IDENTIFIER_SERIAL:
    case ZEL_IDENTIFIER_NAME:
      OpenAllUSB(request, results);
      break;
    case ZEL_IDENTIFIER_DEMO:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    default:
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
}

void DeviceFactory::OpenAllUSB(const ConnectionRequest& request, RequestResults* results) {
  // Product IDs in the order they are searched.
  static const ZEL_DeviceType kAnyProducts[] = {ZEL_dtROBIN, ZEL_dtPLOVER, ZEL_dtFINCH, ZEL_dtAUK,   ZEL_dtPIPIT,
                                                ZEL_dtEGRET, ZEL_dtLARK,   ZEL_dtWREN,  ZEL_dtHERON, ZEL_dtOSPREY};
  static const ZEL_DeviceType kAvianProducts[] = {ZEL_dtPIPIT, ZEL_dtLARK, ZEL_dtWREN, ZEL_dtHERON, ZEL_dtOSPREY};
  std::vector<ZEL_DeviceType> products;
  ZEL_DeviceType requested = request.adapter.GetDeviceType();
  switch (requested) {
    case ZEL_dtANY:
      products.assign(std::begin(kAnyProducts), std::end(kAnyProducts));
      break;
    case ZEL_dtAVIAN:
      products.assign(std::begin(kAvianProducts), std::end(kAvianProducts));
      break;
    default:
      if (!DeviceUtilities::IsResolvedDeviceType(requested)) {
        throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
      }
      products.push_back(requested);
  }
  // One look at the bus for every product ID searched.
  std::map<ZEL_DeviceType, std::vector<int>> attached = GetUSBDeviceLocations();
  for (ZEL_DeviceType productId : products) {
    auto found = attached.find(productId);
    if (found != attached.end()) {
      OpenAllUSBHelper(request, productId, found->second, results);
    }
  }
}

void DeviceFactory::OpenAllUSBHelper(const ConnectionRequest& request, ZEL_DeviceType productId,
                                     const std::vector<int>& locations, RequestResults* results) {
  for (size_t i = 0; i < locations.size(); ++i) {
    int usbIdentifier = static_cast<int>(i) + 1;
    {
      // Judged by the device's place on the bus: a device this process holds
      // keeps the identifier it opened under while its list position moves.
      boost::lock_guard<boost::timed_mutex> lock(registryLock);
      if (InternalIsUSBDeviceHeld(locations[i], productId)) {
        continue;
      }
    }
    try {
      boost::shared_ptr<Connection> connection =
          OpenOneUSBDeviceHelper(productId, usbIdentifier, request.adapter.GetPipe(), results);
      if (!connection) {
        continue;
      }
      if (IsOpenMatch(*connection, request.adapter)) {
        results->AddConnection(connection);
      } else {
        connection->CloseAnyConnections();
      }
    } catch (int code) {
      int recorded = productId == ZEL_dtPLOVER  ? ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL
                     : productId == ZEL_dtEGRET ? ZELE_EGRETNOT_SUPPORTED_BY_ZEL
                     : productId == ZEL_dtROBIN ? ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL
                                                : code;
      results->AddErrorByInitFailure(recorded, "Error while opening USB device",
                                     RequestResults::CreateUSBDeviceHintsJson(productId));
    }
  }
}

std::map<ZEL_DeviceType, std::vector<int>> DeviceFactory::GetUSBDeviceLocations() {
  return std::map<ZEL_DeviceType, std::vector<int>>();
}

boost::shared_ptr<Connection> DeviceFactory::OpenOneUSBDeviceHelper(ZEL_DeviceType, int, int, RequestResults*) {
  throw static_cast<int>(ZELE_NO_MATCHING_DEVICE);
}

bool DeviceFactory::InternalIsUSBDeviceHeld(int location, ZEL_DeviceType productId) const {
  if (location < 0) {
    return false;
  }
  for (const auto& entry : registry) {
    boost::shared_ptr<Connection> connection = entry.second->GetConnection();
    if (connection->GetConnectionType() == ZEL_CONNECTION_TYPE_USB && connection->GetBusLocation() == location &&
        connection->GetDevAttributes().GetDeviceType() == productId &&
        connection->GetState() == ZEL_STATE_CONNECTED) {
      return true;
    }
  }
  return false;
}

void DeviceFactory::SingleNetworkMediumRequest(const ConnectionRequest& request, ZEL_ConnectionType medium,
                                               RequestResults* results) {
  NetworkRequest networkRequest(request, medium);
  switch (request.adapter.GetIdentifierType()) {
    case ZEL_IDENTIFIER_IP: {
      NetworkResponse candidate;
      candidate.ip = request.adapter.GetIP();
      candidate.port = DirectPortOf(request.adapter);
      MultipleAttemptNetworkOpenAndAddResult(networkRequest, candidate, results);
      break;
    }
    case ZEL_IDENTIFIER_ANY:
    case ZEL_IDENTIFIER_SERIAL:
    case ZEL_IDENTIFIER_NAME:
      OpenAllNetwork(networkRequest, results);
      break;
    case ZEL_IDENTIFIER_DEMO:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    default:
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
}

void DeviceFactory::OpenAllNetwork(const NetworkRequest& request, RequestResults* results) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  logger->Logf(ZEL_INFO, "Initiating %s discovery.", MediumName(request.connectionType));
  std::vector<NetworkResponse> candidates;
  for (int attempt = 0; attempt < request.attempts; ++attempt) {
    try {
      std::vector<RequestResults::NetworkInterface> interfaces = GetNetworkInterfaces();
      results->AddNetworkInterfaces(interfaces);
      NetworkDiscoverAll(request, interfaces, &candidates, results);
    } catch (int code) {
      results->AddError(code, "Error during UDP-broadcast device discovery");
    }
  }
  if (candidates.empty()) {
    return;
  }
  logger->Logf(ZEL_TRACE, "Initializing %s devices via %s", MediumName(request.connectionType),
               request.initProtocol == ZEL_PROTOCOL_UDP ? "UDP" : "TCP");
  for (int attempt = 0; attempt < request.attempts; ++attempt) {
    SingleAttemptNetworkOpenAllAndAddResults(request, candidates, results);
  }
}

void DeviceFactory::NetworkDiscoverAll(const NetworkRequest& request,
                                       const std::vector<RequestResults::NetworkInterface>& interfaces,
                                       std::vector<NetworkResponse>* candidates, RequestResults* results) {
  bool askEthernet = request.connectionType != ZEL_CONNECTION_TYPE_WIFI;
  bool askWiFi = request.connectionType != ZEL_CONNECTION_TYPE_ETHERNET;
  networkState->GetAutoIPs(request.GetFilter(), candidates, results);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* socketFd) { close(*socketFd); });
  int allow = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &allow, sizeof(allow)) != 0) {
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  unsigned char packet[DiscoveryPacket::COMMAND_SIZE];
  int size = DiscoveryPacket::GetProductIDCommand(packet);
  std::vector<int> ports;
  if (askWiFi) {
    ports.push_back(DiscoveryPacket::WIFI_PORT);
  }
  if (askEthernet) {
    ports.push_back(DiscoveryPacket::ETHERNET_PORT);
  }
  for (int port : ports) {
    for (const RequestResults::NetworkInterface& networkInterface : interfaces) {
      sockaddr_in destination{};
      destination.sin_family = AF_INET;
      destination.sin_port = htons(static_cast<uint16_t>(port));
      if (inet_pton(AF_INET, networkInterface.broadcastIP.c_str(), &destination.sin_addr) != 1) {
        continue;
      }
      if (sendto(fd, packet, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&destination),
                 sizeof(destination)) < 0) {
        int error = errno;
        Logger::GetLogger()->Logf(ZEL_ERROR, "sendto failed with errno: %d (%s)", error, strerror(error));
        throw static_cast<int>(ZELE_SOCKET_ERROR);
      }
    }
  }
  // One listen time for the whole wait; answers arriving late in it do not
  // extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.listenTimeMs);
  std::vector<NetworkResponse> answers;
  while (true) {
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (remaining <= 0) {
      break;
    }
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, static_cast<int>(remaining));
    if (ready == 0) {
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      Logger::GetLogger()->Logf(ZEL_ERROR, "select failed with errno: %d", errno);
      throw static_cast<int>(ZELE_SOCKET_ERROR);
    }
    unsigned char answer[DiscoveryPacket::MAX_ANSWER_BYTES];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    ssize_t count = recvfrom(fd, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (count < 0) {
      continue;
    }
    DiscoveryPacket::AddAnswer(answer, static_cast<int>(count), sender.sin_addr.s_addr, ntohs(sender.sin_port),
                               request.adapter.GetDeviceType(), candidates);
  }
  for (const NetworkResponse& candidate : *candidates) {
    if (candidate.answered) {
      answers.push_back(candidate);
    }
  }
  networkState->NotifyOfNetworkResponses(answers);
}

void DeviceFactory::OpenSpecialAddresses(const ConnectionRequest& request, ZEL_ConnectionType medium,
                                         const std::vector<std::string>& addresses, const char* kind,
                                         RequestResults* results) {
  NetworkRequest networkRequest(request, medium);
  bool udpInit = DeviceUtilities::ProtocolIncludesUDP(networkRequest.initProtocol);
  std::vector<NetworkResponse> candidates;
  for (const std::string& text : addresses) {
    uint32_t ip = 0;
    try {
      ip = DeviceUtilities::ConvertPresentationToIP(text);
    } catch (int) {
      results->AddError(ZELE_INVALID_IDENTIFIER, "Error parsing %s special address: %s", kind, text.c_str());
      continue;
    }
    std::vector<int> ports;
    if (medium == ZEL_CONNECTION_TYPE_ETHERNET) {
      ports.push_back(udpInit ? DiscoveryPacket::ETHERNET_PORT : DiscoveryPacket::WIFI_PORT);
    } else {
      ports.push_back(DiscoveryPacket::WIFI_PORT);
      if (medium == ZEL_CONNECTION_TYPE_NETWORK && udpInit) {
        ports.push_back(DiscoveryPacket::ETHERNET_PORT);
      }
    }
    for (int port : ports) {
      NetworkResponse candidate;
      candidate.ip = ip;
      candidate.port = port;
      results->AddSpecialAddress(candidate, kind);
      candidates.push_back(candidate);
    }
  }
  for (int attempt = 0; attempt < networkRequest.attempts; ++attempt) {
    SingleAttemptNetworkOpenAllAndAddResults(networkRequest, candidates, results);
  }
}

void DeviceFactory::DeepSearchOpen(const ConnectionRequest& request, RequestResults* results) {
  ZEL_ConnectionType medium = NetworkMediumOf(request.GetConnectionTypes());
  std::vector<std::string> addresses = LibraryConfigurations::GetInstance()->GetDeepSearchIPs();
  if (medium == ZEL_CONNECTION_TYPE_NULL || addresses.empty()) {
    return;
  }
  RequestPool pool;
  pool.Queue([&]() {
    RunGuarded(results, "deep search", [&]() {
      OpenSpecialAddresses(request, medium, addresses, RequestResults::DEEP_SEARCH_IP, results);
    });
  });
  pool.JoinAll();
  networkState->SaveNetworkState(results);
}

void DeviceFactory::SingleAttemptNetworkOpenAllAndAddResults(const NetworkRequest& request,
                                                             const std::vector<NetworkResponse>& candidates,
                                                             RequestResults* results) {
  for (size_t first = 0; first < candidates.size(); first += kMaxCandidatesPerBatch) {
    size_t end = std::min(candidates.size(), first + kMaxCandidatesPerBatch);
    RequestPool pool;
    bool threadsAvailable = true;
    for (size_t i = first; i < end; ++i) {
      if (results->GetNumConnections() >= request.maximum) {
        break;
      }
      const NetworkResponse& candidate = candidates[i];
      auto work = [this, request, candidate, results]() {
        RunGuarded(results, "network open",
                   [&]() { SingleAttemptNetworkOpenAndAddResult(request, candidate, results); });
      };
      if (threadsAvailable && IsThreaded(DiscoveryPacket::MediumOfPort(candidate.port))) {
        threadsAvailable = pool.Queue(work);
      } else {
        work();
      }
    }
    pool.JoinAll();
  }
}

void DeviceFactory::MultipleAttemptNetworkOpenAndAddResult(const NetworkRequest& request,
                                                           const NetworkResponse& candidate,
                                                           RequestResults* results) {
  for (int attempt = 0; attempt < request.attempts; ++attempt) {
    if (results->GetNumConnections() >= request.maximum) {
      return;
    }
    if (SingleAttemptNetworkOpenAndAddResult(request, candidate, results)) {
      return;
    }
  }
}

bool DeviceFactory::SingleAttemptNetworkOpenAndAddResult(const NetworkRequest& request,
                                                         const NetworkResponse& candidate,
                                                         RequestResults* results) {
  ZEL_Protocol requested = request.requestedProtocol;
  boost::shared_ptr<Connection> existing = results->GetConnectionMatch(static_cast<int>(candidate.ip));
  if (existing) {
    ZEL_Protocol has = existing->GetProtocol();
    if (DeviceUtilities::ProtocolIncludesTCP(has) == DeviceUtilities::ProtocolIncludesTCP(requested) ||
        DeviceUtilities::ProtocolIncludesUDP(has) == DeviceUtilities::ProtocolIncludesUDP(requested)) {
      return false;
    }
  }
  bool tcp = request.initProtocol == ZEL_PROTOCOL_TCP ||
             (candidate.port == DiscoveryPacket::WIFI_PORT && DeviceUtilities::ProtocolIncludesTCP(requested) &&
              (candidate.deviceType == ZEL_dtHERON || candidate.deviceType == ZEL_NULL_DEV_TYPE) &&
              request.tcpInitForHeronWiFi);
  Json::Value hints = RequestResults::CreateDeviceHintsJson(candidate, tcp ? ZEL_PROTOCOL_TCP : ZEL_PROTOCOL_UDP);
  try {
    boost::shared_ptr<Connection> connection = OpenAndInitialize(request, candidate, tcp, results);
    if (!connection) {
      networkState->NotifyOfFailure(candidate.Address());
      return false;
    }
    networkState->NotifyOfSuccess(candidate.Address(), *connection);
    if (connection->GetProtocol() == ZEL_PROTOCOL_UDP && DeviceUtilities::ProtocolIncludesTCP(requested)) {
      boost::shared_ptr<Connection> tcpConnection;
      try {
        CloseRelatedFailedTCPConnections(candidate.ip, TCPPortOf(request.adapter));
        tcpConnection = TCPOpenSansInit(candidate.ip, TCPPortOf(request.adapter), request.openTimeoutMs,
                                        connection->GetUserHandle());
        tcpConnection->GetMutableDevAttributes() = connection->GetDevAttributes();
        tcpConnection->SetConnectionType(connection->GetConnectionType());
      } catch (int) {
        tcpConnection.reset();
      }
      if (tcpConnection) {
        connection = tcpConnection;
      } else if (!DeviceUtilities::ProtocolIncludesUDP(requested)) {
        results->AddErrorWithDeviceDescription(
            ZELE_CONNECT_FAILED, "UDP initialization success, but TCP connection could not be established",
            connection);
        networkState->NotifyOfFailure(candidate.Address());
        return false;
      }
    }
    if (!IsOpenMatch(*connection, request.adapter)) {
      return false;
    }
    if (candidate.port == connection->GetPort()) {
      NetworkResponse seen = candidate;
      seen.deviceType = connection->GetDevAttributes().GetDeviceType();
      networkState->NotifyOfNetworkResponse(seen);
    }
    int before = results->GetNumConnections();
    results->AddConnection(connection);
    return results->GetNumConnections() > before;
  } catch (int code) {
    if (candidate.answered) {
      results->AddErrorByInitFailure(code, "Error while opening network device", hints);
      networkState->NotifyOfFailure(candidate.Address());
    }
    return false;
  }
}

boost::shared_ptr<Connection> DeviceFactory::OpenAndInitialize(const NetworkRequest& request,
                                                               const NetworkResponse& candidate, bool tcp,
                                                               RequestResults* results) {
  int handle = NewUserHandle();
  // A device that failed before gets the medium's open time to answer; others
  // the normal send/receive time.
  int initTimeoutMs =
      candidate.failureDays.empty()
          ? 0
          : LibraryConfigurations::GetInstance()->GetOpenTimeout(DiscoveryPacket::MediumOfPort(candidate.port));
  boost::shared_ptr<Connection> connection;
  std::string address = DeviceUtilities::ConvertIPToPresentation(candidate.ip);
  if (tcp) {
    int port = TCPPortOf(request.adapter);
    CloseRelatedFailedTCPConnections(candidate.ip, port);
    connection = TCPOpenSansInit(candidate.ip, port, request.openTimeoutMs, handle);
    Logger::GetLogger()->Log(ZEL_TRACE, "Opened lowlevel TCP connection to IP address " + address, handle);
  } else {
    connection.reset(new OSIndepUDPConnection(handle, candidate.port, request.openTimeoutMs, candidate.ip,
                                              OSIndepUDPConnection::kInitialPacketMaxBytes));
    Logger::GetLogger()->Log(ZEL_TRACE, "Opened UDP connection to IP address " + address, handle);
  }
  Json::Value hints = RequestResults::CreateDeviceHintsJson(candidate, tcp ? ZEL_PROTOCOL_TCP : ZEL_PROTOCOL_UDP);
  ZEL_DeviceType type =
      candidate.deviceType == ZEL_NULL_DEV_TYPE ? ZEL_DeviceType(ZEL_dtANY) : candidate.deviceType;
  if (!InitializeConnection(type, candidate.answered, initTimeoutMs, connection, hints, results)) {
    connection->CloseAnyConnections();
    return boost::shared_ptr<Connection>();
  }
  return connection;
}

bool DeviceFactory::InitializeConnection(ZEL_DeviceType type, bool report, int timeoutMs,
                                         const boost::shared_ptr<Connection>& connection, const Json::Value& hints,
                                         RequestResults* results) {
  try {
    connection->InitialFlushIfNeeded(type);
    DeviceAttributeLoader loader(type, timeoutMs, connection);
    loader.LoadAttributes();
    return true;
  } catch (const Json::Value& record) {
    if (report) {
      results->AddDevAttrLoadError(record, "Error while loading device attributes", hints);
    }
  } catch (int code) {
    if (report) {
      results->AddErrorByInitFailure(code, "Error while initializing device", hints);
    }
  }
  return false;
}

void DeviceFactory::CloseRelatedFailedTCPConnections(uint32_t address, int port) {
  for (const boost::shared_ptr<ZELDev>& device : GetDevices()) {
    boost::shared_ptr<Connection> connection = device->GetConnection();
    if (connection->GetProtocol() == ZEL_PROTOCOL_TCP &&
        static_cast<uint32_t>(connection->GetIdentifier()) == address && connection->GetPort() == port &&
        connection->GetState() == ZEL_STATE_COMMUNICATION_FAILED) {
      connection->CloseAnyConnections();
    }
  }
}

// ---------------------------------------------------------------------------
// Listing

void DeviceFactory::ListMultipleAdapter(const OpenAdapter& adapter, int maxFound, const ListAllQuery* query,
                                        int* numFound, int* deviceTypes, int* connectionTypes, int* serialNumbers,
                                        int* ipAddresses, unsigned char* bytes) {
  if (numFound == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  *numFound = 0;
  ConnectionRequest request = ConnectionRequest::Sweep(adapter, maxFound, false);
  RequestResults results;
  OpenRequest(request, &results);
  int index = 0;
  while (index < results.GetNumConnections()) {
    boost::shared_ptr<Connection> connection = results.GetConnection(index);
    try {
      const DevAttributes& attributes = connection->GetDevAttributes();
      if (bytes != nullptr && query != nullptr && query->GetNumAddresses() > 0) {
        unsigned char* target = bytes + query->GetOffset(index);
        int timeoutMs =
            LibraryConfigurations::GetInstance()->GetSendReceiveTimeout(connection->GetConnectionType());
        try {
          if (connection->SupportsFeedback()) {
            DeviceAttributeLoader::ReadFramesThroughCommandPath(connection, query->GetNumAddresses(),
                                                                query->GetAddresses().data(),
                                                                query->GetNumRegs().data(), target, timeoutMs);
          } else {
            for (int a = 0; a < query->GetNumAddresses(); ++a) {
              int count = query->GetNumRegs()[a];
              DeviceAttributeLoader::ReadThroughCommandPath(connection, query->GetAddresses()[a], count, target,
                                                            timeoutMs);
              target += 2 * count;
            }
          }
        } catch (int code) {
          Logger::GetLogger()->Logf(ZEL_ERROR, "Unable to perform query on device of type: %d. Error was: %d",
                                    attributes.GetDeviceType(), code);
          throw;
        }
      }
      if (deviceTypes != nullptr) {
        deviceTypes[index] = attributes.GetDeviceType();
      }
      if (connectionTypes != nullptr) {
        connectionTypes[index] = connection->GetConnectionType();
      }
      if (serialNumbers != nullptr) {
        serialNumbers[index] = attributes.GetSerialNumber();
      }
      if (ipAddresses != nullptr) {
        ipAddresses[index] = connection->GetConnectionType() == ZEL_CONNECTION_TYPE_USB
                                 ? 0
                                 : static_cast<int>(ntohl(static_cast<uint32_t>(connection->GetIdentifier())));
      }
      ++index;
    } catch (int code) {
      results.AddErrorWithDeviceDescription(code, "Error while listing device", connection);
      results.RemoveConnection(index);
    }
  }
  *numFound = results.GetNumConnections();
  if (*numFound == 0 && results.GetNumRequestErrors() > 0) {
    throw results.GetConnectionRequestError(0);
  }
}
