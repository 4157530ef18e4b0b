/*
 * Finds an address by a linear scan that compares only ip and port.
 */
#include "os_indep/discovery/NetworkResponse.h"

bool NetworkResponsesContainsAddress(const std::vector<NetworkResponse>& list, const NetworkAddress& address) {
  for (const NetworkResponse& response : list) {
    if (response.Address() == address) {
      return true;
    }
  }
  return false;
}
