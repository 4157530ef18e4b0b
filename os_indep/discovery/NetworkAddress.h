#ifndef ZEL_OS_INDEP_DISCOVERY_NETWORKADDRESS_H
#define ZEL_OS_INDEP_DISCOVERY_NETWORKADDRESS_H

#include <cstdint>
#include <tuple>

// An IPv4 address (network byte order) and port, ordered by address, then port.
struct NetworkAddress {
  uint32_t ip = 0;
  int port = 0;

  bool operator<(const NetworkAddress& other) const { return std::tie(ip, port) < std::tie(other.ip, other.port); }
  bool operator==(const NetworkAddress& other) const { return ip == other.ip && port == other.port; }
};

#endif
