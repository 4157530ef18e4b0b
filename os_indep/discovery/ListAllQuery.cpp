/*
 * Checks and copies the registers to read from each device, along with the byte size of one
 * device's block.
 */
#include "os_indep/discovery/ListAllQuery.h"

#include <climits>

#include "include/ZelmarkDaq.h"

ListAllQuery::ListAllQuery(int numAddresses, const int* addressList, const int* numRegsList) {
  if (numAddresses < 0) {
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  if (numAddresses > 0 && (addressList == nullptr || numRegsList == nullptr)) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  // Summed in 64 bits. Register counts {2, 3} give 10 bytes per device. The sum is checked after
  // each addition, so it never gets large enough to overflow.
  long long total = 0;
  for (int i = 0; i < numAddresses; ++i) {
    if (numRegsList[i] < 1) {
      throw static_cast<int>(ZELE_INVALID_VALUE);
    }
    total += 2LL * numRegsList[i];
    // The per-device offset must stay an int for the caller's byte array.
    if (total > INT_MAX / 128) {
      throw static_cast<int>(ZELE_INVALID_VALUE);
    }
  }
  addresses.assign(addressList, addressList + numAddresses);
  numRegs.assign(numRegsList, numRegsList + numAddresses);
  bytesPerDevice = static_cast<int>(total);
}
