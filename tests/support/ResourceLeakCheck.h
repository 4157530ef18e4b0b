#ifndef ZEL_TESTS_SUPPORT_RESOURCELEAKCHECK_H
#define ZEL_TESTS_SUPPORT_RESOURCELEAKCHECK_H

#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "tests/support/ResourceCount.h"

namespace zel {
namespace test {

// The environment a test program of device work registers (one line, see
// tests/registry/ResourceLeakTest.cpp): the process-wide objects are made
// first, and only the debug log file may stay open at the end.
inline ::testing::Environment* NewLibraryResourceLeakEnvironment() {
  return new ResourceLeakEnvironment(
      // Not the registry: creating it installs the signal handlers, which
      // some tests want to see happen.
      []() { Logger::GetLogger(); },
      [](const std::string& target) {
        char logFile[ZEL_MAX_TEXT_SIZE] = {0};
        // The logger keeps its file open, also after a test removed it.
        return ZEL_ReadLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile) == 0 &&
               (target == logFile || target == std::string(logFile) + " (deleted)");
      },
      10000,
      // A lost device starts the reconnect thread and its notifier, which
      // stay until unload: on a slow run a suite's recovery may go through them.
      []() { return PlatformFactory::GetPlatform()->GetDeviceFactory()->CountReconnectionThreads(); },
      // The descriptor the reconnect thread waits on stays with it.
      []() {
        int fd = PlatformFactory::GetPlatform()->GetDeviceFactory()->GetReconnectStopDescriptor();
        return fd >= 0 ? std::vector<int>{fd} : std::vector<int>();
      });
}

}  // namespace test
}  // namespace zel

#endif
