// DeviceFactory: The USB search.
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

// Turns one USB connection request into opened connections or recorded errors in the caller's
// RequestResults. SingleUSBRequest picks, by the kind of identifier, whether to search at all, and
// OpenAllUSB expands the requested device type into an ordered list of product IDs. OpenAllUSB
// then looks up each product's bus locations in one map. OpenAllUSBHelper tries each location in
// turn, skipping devices whose live connection is already in the registry, keeping matching
// connections and closing the rest. A failure on one device becomes a result entry, so the search
// goes on. Only the registry check runs under registryLock.
void DeviceFactory::SingleUSBRequest(const ConnectionRequest& request, RequestResults* results) {
  switch (request.adapter.GetIdentifierType()) {
    case ZEL_IDENTIFIER_IP:
      // An address names a network device; only a request for USB alone
      // looks there.
      if (request.adapter.GetConnectionType() == ZEL_CONNECTION_TYPE_ANY) {
        // Returning here adds neither a connection nor an error to results.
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
      // Errors travel as plain int ZELE_ codes, as everywhere in these files; a demo identifier is
      // refused on this path.
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    default:
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
}

void DeviceFactory::OpenAllUSB(const ConnectionRequest& request, RequestResults* results) {
  // Product IDs in the order they are searched.
  static const ZEL_DeviceType kAnyProducts[] = {ZEL_dtROBIN, ZEL_dtPLOVER, ZEL_dtFINCH, ZEL_dtAUK,   ZEL_dtPIPIT,
                                                ZEL_dtEGRET, ZEL_dtLARK,   ZEL_dtWREN,  ZEL_dtHERON, ZEL_dtOSPREY};
  // Products are searched, and so added to results, in array order; the avian list keeps the
  // relative order of the full list.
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
      // Any other type must name one concrete model, so ZEL_dtGULL_BRIDGE passes and is searched
      // alone, though it is in neither list.
      if (!DeviceUtilities::IsResolvedDeviceType(requested)) {
        throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
      }
      products.push_back(requested);
  }
  // One look at the bus for every product ID searched.
  std::map<ZEL_DeviceType, std::vector<int>> attached = GetUSBDeviceLocations();
  // Iterating the product list rather than the map keeps the search order above; a product absent
  // from the map is skipped without an error.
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
    // The identifier is the 1-based list position: locations {a, b, c} are opened as 1, 2 and 3.
    int usbIdentifier = static_cast<int>(i) + 1;
    try {
      {
        // Judged by the device's place on the bus: a device this process
        // holds keeps the identifier it opened under while its list position
        // moves.
        boost::lock_guard<boost::timed_mutex> lock(registryLock);
        // Only the registry check runs under the lock; it is released before the device is opened.
        if (InternalIsUSBDeviceHeld(locations[i], productId)) {
          continue;
        }
      }
      boost::shared_ptr<Connection> connection =
          OpenOneUSBDeviceHelper(productId, usbIdentifier, request.adapter.GetPipe(), results);
      if (!connection) {
        continue;
      }
      // A device that opens but fails IsOpenMatch against the request is closed, not kept in
      // results.
      if (IsOpenMatch(*connection, request.adapter)) {
        results->AddConnection(connection);
      } else {
        connection->CloseAnyConnections();
      }
    } catch (int code) {
      // For these three products any int code is replaced by the product's own code; for example
      // ZELE_NO_MATCHING_DEVICE on a Robin is recorded as ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL.
      int recorded = productId == ZEL_dtPLOVER  ? ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL
                     : productId == ZEL_dtEGRET ? ZELE_EGRETNOT_SUPPORTED_BY_ZEL
                     : productId == ZEL_dtROBIN ? ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL
                                                : code;
      RecordUSBDeviceFailure(productId, usbIdentifier, recorded, results);
    } catch (const std::bad_alloc&) {
      RecordUSBDeviceFailure(productId, usbIdentifier, ZELE_OUT_OF_MEMORY, results);
    } catch (const std::exception& error) {
      // A failure of the host (the named mutex, a thread) on one device:
      // the devices after it are still searched.
      Logger::GetLogger()->Logf(ZEL_ERROR, "USB device type %d, identifier %d: %s", productId, usbIdentifier,
                                error.what());
      RecordUSBDeviceFailure(productId, usbIdentifier, ZELE_UNKNOWN_ERROR, results);
    } catch (...) {
      // Nothing is known about what was thrown, so only the place is printed before the generic
      // code is recorded.
      fprintf(stderr, "unknown error - %s:%d\n", __FILE__, __LINE__);
      RecordUSBDeviceFailure(productId, usbIdentifier, ZELE_UNKNOWN_ERROR, results);
    }
  }
}

void DeviceFactory::RecordUSBDeviceFailure(ZEL_DeviceType productId, int usbIdentifier, int code,
                                           RequestResults* results) {
  // Recording allocates: a failure to record must not end the search either.
  try {
    // The hints JSON carries only the product ID; the identifier appears only in the stderr
    // fallback.
    results->AddErrorByInitFailure(code, "Error while opening USB device",
                                   RequestResults::CreateUSBDeviceHintsJson(productId));
  } catch (...) {
    fprintf(stderr, "USB device type %d, identifier %d: error %d could not be recorded\n", productId,
            usbIdentifier, code);
  }
}

std::map<ZEL_DeviceType, std::vector<int>> DeviceFactory::GetUSBDeviceLocations() {
  return std::map<ZEL_DeviceType, std::vector<int>>();
}

boost::shared_ptr<Connection> DeviceFactory::OpenOneUSBDeviceHelper(ZEL_DeviceType, int, int, RequestResults*) {
  throw static_cast<int>(ZELE_NO_MATCHING_DEVICE);
}

// Expects registryLock to be held by the caller, as OpenAllUSBHelper does. A negative location
// never counts as held.
bool DeviceFactory::InternalIsUSBDeviceHeld(int location, ZEL_DeviceType productId) const {
  if (location < 0) {
    return false;
  }
  for (const auto& entry : registry) {
    boost::shared_ptr<Connection> connection = entry.second->GetConnection();
    // All four must agree: a registry entry on another medium, at another location, of another
    // product, or no longer connected leaves the device free to open.
    if (connection->GetConnectionType() == ZEL_CONNECTION_TYPE_USB && connection->GetBusLocation() == location &&
        connection->GetDevAttributes().GetDeviceType() == productId &&
        connection->GetState() == ZEL_STATE_CONNECTED) {
      return true;
    }
  }
  return false;
}
