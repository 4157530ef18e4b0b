#ifndef ZEL_OS_INDEP_UTIL_OPENEDFORREADING_H
#define ZEL_OS_INDEP_UTIL_OPENEDFORREADING_H

#include <istream>

// Whether a file stream just opened can really be read. A folder, or a file
// whose first read fails, opens all the same: it counts as a file that
// cannot be opened, not as one holding invalid JSON.
inline bool OpenedForReading(std::istream& in) {
  if (!in) {
    return false;
  }
  in.peek();
  return !in.bad();
}

#endif
