/*
 * Hands out the platform object until IndicateDestruction sets a process-wide flag; after that,
 * each GetPlatform call throws ZELE_UNKNOWN_ERROR.
 */
#include "os_indep/util/PlatformFactory.h"

#include "include/ZelmarkDaq.h"
#include "posix/NixPlatform.h"

std::atomic<bool> PlatformFactory::isDestructed(false);

boost::shared_ptr<Platform> PlatformFactory::GetPlatform() {
  if (isDestructed.load()) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  return NixPlatform::GetPlatform();
}

boost::shared_ptr<Platform> PlatformFactory::GetPlatform(boost::shared_ptr<Logger> logger) {
  // This copy keeps the logger alive while the platform is fetched.
  boost::shared_ptr<Logger> keepAlive = logger;
  return GetPlatform();
}

void PlatformFactory::IndicateDestruction() {
  isDestructed.store(true);
}
