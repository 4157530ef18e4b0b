#ifndef ZEL_OS_INDEP_DISCOVERY_NETWORKRESPONSE_H
#define ZEL_OS_INDEP_DISCOVERY_NETWORKRESPONSE_H

#include <json/value.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <cstdint>
#include <set>
#include <vector>

#include "os_indep/device/DeviceTypes.h"
#include "os_indep/discovery/NetworkAddress.h"

// One candidate device address of a network search: from a broadcast
// answer (answered), an address list or the remembered addresses.
struct NetworkResponse {
  uint32_t ip = 0;  // network byte order
  int port = 0;     // 502 WiFi, anything else (52362) Ethernet
  ZEL_DeviceType deviceType = ZEL_NULL_DEV_TYPE;
  // Local calendar days on which opening it failed since its last success.
  std::set<boost::gregorian::date> failureDays;
  bool answered = false;
  // The remembered addresses keep the last known device here (null when none).
  Json::Value extra;

  NetworkAddress Address() const { return NetworkAddress{ip, port}; }
};

// Whether `list` holds a response with the address and port of `address`.
bool NetworkResponsesContainsAddress(const std::vector<NetworkResponse>& list, const NetworkAddress& address);

#endif
