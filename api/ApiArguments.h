#ifndef ZEL_API_APIARGUMENTS_H
#define ZEL_API_APIARGUMENTS_H

#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

namespace zel {
namespace api {

// The count check every multi-value call makes before any device work:
// logs "<argument> must be greater than 0" and throws 1255.
inline void ThrowIfCountBelowOne(int count, const char* argumentName) {
  if (count < 1) {
    Logger::GetLogger()->Log(ZEL_ERROR, std::string(argumentName) + " must be greater than 0");
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
}

}  // namespace api
}  // namespace zel

#endif
