/*
 * Builds one medium's request by copying the caller's ConnectionRequest and reading that medium's
 * listing settings from LibraryConfigurations once. WiFi reads its own keys, while NETWORK and
 * ETHERNET both read the Ethernet keys. GetFilter packs the medium, the initialising protocol, the
 * requested protocol and the device type into the filter that NetworkStateManager uses.
 */
#include "os_indep/device/NetworkRequest.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"

NetworkRequest::NetworkRequest(const ConnectionRequest& request, ZEL_ConnectionType medium)
    : ConnectionRequest(request), connectionType(medium), requestedProtocol(request.adapter.GetProtocol()) {
  // The medium is checked before any configuration is read, so USB or ANY throws without touching
  // the settings.
  if (medium != ZEL_CONNECTION_TYPE_NETWORK && medium != ZEL_CONNECTION_TYPE_ETHERNET &&
      medium != ZEL_CONNECTION_TYPE_WIFI) {
    throw static_cast<int>(ZELE_INVALID_CONNECTION_TYPE);
  }
  boost::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
  bool wifi = medium == ZEL_CONNECTION_TYPE_WIFI;
  // Read for every medium, including Ethernet.
  tcpInitForHeronWiFi = config->GetBool(ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP);
  bool udpInit = config->GetBool(wifi ? ZEL_LISTALL_UDP_WIFI : ZEL_LISTALL_UDP_ETHERNET);
  // A search for a lost UDP device can use nothing but a UDP connection,
  // whatever the listing's choice of initialisation.
  bool udpOnlySearch = search && requestedProtocol == ZEL_PROTOCOL_UDP;
  // && binds tighter than ?:, so UDP is chosen only when udpPermitted holds. Example: with
  // udpPermitted true and the Ethernet UDP listing setting false, a search asking for UDP gets UDP
  // and a search asking for TCP gets TCP; with udpPermitted false it is always TCP.
  initProtocol = udpPermitted && (udpInit || udpOnlySearch) ? ZEL_PROTOCOL_UDP : ZEL_PROTOCOL_TCP;
  attempts = config->GetInt(wifi ? ZEL_LISTALL_NUM_ATTEMPTS_WIFI : ZEL_LISTALL_NUM_ATTEMPTS_ETHERNET);
  listenTimeMs = config->GetInt(wifi ? ZEL_LISTALL_TIMEOUT_MS_WIFI : ZEL_LISTALL_TIMEOUT_MS_ETHERNET);
  // NETWORK is mapped to ETHERNET here, so it shares Ethernet's open timeout.
  openTimeoutMs = config->GetOpenTimeout(wifi ? ZEL_CONNECTION_TYPE_WIFI : ZEL_CONNECTION_TYPE_ETHERNET);
}

NetworkStateManager::RequestFilter NetworkRequest::GetFilter() const {
  return NetworkStateManager::RequestFilter{connectionType, initProtocol, requestedProtocol,
                                            adapter.GetDeviceType()};
}
