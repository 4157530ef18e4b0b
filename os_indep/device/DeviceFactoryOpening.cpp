// DeviceFactory: Open requests: matching, excess removal and the search of every medium.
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
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/DeviceSearchHelpers.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/InfoHandleManager.h"
#include "os_indep/device/NetworkRequest.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ReconnectNotifier.h"
#include "os_indep/device/RequestPool.h"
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

using namespace device_search;

// Opens devices for a request and decides which connections it hands out. OpenRequest holds the
// lock of each requested medium for its whole run, offers matching registered devices first
// (except for searches), then has OpenAllMatchingConnections search USB in the calling thread and
// the network in pool threads. Results are trimmed to request.maximum by RemoveExcessConnections
// before RegisterOrReconnectDevices registers the new ones or gives them to lost devices, and a
// deep search may follow. IsOpenMatch decides whether a connection fits the request's adapter,
// checking type, medium, port or pipe, then the identifier.
bool DeviceFactory::IsOpenMatch(const Connection& connection, const OpenAdapter& adapter) {
  const DevAttributes& attributes = connection.GetDevAttributes();
  if (!DeviceUtilities::DeviceTypeMatch(adapter.GetDeviceType(), attributes.GetDeviceType())) {
    return false;
  }
  ZEL_ConnectionType medium = connection.GetConnectionType();
  if (!DeviceUtilities::ConnectionTypeMatch(adapter.GetConnectionType(), medium)) {
    return false;
  }
  // USB must be on the adapter's pipe unless the pipe is deferred; a network connection must match
  // the protocol and sit on the adapter's port, or on the protocol's default port for the medium
  // when the port is deferred. Any other medium throws.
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

// Removes one connection per pass: the first WiFi one, else the first Ethernet, then NETWORK, then
// USB; if none of these is found, index 0 goes. Example: [WiFi(old), USB(new)], maximum 1,
// firstNew 1 removes index 0 and moves firstNew to 0, so the USB connection is still registered.
void DeviceFactory::RemoveExcessConnections(RequestResults* results, int maximum, int* firstNew) {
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
    if (firstNew != nullptr && victim < *firstNew) {
      --*firstNew;
    }
  }
}

// Medium locks are always taken in the order USB, Ethernet, WiFi, so two opens over overlapping
// media wait on each other instead of deadlocking; they are held until return.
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
  // Registered non-demo devices that match are handed out first; when they already reach the
  // maximum, no search runs and the call succeeds even if wanted is larger.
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
  // Removing an already registered connection ahead of the new ones shifts
  // them down; registration must start where they now begin, or one would
  // be handed out without being registered.
  RemoveExcessConnections(results, request.maximum, &firstNew);
  RegisterOrReconnectDevices(request, results, firstNew, nullptr);
  if (results->GetNumConnections() >= request.wanted) {
    return true;
  }
  const OpenAdapter& adapter = request.adapter;
  // Level 2 always deepens the search; level 1 does so only for an open by serial or name. It also
  // needs a network-like adapter and ZEL_DEEP_SEARCH_ENABLED, otherwise the request ends as
  // unfulfilled.
  bool deep = request.deepSearchLevel == 2 ||
              (request.deepSearchLevel == 1 && (adapter.GetIdentifierType() == ZEL_IDENTIFIER_SERIAL ||
                                                adapter.GetIdentifierType() == ZEL_IDENTIFIER_NAME));
  if (!IsNetworkLike(adapter.GetConnectionType()) || !deep ||
      !LibraryConfigurations::GetInstance()->GetBool(ZEL_DEEP_SEARCH_ENABLED)) {
    return false;
  }
  // Only connections the deep search adds are registered in this second round.
  firstNew = results->GetNumConnections();
  DeepSearchOpen(request, results);
  RemoveExcessConnections(results, request.maximum, &firstNew);
  RegisterOrReconnectDevices(request, results, firstNew, nullptr);
  return results->GetNumConnections() >= request.wanted;
}

// USB is searched first, then the specific-IP and broadcast network searches, possibly in parallel
// on the pool. start skips a search once enough connections were found by the time it would begin.
// Network state is saved only after the pool has joined, so it includes every network result.
void DeviceFactory::OpenAllMatchingConnections(const ConnectionRequest& request, RequestResults* results) {
  ConnectionRequest::ConnectionTypes types = request.GetConnectionTypes();
  const OpenAdapter& adapter = request.adapter;
  ZEL_ConnectionType networkMedium = NetworkMediumOf(types);
  boost::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
  Logger::GetLogger()->Logf(ZEL_TRACE, "Open request: type %d, medium %d, identifier %s", adapter.GetDeviceType(),
                            adapter.GetConnectionType(), adapter.GetIdentifier().c_str());
  MetaAgentInit();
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
