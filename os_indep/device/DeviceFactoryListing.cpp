// DeviceFactory: Listing.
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

void DeviceFactory::ListMultipleAdapter(const OpenAdapter& adapter, int maxFound, const ListAllQuery* query,
                                        int* numFound, int* deviceTypes, int* connectionTypes, int* serialNumbers,
                                        int* ipAddresses, unsigned char* bytes) {
  // Checked before any search, so a call with no count pointer opens nothing.
  if (numFound == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  *numFound = 0;
  ConnectionRequest request = ConnectionRequest::Sweep(adapter, maxFound, false);
  RequestResults results;
  // The returned flag is not used. Failures of the request's own steps are left in results and are
  // checked at the end.
  OpenRequest(request, &results);
  int index = 0;
  // The index advances only on success. A failed device is removed, so the next connection moves
  // into the same index and every output array stays packed. For connections A, B and C where B
  // fails, C is written at index 1 and numFound is 2.
  while (index < results.GetNumConnections()) {
    boost::shared_ptr<Connection> connection = results.GetConnection(index);
    try {
      const DevAttributes& attributes = connection->GetDevAttributes();
      if (bytes != nullptr && query != nullptr && query->GetNumAddresses() > 0) {
        // The offset is taken for the packed index, so the query bytes follow the same packing as
        // the other arrays.
        unsigned char* target = bytes + query->GetOffset(index);
        int timeoutMs =
            LibraryConfigurations::GetInstance()->GetSendReceiveTimeout(connection->GetConnectionType());
        try {
          // A connection with feedback reads all the query's address ranges through one call.
          // Otherwise each range is read in turn.
          if (connection->SupportsFeedback()) {
            DeviceAttributeLoader::ReadFramesThroughCommandPath(connection, query->GetNumAddresses(),
                                                                query->GetAddresses().data(),
                                                                query->GetNumRegs().data(), target, timeoutMs);
          } else {
            for (int a = 0; a < query->GetNumAddresses(); ++a) {
              int count = query->GetNumRegs()[a];
              DeviceAttributeLoader::ReadThroughCommandPath(connection, query->GetAddresses()[a], count, target,
                                                            timeoutMs);
              // Each register takes two bytes. For counts 3 and 1, the second read lands 6 bytes
              // after the device's offset.
              target += 2 * count;
            }
          }
        } catch (int code) {
          // The error is logged with the device type, then rethrown to the outer catch, which
          // records it and drops the device from the list.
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
        // USB devices report 0. A network device's identifier is converted with ntohl before being
        // stored as an int.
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
  // Request errors are thrown only when no device was found. With at least one device listed, they
  // are discarded.
  if (*numFound == 0 && results.GetNumRequestErrors() > 0) {
    throw results.GetConnectionRequestError(0);
  }
}
