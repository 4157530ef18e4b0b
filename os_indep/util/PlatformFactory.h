#ifndef ZEL_OS_INDEP_UTIL_PLATFORMFACTORY_H
#define ZEL_OS_INDEP_UTIL_PLATFORMFACTORY_H

#include <atomic>
#include <boost/shared_ptr.hpp>

class Logger;
class Platform;

// Entry to the process-wide platform object; refuses (1221) once the library
// began tearing down.
class PlatformFactory {
 public:
  static boost::shared_ptr<Platform> GetPlatform();
  // Same, keeping the caller's logger referenced for the duration of the call.
  static boost::shared_ptr<Platform> GetPlatform(boost::shared_ptr<Logger> logger);
  static void IndicateDestruction();
  static bool IsDestructed() { return isDestructed.load(); }

 private:
  static std::atomic<bool> isDestructed;
};

#endif
