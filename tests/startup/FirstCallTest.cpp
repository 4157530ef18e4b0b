// The startup file is read by the first call into the library. Each case runs
// in a child process of its own, so that the call really is the first one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ConfigurationsLoader.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/IntervalManager.h"
#include "support/ChildProcess.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

namespace {

using testsupport::ReadAll;
using testsupport::TempDir;

#ifdef ZEL_UNDER_THREAD_SANITIZER
// Each child here ends with _exit while the library's threads (the log
// writer) are still its own: that is what a first-call child is, not a leak
// of the library, whose threads the other suites see joined.
extern "C" const char* __tsan_default_options() {
  return "report_thread_leaks=0";
}
#endif

// Runs `body` in a child whose first library call is made with `startupFile`
// as the default startup file; returns the child's exit status, or -1 when it
// did not end within the bound (it is then killed by its process id).
template <class Body>
int RunFirstCall(const std::string& startupFile, Body body) {
  pid_t child = fork();
  if (child == 0) {
    ConfigurationsLoader::SetDefaultFileName(startupFile);
    alarm(30);  // a deadlocked child must not outlive the test
    _exit(body());
  }
  testsupport::ChildProcess process(child);
  int status = process.WaitForExit(20000);
  if (status == -1) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

double Read(const char* key) {
  double value = -1;
  return ZEL_ReadLibraryConfigS(key, &value) == 0 ? value : -1;
}

TEST(FirstCallTest, StartupFilesThatLogDoNotDeadlock) {
  TempDir dir{"zel_first_call"};
  std::string logFile = dir.path + "/zel.log";
  std::string ips = dir.Write("ips.config", "127.0.0.2\n");
  std::string deep = dir.Write("deep.config", "127.0.0.3-4\n");
  struct Case {
    const char* name;
    std::string entries;
    double expectedPort;
    bool warningLogged;
    int clockType;
  } cases[] = {
      // A bad entry makes the loader log and the load fail: the warning is
      // logged once the store exists, into the file the startup file chose.
      {"bad entry",
       "{\"ZEL_DEBUG_LOG_FILE\": \"" + logFile +
           "\"}, {\"ZEL_DEBUG_LOG_MODE\": \"CONTINUOUS\"}, {\"ZEL_NO_SUCH_KEY\": 1}, "
           "{\"ZEL_STREAM_PORT\": 703}",
       703, true, 1},
      {"log file only",
       "{\"ZEL_DEBUG_LOG_FILE\": \"" + logFile + "\"}, {\"ZEL_SPECIFIC_IPS_FILE\": \"" + ips +
           "\"}, {\"ZEL_DEEP_SEARCH_FILE\": \"" + deep + "\"}, {\"ZEL_STREAM_PORT\": 704}",
       704, false, 1},
      {"refused value", "{\"ZEL_STREAM_TRANSFERS_PER_SECOND\": 0}, {\"ZEL_STREAM_PORT\": 705}", 705, false, 1},
      // The interval clock's callback logs (and so asks for the store) when
      // it refuses a value; its owner hears of an accepted one.
      {"callback refuses", "{\"ZEL_INTERVAL_CLOCK_TYPE\": 5}, {\"ZEL_STREAM_PORT\": 706}", 706, false, 1},
      {"callback accepts", "{\"ZEL_INTERVAL_CLOCK_TYPE\": \"SYSTEM\"}, {\"ZEL_STREAM_PORT\": 707}", 707, false, 2},
  };
  for (const Case& c : cases) {
    unlink(logFile.c_str());
    std::string startup = dir.Write("startup.json", "{\"ZEL_CONFIG_VALUES\": [" + c.entries + "]}");
    int status = RunFirstCall(startup, [&]() {
      if (Read(ZEL_STREAM_PORT) != c.expectedPort || Read(ZEL_STREAM_TRANSFERS_PER_SECOND) != 25) {
        return 2;
      }
      if (IntervalManager::GetIntervalClockType() != c.clockType) {
        return 4;
      }
      if (!Logger::GetLogger()->WaitUntilWritten(5000)) {
        return 3;
      }
      return 0;
    });
    EXPECT_EQ(0, status) << c.name;
    std::string log = ReadAll(logFile);
    EXPECT_EQ(c.warningLogged,
              log.find("Warning: 1290 - LibraryConfigurations could not load the default config file.") !=
                  std::string::npos)
        << c.name << ": " << log;
  }
}

TEST(FirstCallTest, StartupFileChoosesTheAddressLists) {
  TempDir dir{"zel_first_call"};
  std::string ips = dir.Write("ips.config", "127.0.0.2\nbad\n");
  std::string deep = dir.Write("deep.config", "127.0.0.3-4 // two\n");
  std::string startup = dir.Write("startup.json", "{\"ZEL_CONFIG_VALUES\": [{\"ZEL_SPECIFIC_IPS_FILE\": \"" + ips +
                                                      "\"}, {\"ZEL_DEEP_SEARCH_FILE\": \"" + deep + "\"}]}");
  int status = RunFirstCall(startup, [&]() {
    int infoHandle = 0;
    const char* info = nullptr;
    if (ZEL_GetSpecificIPsInfo(&infoHandle, &info) != ZELE_CONFIG_PARSING_ERROR ||
        std::string(info).find("\"IPs\":[\"127.0.0.2\"]") == std::string::npos) {
      return 2;
    }
    if (ZEL_GetDeepSearchInfo(&infoHandle, &info) != 0 ||
        std::string(info).find("\"IPs\":[\"127.0.0.3\",\"127.0.0.4\"]") == std::string::npos) {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(0, status);
}

TEST(FirstCallTest, MissingStartupFileKeepsBuiltInDefaults) {
  TempDir dir{"zel_first_call"};
  int status = RunFirstCall(dir.path + "/none.json", [&]() {
    int infoHandle = 0;
    const char* info = nullptr;
    // The address lists are left unloaded (the store says so in their status).
    if (Read(ZEL_STREAM_PORT) != 702 || ZEL_GetSpecificIPsInfo(&infoHandle, &info) != 0 ||
        std::string(info).find("No file loaded") == std::string::npos) {
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(0, status);
}

}  // namespace
