#ifndef ZEL_OS_INDEP_DEVICE_NETWORKREQUEST_H
#define ZEL_OS_INDEP_DEVICE_NETWORKREQUEST_H

#include "os_indep/device/ConnectionRequest.h"
#include "os_indep/device/DeviceTypes.h"
#include "os_indep/discovery/NetworkStateManager.h"

// One network medium's part of a request, with the settings of that medium
// read once when the search of the medium starts.
struct NetworkRequest : ConnectionRequest {
  ZEL_ConnectionType connectionType = ZEL_CONNECTION_TYPE_NULL;
  bool tcpInitForHeronWiFi = false;
  ZEL_Protocol initProtocol = ZEL_PROTOCOL_TCP;
  ZEL_Protocol requestedProtocol = ZEL_PROTOCOL_ANY;
  int attempts = 1;
  int listenTimeMs = 0;
  int openTimeoutMs = 0;

  // medium: NETWORK, ETHERNET or WIFI; 1251 otherwise.
  NetworkRequest(const ConnectionRequest& request, ZEL_ConnectionType medium);

  NetworkStateManager::RequestFilter GetFilter() const;
};

#endif
