// The reconnection half of DeviceFactory: a registered device keeps its
// handle when its transport is lost, is tried once at once, then by the
// reconnect thread, and takes over any new connection to the same device
// that a later open or search produces.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>
#include <cstdio>
#include <exception>
#include <new>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ReconnectNotifier.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/StreamNanny.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/StopToken.h"

namespace {

// The registry lock is taken while the caller may hold a device's command
// lock: it is given up after this long rather than risk waiting on a thread
// that waits for that device.
const int kRegistryLockForQueueMs = 50;
// The shortest wait between passes while nothing is lost.
const int kReconnectIdleWaitMs = 50;
// A stream stuck past this is left to the connection close.
const int kStreamLockMs = 400;

// The local port of a network connection's socket, 0 when there is none.
int LocalPortOf(const Connection& connection) {
  LowLevelHandle handle = connection.GetLowlevelHandle();
  if (handle.GetMode() != LowLevelHandle::INT) {
    return 0;
  }
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (getsockname(handle.GetAsInt(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return 0;
  }
  return ntohs(local.sin_port);
}

struct NotedMedia {
  bool usb = false;
  bool ethernet = false;
  bool wifi = false;
  bool tcp = false;
  bool udp = false;

  void Note(ZEL_ConnectionType medium, ZEL_Protocol protocol) {
    usb = usb || DeviceUtilities::ConnectionTypeMatch(medium, ZEL_CONNECTION_TYPE_USB);
    ethernet = ethernet || DeviceUtilities::ConnectionTypeMatch(medium, ZEL_CONNECTION_TYPE_ETHERNET);
    wifi = wifi || DeviceUtilities::ConnectionTypeMatch(medium, ZEL_CONNECTION_TYPE_WIFI);
    tcp = tcp || DeviceUtilities::ProtocolIncludesTCP(protocol);
    udp = udp || DeviceUtilities::ProtocolIncludesUDP(protocol);
  }
};

}  // namespace

void DeviceFactory::RegisterReconnectCallback(int handle, void (*callback)(int)) {
  GetDevice(handle)->RegisterReconnectCallback(callback);
}

bool DeviceFactory::IsDeviceReconnecting(int handle) {
  boost::lock_guard<boost::mutex> lock(reconnectLock);
  return IsDeviceReconnecting(handle, lock);
}

bool DeviceFactory::WaitForReconnectNotices(int timeoutMs) {
  return reconnectNotifier->WaitUntilIdle(timeoutMs);
}

bool DeviceFactory::IsReconnectThreadRunning() {
  boost::lock_guard<boost::mutex> lock(reconnectLock);
  return reconnectThread.joinable() && reconnectThreadRun.load();
}

bool DeviceFactory::WaitForReconnectPassToEnd(int timeoutMs) {
  boost::unique_lock<boost::timed_mutex> pass(reconnectPassLock, boost::defer_lock);
  return pass.try_lock_for(boost::chrono::milliseconds(timeoutMs));
}

int DeviceFactory::GetReconnectStopDescriptor() const {
  return reconnectStop->PeekFd();
}

int DeviceFactory::CountReconnectionThreads() {
  return (IsReconnectThreadRunning() ? 1 : 0) + (reconnectNotifier->IsRunning() ? 1 : 0);
}

bool DeviceFactory::IsDeviceReconnecting(int handle, const boost::lock_guard<boost::mutex>&) const {
  return reconnectList.count(handle) != 0;
}

void DeviceFactory::InternalStopReconnection(int handle, const boost::lock_guard<boost::mutex>&) {
  auto found = reconnectList.find(handle);
  if (found != reconnectList.end()) {
    found->second->SetAwaitingReconnection(false);
    reconnectList.erase(found);
  }
}

void DeviceFactory::InternalStopReconnectionAll() {
  ForceClose(TakeReconnectList());
}

bool DeviceFactory::InternalReconnectDevice(const boost::shared_ptr<ZELDev>& device) {
  int handle = device->GetUserHandle();
  // The reconnect thread owns a queued device: nothing is tried here. The
  // flag mirrors the list and is read without the reconnect lock, which a
  // pass holds across the attempts of every listed device: a command on a
  // queued device fails at once instead of waiting out the pass.
  if (!device->IsAwaitingReconnection()) {
    if (device->AttemptSingleDeviceReconnect()) {
      return true;
    }
    if (device->GetConnection()->GetConnectionType() == ZEL_CONNECTION_TYPE_USB &&
        ImmediateUSBSearchReconnect(device)) {
      return true;
    }
    boost::unique_lock<boost::timed_mutex> registryGuard(registryLock, boost::defer_lock);
    if (!registryGuard.try_lock_for(boost::chrono::milliseconds(kRegistryLockForQueueMs))) {
      return false;
    }
    if (registry.count(handle) == 0) {
      return false;
    }
    boost::lock_guard<boost::mutex> lock(reconnectLock);
    if (IsDeviceReconnecting(handle, lock)) {
      return false;
    }
    // A device handed to another process comes back through a fresh attempt
    // at each use, never in the background.
    if (device->GetMode() != ZEL_MODE_AUTO_YIELD) {
      reconnectList[handle] = device;
      device->SetAwaitingReconnection(true);
    }
  }
  // Both locks are released here: starting the thread takes the reconnect
  // lock again.
  EnsureReconnectThread();
  return false;
}

void DeviceFactory::ReleaseLostUSBConnection(const boost::shared_ptr<ZELDev>& device,
                                             const boost::shared_ptr<Connection>& lost) {
  // Only the connection seen lost is closed: another thread (or an open that
  // handed a new connection to the device) may have restored the device
  // since, and its new connection must stay open.
  //
  // While this process keeps the interface claimed, no search can open the
  // device again: a device lost to a time-out rather than an unplug would
  // never come back.
  //
  // The stream reader may be in a transfer on the USB handle: the stream is
  // stopped first, and the connection closed under its own lock, so the
  // handle is never freed under a transfer. The device cannot be told to
  // stop streaming (it is gone), so the stream is aborted rather than
  // stopped through commands.
  boost::timed_mutex& streamLock = device->GetStreamLock();
  if (streamLock.try_lock_for(boost::chrono::milliseconds(kStreamLockMs))) {
    try {
      // A stream starts only under the stream lock: while the device still
      // holds the lost connection, its stream runs on that connection.
      if (device->GetConnection() == lost && device->HasStreamManager()) {
        device->GetStreamManager()->ForceAbort();
      }
    } catch (...) {
    }
    streamLock.unlock();
  }
  lost->CheckOut();
  try {
    lost->CloseAnyConnections();
  } catch (int error) {
    Logger::GetLogger()->Logf(ZEL_WARNING, device->GetUserHandle(),
                              "Closing the lost USB connection received error %d", error);
  }
  lost->CheckIn();
}

bool DeviceFactory::ImmediateUSBSearchReconnect(const boost::shared_ptr<ZELDev>& device) {
  boost::shared_ptr<Connection> lost = device->GetConnection();
  if (!lost->IsDisconnected()) {
    return true;
  }
  ReleaseLostUSBConnection(device, lost);
  ConnectionRequest request = HelpInitializeSearchRequest(lost->GetDevAttributes().GetDeviceType(),
                                                          ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB);
  RequestResults results;
  OpenRequest(request, &results);
  if (!device->GetConnection()->IsDisconnected()) {
    return true;
  }
  DeviceMap alone;
  alone[device->GetUserHandle()] = device;
  RegisterOrReconnectDevices(request, &results, 0, &alone);
  return !device->GetConnection()->IsDisconnected();
}

void DeviceFactory::EnsureReconnectThread() {
  if (reconnectThreadRun.load()) {
    return;
  }
  boost::lock_guard<boost::mutex> lock(reconnectLock);
  if (reconnectShutDown || reconnectThreadRun.load() || reconnectThread.joinable()) {
    return;
  }
  reconnectThreadRun.store(true);
  try {
    reconnectThread = boost::thread([this]() { ReconnectDevicesThread(); });
  } catch (const std::exception& error) {
    reconnectThreadRun.store(false);
    Logger::GetLogger()->Logf(ZEL_ERROR, "Error during ReconnectDevicesThread: %s", error.what());
  }
}

void DeviceFactory::StopReconnectThread() {
  // Every wait of a pass ends on the token, so the pass lets go of the
  // reconnect lock and the join is prompt; a thread left running would go on
  // using the factory and the USB context after they are gone.
  reconnectThreadRun.store(false);
  reconnectStop->Raise();
  boost::thread running;
  {
    boost::lock_guard<boost::mutex> lock(reconnectLock);
    running.swap(reconnectThread);
  }
  if (!running.joinable()) {
    return;
  }
  if (running.get_id() == boost::this_thread::get_id()) {
    // The thread dropped the factory's last reference: it ends right after.
    running.detach();
    return;
  }
  running.join();
}

void DeviceFactory::ReconnectDevicesThread() {
  StopToken::Scope stopScope(reconnectStop);
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  while (reconnectThreadRun.load()) {
    try {
      boost::lock_guard<boost::timed_mutex> pass(reconnectPassLock);
      ReconnectDevicesIteration();
    } catch (int error) {
      logger->Logf(ZEL_ERROR, "Error during ReconnectDevicesThread: %d", error);
    } catch (const std::bad_alloc&) {
      logger->Log(ZEL_ERROR, "Error during ReconnectDevicesThread: std::bad_alloc&");
    } catch (const std::exception& error) {
      logger->Logf(ZEL_ERROR, "Error during ReconnectDevicesThread: %s", error.what());
    } catch (...) {
      logger->Logf(ZEL_ERROR, "Error during ReconnectDevicesThread: unknown error - %s: %d", __FILE__, __LINE__);
    }
    int waitMs = LibraryConfigurations::GetInstance()->GetInt(ZEL_AUTO_RECONNECT_WAIT_MS);
    // A wait of 0 must not turn the thread into a spin: at least a
    // millisecond between passes, and more while nothing is lost.
    bool idle;
    {
      boost::lock_guard<boost::mutex> lock(reconnectLock);
      idle = reconnectList.empty();
    }
    waitMs = std::max(waitMs, idle ? kReconnectIdleWaitMs : 1);
    if (!reconnectStop->WaitFor(std::chrono::milliseconds(waitMs))) {
      return;
    }
  }
}

void DeviceFactory::ReconnectDevicesIteration() {
  bool searchNeeded = false;
  {
    boost::lock_guard<boost::mutex> lock(reconnectLock);
    for (auto entry = reconnectList.begin(); entry != reconnectList.end();) {
      const boost::shared_ptr<ZELDev>& device = entry->second;
      if (!device->GetConnection()->IsDisconnected() || device->AttemptSingleDeviceReconnect()) {
        device->SetAwaitingReconnection(false);
        entry = reconnectList.erase(entry);
        continue;
      }
      if (device->GetConnection()->NeedsSearchReconnect() || device->SawOtherDeviceAtAddress()) {
        searchNeeded = true;
      }
      ++entry;
    }
  }
  if (searchNeeded && reconnectThreadRun.load() && !reconnectStop->IsRaised()) {
    SearchReconnect();
  }
}

void DeviceFactory::SearchReconnect() {
  boost::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
  bool stickySerial = config->GetBool(ZEL_AUTO_RECONNECT_STICKY_SERIAL);
  bool stickyConnection = config->GetBool(ZEL_AUTO_RECONNECT_STICKY_CONNECTION);
  std::vector<boost::shared_ptr<ZELDev>> devices;
  {
    boost::lock_guard<boost::mutex> lock(reconnectLock);
    for (const auto& entry : reconnectList) {
      devices.push_back(entry.second);
    }
  }
  if (devices.empty()) {
    return;
  }
  for (const boost::shared_ptr<ZELDev>& device : devices) {
    boost::shared_ptr<Connection> connection = device->GetConnection();
    if (connection->IsDisconnected() &&
        DeviceUtilities::ConnectionTypeMatch(connection->GetConnectionType(), ZEL_CONNECTION_TYPE_USB)) {
      ReleaseLostUSBConnection(device, connection);
    }
  }
  std::map<int, ConnectionRequest> requests = GetReconnectDevicesRequests(devices, stickySerial, stickyConnection);
  for (ZEL_Protocol protocol : {ZEL_PROTOCOL_USB, ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_UDP}) {
    if (!reconnectThreadRun.load() || reconnectStop->IsRaised()) {
      return;
    }
    OpenRequestIfProtocol(requests, protocol);
  }
}

std::map<int, ConnectionRequest> DeviceFactory::GetReconnectDevicesRequests(
    const std::vector<boost::shared_ptr<ZELDev>>& devices, bool stickySerial, bool stickyConnection) {
  NotedMedia noted;
  bool firstType = true;
  ZEL_DeviceType commonType = ZEL_dtANY;
  for (const boost::shared_ptr<ZELDev>& device : devices) {
    boost::shared_ptr<Connection> connection = device->GetConnection();
    ZEL_DeviceType type = connection->GetDevAttributes().GetDeviceType();
    noted.Note(connection->GetConnectionType(), connection->GetProtocol());
    if (!stickyConnection && !(stickySerial && !DeviceUtilities::DeviceTypeHasTCPAndUSB(type))) {
      const OpenAdapter& asked = device->GetOpenRequest();
      noted.Note(asked.GetConnectionType(), asked.GetProtocol());
    }
    if (firstType) {
      commonType = type;
      firstType = false;
    } else if (commonType != type) {
      commonType = ZEL_dtANY;
    }
  }
  std::map<int, ConnectionRequest> requests;
  if (noted.usb) {
    requests.emplace(ZEL_PROTOCOL_USB,
                     HelpInitializeSearchRequest(commonType, ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB));
  }
  ZEL_ConnectionType network = noted.ethernet && noted.wifi ? ZEL_CONNECTION_TYPE_NETWORK
                               : noted.ethernet             ? ZEL_CONNECTION_TYPE_ETHERNET
                                                            : ZEL_CONNECTION_TYPE_WIFI;
  if (noted.tcp) {
    requests.emplace(ZEL_PROTOCOL_TCP, HelpInitializeSearchRequest(commonType, network, ZEL_PROTOCOL_TCP));
  }
  if (noted.udp) {
    requests.emplace(ZEL_PROTOCOL_UDP, HelpInitializeSearchRequest(commonType, network, ZEL_PROTOCOL_UDP));
  }
  return requests;
}

void DeviceFactory::OpenRequestIfProtocol(const std::map<int, ConnectionRequest>& requests,
                                          ZEL_Protocol protocol) {
  auto found = requests.find(protocol);
  if (found == requests.end()) {
    return;
  }
  // Reconnection happens inside the request, as its new connections are
  // offered to the lost devices; the rest are dropped with the results.
  RequestResults results;
  OpenRequest(found->second, &results);
}

ConnectionRequest DeviceFactory::HelpInitializeSearchRequest(ZEL_DeviceType type, ZEL_ConnectionType medium,
                                                             ZEL_Protocol protocol) {
  ConnectionRequest request(OpenAdapter(type, medium, protocol, nullptr));
  request.search = true;
  request.registerFound = false;
  request.wanted = 1;
  request.maximum = MAX_OPEN_ALL;
  // A lost UDP device is found only by a request that opens UDP
  // connections: one initialised over TCP never matches it.
  request.udpPermitted = DeviceUtilities::ProtocolIncludesUDP(protocol);
  request.deepSearchLevel = 2;
  return request;
}

void DeviceFactory::RegisterOrReconnectDevices(const ConnectionRequest& request, RequestResults* results,
                                               int firstNew, const DeviceMap* candidates) {
  boost::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
  bool stickySerial = config->GetBool(ZEL_AUTO_RECONNECT_STICKY_SERIAL);
  bool stickyConnection = config->GetBool(ZEL_AUTO_RECONNECT_STICKY_CONNECTION);
  int index = firstNew;
  while (index < results->GetNumConnections()) {
    boost::shared_ptr<Connection> connection = results->GetConnection(index);
    bool reconnected = false;
    {
      boost::lock_guard<boost::mutex> lock(reconnectLock);
      const DeviceMap& lostDevices = candidates != nullptr ? *candidates : reconnectList;
      for (const auto& entry : lostDevices) {
        if (TryReconnect(stickySerial, stickyConnection, entry.second, {connection})) {
          reconnected = true;
          break;
        }
      }
    }
    if (!reconnected && request.registerFound) {
      try {
        RegisterDevice(connection, request.adapter);
      } catch (int code) {
        results->AddErrorWithDeviceDescription(code, "Error while registering device", connection);
        results->RemoveConnection(index);
        continue;
      }
    }
    ++index;
  }
}

bool DeviceFactory::TryReconnect(bool stickySerial, bool stickyConnection, const boost::shared_ptr<ZELDev>& device,
                                 const std::vector<boost::shared_ptr<Connection>>& connections) {
  boost::shared_ptr<Connection> current = device->GetConnection();
  // A device restored in place since it was listed needs nothing.
  if (!current->IsDisconnected()) {
    return false;
  }
  int serial = current->GetDevAttributes().GetSerialNumber();
  ZEL_ConnectionType medium = current->GetConnectionType();
  boost::shared_ptr<Connection> picked =
      ExactSearchForConnection(connections, current->GetDevAttributes().GetDeviceType(), medium, serial);
  if (!picked) {
    picked = SerialNumberSearchForConnection(connections, serial);
  }
  if (!picked && !stickySerial) {
    picked = SearchForConnection(connections, device->GetOpenRequest());
  }
  if (!picked || picked == current) {
    return false;
  }
  if (stickyConnection && picked->GetConnectionType() != medium) {
    return false;
  }
  int handle = device->GetUserHandle();
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  logger->Logf(ZEL_TRACE, handle, "Reconnect: re-registering new connection %d with old user handle: %d",
               picked->GetIdentifier(), handle);
  if (DeviceUtilities::ConnectionTypeIsNetwork(picked->GetConnectionType())) {
    logger->Logf(ZEL_TRACE, handle,
                 "Reconnect: re-registering new connection - old user handle: %d and host port %d", handle,
                 LocalPortOf(*picked));
  }
  picked->SetUserHandle(handle);
  device->Reconnect(picked);
  return true;
}

boost::shared_ptr<Connection> DeviceFactory::ExactSearchForConnection(
    const std::vector<boost::shared_ptr<Connection>>& connections, ZEL_DeviceType type, ZEL_ConnectionType medium,
    int serial) {
  for (const boost::shared_ptr<Connection>& connection : connections) {
    const DevAttributes& attributes = connection->GetDevAttributes();
    if (attributes.GetSerialNumber() == serial && attributes.GetDeviceType() == type &&
        connection->GetConnectionType() == medium) {
      return connection;
    }
  }
  return boost::shared_ptr<Connection>();
}

boost::shared_ptr<Connection> DeviceFactory::SerialNumberSearchForConnection(
    const std::vector<boost::shared_ptr<Connection>>& connections, int serial) {
  for (const boost::shared_ptr<Connection>& connection : connections) {
    if (connection->GetDevAttributes().GetSerialNumber() == serial) {
      return connection;
    }
  }
  return boost::shared_ptr<Connection>();
}

boost::shared_ptr<Connection> DeviceFactory::SearchForConnection(
    const std::vector<boost::shared_ptr<Connection>>& connections, const OpenAdapter& adapter) {
  for (const boost::shared_ptr<Connection>& connection : connections) {
    if (IsOpenMatch(*connection, adapter)) {
      return connection;
    }
  }
  return boost::shared_ptr<Connection>();
}
