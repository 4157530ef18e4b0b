/*
 * Checks the POSIX platform object. It is one shared instance, and its data files sit under one
 * fixed folder. The process name comes from the "_" environment variable, and sockets toggle
 * O_NONBLOCK. An unsupported thread priority falls back to normal scheduling and is logged.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "support/TempDir.h"

namespace {

TEST(NixPlatform, PathsAndIdentity) {
  boost::shared_ptr<Platform> platform = PlatformFactory::GetPlatform();
  EXPECT_EQ(platform.get(), PlatformFactory::GetPlatform().get());
  EXPECT_EQ("/usr/local/share/Zelmark/ZEL/", platform->GetZELDirPath());
  EXPECT_EQ("/usr/local/share/Zelmark/ZEL/zel_constants.json", platform->GetErrorCodeFileName());
  // Error codes and Modbus data are read from the same JSON file.
  EXPECT_EQ(platform->GetErrorCodeFileName(), platform->GetModbusFileName());
  EXPECT_EQ("/usr/local/share/Zelmark/ZEL/zel.log", platform->GetLogFileName());
  EXPECT_EQ("/usr/local/share/Zelmark/ZEL/zel_specific_ips.config", platform->GetSpecificIPsFileName());
  EXPECT_EQ("/usr/local/share/Zelmark/ZEL/zel_deep_search.config", platform->GetDeepSearchIPsFileName());
  EXPECT_EQ("/usr/local/share/Zelmark/ZEL/zel_auto_ips.json", platform->GetDefaultAutoIPsFileName());
  EXPECT_EQ(getpid(), platform->GetPID());

  setenv("_", "/usr/bin/some-app", 1);
  EXPECT_EQ("/usr/bin/some-app", platform->GetProcessName());
  unsetenv("_");
  // With "_" unset, a fallback text is returned rather than an empty name.
  EXPECT_EQ("Process name is unknown", platform->GetProcessName());
}

TEST(NixPlatform, SocketModes) {
  boost::shared_ptr<Platform> platform = PlatformFactory::GetPlatform();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  platform->SetSocketToNonblocking(fd);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  platform->SetSocketToBlocking(fd);
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  errno = EINPROGRESS;
  // Only a -1 result together with errno EINPROGRESS counts as in progress; a 0 result or another
  // errno does not.
  EXPECT_TRUE(platform->IsConnectInProgress(-1));
  EXPECT_FALSE(platform->IsConnectInProgress(0));
  errno = ECONNREFUSED;
  EXPECT_FALSE(platform->IsConnectInProgress(-1));
  Platform::CloseSocket(fd);
  // fcntl failing on the old descriptor shows that CloseSocket closed it.
  EXPECT_EQ(-1, fcntl(fd, F_GETFL));
}

TEST(NixPlatform, UnexpectedPriorityLogsAndFallsBackToNormalScheduling) {
  testsupport::TempDir folder("zel_priority_log");
  std::string logPath = folder.Write("zel.log", "");
  // Logging goes to a temporary file at debug level in continuous mode, so the priority warning
  // can be read back.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logPath.c_str()));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_MODE_CONTINUOUS));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_DEBUG));

  boost::shared_ptr<Platform> platform = PlatformFactory::GetPlatform();
  int policy = -1;
  sched_param param;
  // Run on a thread of its own so the test process keeps its scheduling.
  boost::thread worker([&] {
    platform->SetThisThreadPriority(7);
    pthread_getschedparam(pthread_self(), &policy, &param);
  });
  worker.join();
  // Priority 7 is refused, so the worker ends with SCHED_OTHER at priority 0.
  EXPECT_EQ(SCHED_OTHER, policy);
  EXPECT_EQ(0, param.sched_priority);

  // Waits until the logger reports its lines written, so the file is complete before it is read.
  ASSERT_TRUE(Logger::GetLogger()->WaitUntilWritten(5000));
  std::string text = testsupport::ReadAll(logPath);
  EXPECT_NE(std::string::npos, text.find("SetZELThreadPriority: Unexpected priority: 7")) << text;
  EXPECT_NE(
      std::string::npos,
      text.find("Thread priority mode: 7, policy: 0, max sched_priority: 0, desired param.sched_priority: 0"))
      << text;
  // Logging is switched off so later tests do not keep writing to this file.
  ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_MODE_NEVER);
}

}  // namespace
