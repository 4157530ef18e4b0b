#ifndef ZEL_OS_INDEP_DEVICE_DEVICE_SEARCH_HELPERS_H
#define ZEL_OS_INDEP_DEVICE_DEVICE_SEARCH_HELPERS_H

// What the opening, USB, network and listing files of DeviceFactory share.

#include <cstdio>
#include <functional>
#include <new>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/ConnectionRequest.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/RequestResults.h"

namespace device_search {

// A candidate batch never holds more than this many (one thread each).
constexpr int kMaxCandidatesPerBatch = 1000;

inline bool IsNetworkLike(ZEL_ConnectionType medium) {
  return medium == ZEL_CONNECTION_TYPE_ANY || medium == ZEL_CONNECTION_TYPE_NETWORK ||
         medium == ZEL_CONNECTION_TYPE_ETHERNET || medium == ZEL_CONNECTION_TYPE_WIFI;
}

inline const char* MediumName(ZEL_ConnectionType medium) {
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
inline ZEL_ConnectionType NetworkMediumOf(const ConnectionRequest::ConnectionTypes& types) {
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

inline bool IsThreaded(ZEL_ConnectionType medium) {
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
inline int TCPPortOf(const OpenAdapter& adapter) {
  return adapter.IsPortOrPipeDeferred() ? DiscoveryPacket::WIFI_PORT : adapter.GetPort();
}

// The port of the candidate an open by IP tries.
inline int DirectPortOf(const OpenAdapter& adapter) {
  if (!adapter.IsPortOrPipeDeferred()) {
    return adapter.GetPort();
  }
  if (adapter.GetProtocol() == ZEL_PROTOCOL_UDP && adapter.GetConnectionType() == ZEL_CONNECTION_TYPE_ETHERNET) {
    return DiscoveryPacket::ETHERNET_PORT;
  }
  return DiscoveryPacket::WIFI_PORT;
}

// Runs a medium's search, turning its errors into result entries so the
// other media's searches go on.
inline void RunGuarded(RequestResults* results, const char* what, const std::function<void()>& work) {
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

}  // namespace device_search

#endif
