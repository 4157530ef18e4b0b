#ifndef ZEL_OS_INDEP_DISCOVERY_LISTALLQUERY_H
#define ZEL_OS_INDEP_DISCOVERY_LISTALLQUERY_H

#include <vector>

// The registers ZEL_ListAllExtended reads from every device it lists.
class ListAllQuery {
 public:
  ListAllQuery() = default;
  // Copies the caller's arrays (which may be null when numAddresses is 0);
  // 1272 for a null array with addresses, 1255 for a negative count or a
  // register count below 1.
  ListAllQuery(int numAddresses, const int* addresses, const int* numRegs);

  int GetNumAddresses() const { return static_cast<int>(addresses.size()); }
  const std::vector<int>& GetAddresses() const { return addresses; }
  const std::vector<int>& GetNumRegs() const { return numRegs; }
  // 2 x the sum of the register counts.
  int GetNumBytesPerDevice() const { return bytesPerDevice; }
  // Where the bytes of the device at output index `index` start.
  long long GetOffset(int index) const { return static_cast<long long>(index) * bytesPerDevice; }

 private:
  std::vector<int> addresses;
  std::vector<int> numRegs;
  int bytesPerDevice = 0;
};

#endif
