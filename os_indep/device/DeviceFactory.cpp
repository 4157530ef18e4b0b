/*
 * Keeps the process's open devices, keyed by user handle, and handles their open, lookup, close,
 * force close and shutdown. The map is guarded by registryLock, and after every change
 * PublishRegistry copies it into a shared snapshot. FindPublished and the lookups built on it read
 * that snapshot without the lock and fall back to the locked map only on a miss. A normal close
 * cancels any pending reconnection, stops streams under the device's stream lock, closes the
 * transport and then unregisters. Methods that publish declare the retired snapshot before taking
 * the lock, so the old map and its device references are released after the lock.
 */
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
#include "os_indep/stream/AutoResponseConnection.h"
#include "os_indep/stream/StreamNanny.h"
#include "os_indep/stream/StreamOut.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/transport/DemoUSBConnection.h"
#include "os_indep/transport/OSIndepUDPConnection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "os_indep/util/StopToken.h"

namespace {

// Fixed attributes for the demo device, set directly because no device is read.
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

// registrySnapshot comes from OpenDevices(), the same snapshot that FindPublished reads.
DeviceFactory::DeviceFactory()
    : registrySnapshot(OpenDevices()),
      reconnectStop(std::make_shared<StopToken>()),
      reconnectNotifier(new ReconnectNotifier()),
      networkState(new NetworkStateManager()),
      metaAgent(NewMetaAgentState()) {}

DeviceFactory::~DeviceFactory() {
  // Cross-process serving stops first, then the reconnect thread, then the notifier with a bounded
  // wait. The published map is cleared only after all of them.
  MetaAgentShutdown();
  StopReconnectThread();
  reconnectNotifier->Stop(kReconnectNotifierJoinMs);
  // The devices go with the factory, as the registry's references do.
  std::unique_ptr<const DeviceMap> retired = registrySnapshot.Publish(nullptr);
}

ThreadSlotSnapshot<DeviceFactory::DeviceMap>& DeviceFactory::OpenDevices() {
  // Created on first use and never deleted, so it outlives any factory that publishes into it.
  static ThreadSlotSnapshot<DeviceMap>* devices = new ThreadSlotSnapshot<DeviceMap>();
  return *devices;
}

// Returns an empty pointer when nothing is published yet or the handle is absent. It never throws
// ZELE_INVALID_HANDLE itself.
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

// A miss in the snapshot goes to GetDevice on the platform's factory.
boost::shared_ptr<ZELDev> DeviceFactory::LookUp(int handle) {
  boost::shared_ptr<ZELDev> device = FindPublished(handle);
  if (device) {
    return device;
  }
  return PlatformFactory::GetPlatform()->GetDeviceFactory()->GetDevice(handle);
}

// Fast path: a published device whose connection is up is returned, and that connection is handed
// out through checked when checked is given. A disconnected or unpublished device goes through the
// platform factory's GetValidDevice instead.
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

// Asks for exactly one device, without a search, and registers it on success. UDP is allowed only
// for the UDP and USB-or-UDP protocols.
boost::shared_ptr<ZELDev> DeviceFactory::OpenDevice(const OpenAdapter* adapter) {
  if (adapter == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  if (adapter->IsDemoMode()) {
    return OpenDemoDevice(adapter);
  }
  // Chooses the fallback passed to GetConnectionRequestError. It is ZELE_NO_MATCHING_DEVICE when
  // the caller narrowed the type, medium or identifier, and ZELE_NOTHING_FOUND_UNNAMED when all
  // three were left as ANY.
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

// Outputs are reset before the request, so they read as empty if OpenRequest throws. handles must
// have room for MAX_OPEN_ALL entries. The info text is registered only when both infoHandle and
// info are given.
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
  // The result is not checked, so finding nothing leaves numOpened at zero rather than throwing.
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

// The demo device gets a fresh handle and fixed attributes under the registry lock and is
// published like any other device. No attribute load or connection request runs.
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

// The caller must hold registryLock, since this reads registry and lastHandle. For example, with
// lastHandle at INT_MAX and handle 1 still open, the next handle is 2.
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

// Takes the lock that GenerateHandle needs.
int DeviceFactory::NewUserHandle() {
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  return GenerateHandle();
}

// The caller holds registryLock. The whole map is copied, and the snapshot it replaces is returned
// so the caller can destroy it after unlocking.
std::unique_ptr<const DeviceFactory::DeviceMap> DeviceFactory::PublishRegistry() {
  return registrySnapshot.Publish(std::unique_ptr<const DeviceMap>(new DeviceMap(registry)));
}

// Checks the snapshot without the lock first. The locked map is the fallback and the only source
// of ZELE_INVALID_HANDLE here.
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

// A connected device returns at once. A reconnect error is logged and rethrown unchanged. A
// reconnect that simply fails throws ZELE_DEVICE_HANDED_OVER if the device yielded on its own, and
// ZELE_RECONNECT_FAILED otherwise.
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

// Scans the map under the lock and returns the first USB device with that identifier and type, or
// an empty pointer if none matches.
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

// The copy is taken under the lock, so callers can close these devices without holding
// registryLock.
std::vector<boost::shared_ptr<ZELDev>> DeviceFactory::GetDevices() {
  std::vector<boost::shared_ptr<ZELDev>> devices;
  boost::lock_guard<boost::timed_mutex> lock(registryLock);
  devices.reserve(registry.size());
  for (const auto& entry : registry) {
    devices.push_back(entry.second);
  }
  return devices;
}

// A handle that is already registered returns its existing device, with no log and no new ZELDev.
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

// Only a normal close cancels a pending reconnection; a yielding close leaves it queued.
void DeviceFactory::Close(const boost::shared_ptr<ZELDev>& device, CloseBehavior behavior) {
  if (behavior == CLOSE_NORMAL) {
    boost::lock_guard<boost::mutex> lock(reconnectLock);
    InternalStopReconnection(device->GetUserHandle(), lock);
  }
  InternalClose(device, behavior);
}

// The registry check holds the lock only briefly, and the slower stream and transport work runs
// without it. A handle that is missing here throws ZELE_INVALID_HANDLE before anything is stopped.
void DeviceFactory::InternalClose(const boost::shared_ptr<ZELDev>& device, CloseBehavior behavior) {
  int handle = device->GetUserHandle();
  {
    boost::lock_guard<boost::timed_mutex> lock(registryLock);
    if (registry.count(handle) == 0) {
      throw static_cast<int>(ZELE_INVALID_HANDLE);
    }
  }
  {
    // Streams are stopped and the transport closed while holding the device's stream lock, taken
    // so that it interrupts reads in progress.
    boost::unique_lock<boost::timed_mutex> streamLock = device->LockStreamInterruptingReads();
    StopDeviceStreams(device);
    CloseDeviceTransport(device, behavior);
  }
  // A yielding close keeps the handle registered, with its connection marked disconnected.
  if (behavior == CLOSE_NORMAL) {
    Unregister(handle);
  }
}

// A stream manager error is logged and the close goes on. Stream-outs are stopped in either case.
void DeviceFactory::StopDeviceStreams(const boost::shared_ptr<ZELDev>& device) {
  if (device->HasStreamManager()) {
    try {
      device->GetStreamManager()->Stop();
    } catch (int error) {
      Logger::GetLogger()->Logf(ZEL_WARNING, device->GetUserHandle(),
                                "Attempting to stop device stream received error %d, continuing with close anyway",
                                error);
    }
  }
  device->StopStreamOuts(true);
}

void DeviceFactory::CloseDeviceTransport(const boost::shared_ptr<ZELDev>& device, CloseBehavior behavior) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  int handle = device->GetUserHandle();
  boost::shared_ptr<Connection> connection = device->GetConnection();
  // A connection that is already disconnected is only logged: there is no check-out and no close.
  if (connection->GetState() == ZEL_STATE_DISCONNECTED) {
    std::ostringstream text;
    text << "Closing disconnected device with state: " << connection->GetState()
         << ", iden: " << connection->GetIdentifier() << ", userHandle: " << handle;
    logger->Log(ZEL_ERROR, text.str(), handle);
    return;
  }
  std::ostringstream text;
  text << "Closing lowlevel conn type: " << connection->GetConnectionType() << ", device type "
       << connection->GetDevAttributes().GetDeviceType();
  logger->Log(ZEL_TRACE, text.str(), handle);
  // Waits for a packet exchange in flight to end (bounded by its time-out).
  connection->CheckOut();
  // Int errors from closing are logged and ignored. Any other exception checks the connection back
  // in before propagating, so CheckOut is always paired with CheckIn.
  try {
    connection->CloseAnyConnections();
  } catch (int error) {
    logger->Logf(ZEL_WARNING, handle,
                 "Attempting to close device connections received error %d, unregistering anyway", error);
  } catch (...) {
    connection->CheckIn();
    throw;
  }
  // Set while the connection is still checked out, before CheckIn releases it.
  if (behavior == CLOSE_YIELD) {
    connection->SetState(ZEL_STATE_DISCONNECTED);
  }
  connection->CheckIn();
}

// Throws ZELE_INVALID_HANDLE if another thread removed the handle first. MarkClosed runs before
// the erase and the publish.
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

// The swap under reconnectLock leaves the list empty, and each taken device is no longer flagged
// as awaiting reconnection.
DeviceFactory::DeviceMap DeviceFactory::TakeReconnectList() {
  DeviceMap taken;
  boost::lock_guard<boost::mutex> lock(reconnectLock);
  taken.swap(reconnectList);
  for (const auto& entry : taken) {
    entry.second->SetAwaitingReconnection(false);
  }
  return taken;
}

// Pending reconnections are stopped before any close. Every device is tried, and
// ZELE_INVALID_HANDLE from a device closed meanwhile is ignored. Only the last other error is
// thrown, and only after the loop ends.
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

// forceCloseLock keeps two force closes from overlapping. The registry is emptied and an empty map
// published in one locked step, so lookups fail at once. The devices are then aborted outside the
// registry lock, and reconnections are stopped last.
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

// Each device is marked closed first. Its connection is aborted even when the stream lock could
// not be taken or stream cleanup threw, because every error here is swallowed.
void DeviceFactory::ForceClose(const DeviceMap& devices) {
  // Their senders are told to end now and waited for once the connections
  // are aborted, when a packet in flight fails at once.
  std::vector<boost::shared_ptr<StreamOut>> streamOuts;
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
        device->StopStreamOuts(false);
        for (boost::shared_ptr<StreamOut>& streamOut : device->GetStreamOuts()) {
          streamOuts.push_back(std::move(streamOut));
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
  for (const boost::shared_ptr<StreamOut>& streamOut : streamOuts) {
    streamOut->Stop();
  }
}

void DeviceFactory::Shutdown() {
  // No other process is served or asked once teardown has begun.
  MetaAgentShutdown();
  // The thread is told first, its waits cut short, so that a pass in
  // progress (which holds the reconnect lock across its attempts) ends and
  // starts no search; the force close then waits for the pass to leave the
  // list.
  reconnectThreadRun.store(false);
  reconnectStop->Raise();
  {
    boost::lock_guard<boost::mutex> lock(reconnectLock);
    reconnectShutDown = true;
  }
  // The registry is emptied before the reconnect thread is joined, and the notifier is stopped
  // last with a bounded wait.
  ForceCloseAll();
  StopReconnectThread();
  reconnectNotifier->Stop(kReconnectNotifierJoinMs);
}

// Produces compact JSON followed by a newline, for example {"handles":[1,4]}, stored by
// InfoHandleManager. The caller gets a new info handle and a pointer to the stored text. The
// handles are read under the lock, so they form one consistent set.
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

// Returns error codes rather than throwing, with ZELE_NULL_POINTER for an empty device. The value
// goes out as two registers, most significant byte first, so 1 becomes {0, 0, 0, 1}. Unlike the
// attribute loader's reads, this write checks the device's validity.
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

// No auto-response connection is offered here; every call throws ZELE_UNSUPPORTED_CASE.
std::unique_ptr<AutoResponseConnection> DeviceFactory::GetNewAutoResponseConnection(
    const boost::shared_ptr<ZELDev>&, int) {
  throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
}
