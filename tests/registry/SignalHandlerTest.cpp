#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/OpenAdapter.h"
#include "posix/NixDeviceFactory.h"
#include "support/Sanitizers.h"
#include "support/ScriptedConnection.h"
#include "support/TempDir.h"

namespace {

// Says on standard error that it was aborted, so the parent of a death test
// can see that the devices were closed before the process died.
class AnnouncingConnection : public ScriptedConnection {
 public:
  using ScriptedConnection::ScriptedConnection;
  void AbortAnyConnections() override {
    ScriptedConnection::AbortAnyConnections();
    fprintf(stderr, "aborted device %d\n", GetUserHandle());
    fflush(stderr);
  }
};

void RegisterAnnouncingDevice() {
  boost::shared_ptr<DeviceFactory> factory = NixDeviceFactory::GetFactory();
  int handle = factory->NewUserHandle();
  auto connection = boost::make_shared<AnnouncingConnection>(handle);
  factory->RegisterDevice(connection, OpenAdapter(0, 0, "ZEL_DEMO_MODE"));
}

bool IsOurHandler(int signal) {
  struct sigaction current;
  sigaction(signal, nullptr, &current);
  return current.sa_handler == &NixDeviceFactory::SignalHandlerEntry;
}

class SignalHandlerDeathTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(SignalHandlerDeathTest, DevicesAreClosedThenTheSignalEndsTheProcess) {
  int signal = GetParam();
#if defined(ZEL_UNDER_ADDRESS_SANITIZER) || defined(ZEL_UNDER_THREAD_SANITIZER)
  // AddressSanitizer and ThreadSanitizer own SIGSEGV; the library leaves such
  // a handler alone.
  if (signal == SIGSEGV) {
    GTEST_SKIP();
  }
#endif
#if defined(ZEL_UNDER_THREAD_SANITIZER)
  // The handler starts the closing thread with pthread_create, which is not
  // async-signal-safe, and ThreadSanitizer reports exactly that; the alarm()
  // armed before it bounds the damage should it ever hang. The dying child
  // runs without that one report class so that the closing is still proven.
  std::string options = getenv("TSAN_OPTIONS") ? getenv("TSAN_OPTIONS") : "";
  setenv("TSAN_OPTIONS", (options + ":report_signal_unsafe=0").c_str(), 1);
#endif
  EXPECT_EXIT(
      {
        RegisterAnnouncingDevice();
        raise(signal);
        // The handler returns at once; the signal thread closes the devices
        // and sends the signal again. Bounded wait for that to end us.
        for (int i = 0; i < 100; ++i) {
          usleep(100 * 1000);
        }
        fprintf(stderr, "survived\n");
        _exit(0);
      },
      ::testing::KilledBySignal(signal), "aborted device 1\n");
#if defined(ZEL_UNDER_THREAD_SANITIZER)
  setenv("TSAN_OPTIONS", options.c_str(), 1);
#endif
}

INSTANTIATE_TEST_SUITE_P(FatalSignals, SignalHandlerDeathTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGSEGV, SIGABRT));

TEST(SignalHandlerTest, HandlersAreInstalledOnceAndOthersAreRespected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The application already ignores SIGHUP: that stays. So does any
        // handler a sanitizer put in place.
        signal(SIGHUP, SIG_IGN);
        std::vector<int> wereDefault;
        for (int handled : NixDeviceFactory::HANDLED_SIGNALS) {
          struct sigaction before;
          sigaction(handled, nullptr, &before);
          if (before.sa_handler == SIG_DFL && (before.sa_flags & SA_SIGINFO) == 0) {
            wereDefault.push_back(handled);
          }
        }
        NixDeviceFactory::GetFactory();
        struct sigaction hup;
        sigaction(SIGHUP, nullptr, &hup);
        // All but SIGHUP, less the three a sanitizer may own (SEGV, BUS, FPE).
        bool ok = hup.sa_handler == SIG_IGN && wereDefault.size() >= 6;
        if (!ok) {
          fprintf(stderr, "SIGHUP kept %d, %zu handlers were default\n", hup.sa_handler == SIG_IGN,
                  wereDefault.size());
        }
        for (int handled : NixDeviceFactory::HANDLED_SIGNALS) {
          bool wasDefault = std::find(wereDefault.begin(), wereDefault.end(), handled) != wereDefault.end();
          if (wasDefault != IsOurHandler(handled)) {
            fprintf(stderr, "signal %d: default before %d, ours after %d\n", handled, wasDefault,
                    IsOurHandler(handled));
            ok = false;
          }
        }
        // Put back the defaults, but only where ours is installed.
        NixDeviceFactory::RestoreDefaultSignalHandlers();
        sigaction(SIGHUP, nullptr, &hup);
        ok = ok && hup.sa_handler == SIG_IGN && !IsOurHandler(SIGTERM);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST(TeardownTest, ExitForceClosesOpenDevices) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int demo = 0;
        if (ZEL_Open(0, 0, "ZEL_DEMO_MODE", &demo) != 0) {
          _exit(2);
        }
        RegisterAnnouncingDevice();
        // The static teardown runs the registry's shutdown.
        exit(0);
      },
      ::testing::ExitedWithCode(0), "aborted device 2\n");
}

// The state letter of a process in /proc ('T' stopped), or 0.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

// Ctrl-Z is not a crash: a program suspended and resumed finds its devices
// open and usable. (Where the process group is orphaned the kernel does not
// stop it, but a handler would still have closed the devices.)
TEST(SignalHandlerTest, SuspendedAndContinuedProcessKeepsItsDevices) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int handle = 0;
        if (ZEL_Open(0, 0, "ZEL_DEMO_MODE", &handle) != 0) {
          _exit(2);
        }
        pid_t self = getpid();
        int continued[2];
        if (pipe(continued) != 0) {
          _exit(3);
        }
        if (fork() == 0) {
          // Continues the parent once it is stopped and tells it so; bounded.
          for (int i = 0; i < 500 && getppid() == self; ++i) {
            if (ProcessState(self) == 'T') {
              kill(self, SIGCONT);
              (void)!write(continued[1], "c", 1);
              break;
            }
            usleep(10 * 1000);
          }
          _exit(0);
        }
        raise(SIGTSTP);
        // With the default action the process was stopped and is running
        // again; a handler would instead have returned at once and stopped
        // the process later, from its closing thread.
        struct pollfd wake;
        wake.fd = continued[0];
        wake.events = POLLIN;
        poll(&wake, 1, 5000);
        double value = -1;
        int readError = ZEL_eReadAddress(handle, 0, ZEL_FLOAT32, &value);
        if (readError != 0) {
          fprintf(stderr, "read after resume: %d\n", readError);
        }
        _exit(readError == 0 && ZEL_Close(handle) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The lines logged before a fatal signal, and the closing itself, are in the
// log file when the process dies.
TEST(SignalHandlerTest, LogIsWrittenBeforeTheSignalEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(ZEL_UNDER_THREAD_SANITIZER)
  std::string options = getenv("TSAN_OPTIONS") ? getenv("TSAN_OPTIONS") : "";
  setenv("TSAN_OPTIONS", (options + ":report_signal_unsafe=0").c_str(), 1);
#endif
  const int kLines = 500;
  testsupport::DeathTestDir dir("zel_signal_log");
  const std::string logFile = dir.path + "/zel.log";
  EXPECT_EXIT(
      {
        ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str());
        ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "CONTINUOUS");
        ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_FILE_MAX_SIZE, 10000000);
        RegisterAnnouncingDevice();
        for (int i = 0; i < kLines; ++i) {
          ZEL_Log(ZEL_USER, ("entry " + std::to_string(i) + " before the signal").c_str());
        }
        raise(SIGTERM);
        for (int i = 0; i < 100; ++i) {
          usleep(100 * 1000);
        }
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "aborted device");
#if defined(ZEL_UNDER_THREAD_SANITIZER)
  setenv("TSAN_OPTIONS", options.c_str(), 1);
#endif
  std::ifstream in(logFile);
  std::string line;
  int next = 0;
  bool closingLogged = false;
  while (std::getline(in, line)) {
    if (line.find("entry " + std::to_string(next) + " before the signal") != std::string::npos) {
      ++next;
    }
    closingLogged =
        closingLogged || line.find("Caught signal: 15, all devices have been closed") != std::string::npos;
  }
  EXPECT_EQ(kLines, next);
  EXPECT_TRUE(closingLogged);
}

}  // namespace
