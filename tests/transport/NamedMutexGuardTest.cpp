#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "include/ZelmarkDaq.h"
#include "posix/NamedMutexGuard.h"
#include "support/ResourceCount.h"
#include "support/ThrownCode.h"

extern char** environ;

namespace {

using zel::test::ThrownCode;

using Clock = std::chrono::steady_clock;

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The helper program holding a mutex in another process, stopped by its pid.
class Holder {
 public:
  Holder(const std::string& directory, const std::string& name) {
    int toChild[2];
    int fromChild[2];
    EXPECT_EQ(0, pipe2(toChild, O_CLOEXEC));
    EXPECT_EQ(0, pipe2(fromChild, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string timeout = "5000";
    char* argv[] = {const_cast<char*>(ZEL_NAMED_MUTEX_HOLDER), const_cast<char*>(directory.c_str()),
                    const_cast<char*>(name.c_str()), const_cast<char*>(timeout.c_str()), nullptr};
    EXPECT_EQ(0, posix_spawn(&pid, ZEL_NAMED_MUTEX_HOLDER, &actions, nullptr, argv, environ));
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
  }
  ~Holder() {
    Kill();
    close(input);
    close(output);
  }
  // Waits, with a bound, for the holder's report.
  std::string Report() {
    pollfd ready{output, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) {
      return "no report";
    }
    char text[64] = {0};
    ssize_t got = read(output, text, sizeof text - 1);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : "closed";
  }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

 private:
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

class NamedMutexGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zel_named_mutex_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    directory = pattern;
    NamedMutexGuard::SetLockDirectory(directory);
  }
  void TearDown() override {
    NamedMutexGuard::SetLockDirectory("");
    std::string command = "rm -rf '" + directory + "'";
    EXPECT_EQ(0, system(command.c_str()));
  }
  std::string directory;
};

TEST_F(NamedMutexGuardTest, UsbDeviceNamesFollowIdentifierAndType) {
  EXPECT_EQ("zel_usb_1_prod_7", NamedMutexGuard::UsbDeviceName(1, 7));
  EXPECT_EQ("zel_usb_12_prod_200", NamedMutexGuard::UsbDeviceName(12, 200));
  EXPECT_EQ(directory + "/zel_usb_1_prod_7.lock", NamedMutexGuard::LockFilePath("zel_usb_1_prod_7"));
}

TEST_F(NamedMutexGuardTest, SecondTakerWaitsTwiceThenTimesOutAndGetsItAfterRelease) {
  const int fdsBefore = zel::test::ResourceCount::Now().Descriptors();
  {
    auto first = std::make_unique<NamedMutexGuard>("zel_usb_1_prod_7", 1000);
    EXPECT_TRUE(first->IsLocked());
    NamedMutexGuard second("zel_usb_1_prod_7", 60, true);
    EXPECT_FALSE(second.IsLocked());
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ZELE_TIMEOUT, ThrownCode([&] { second.TimedLockWithRetry(); }));
    EXPECT_GE(MillisSince(start), 120);
    EXPECT_TRUE(first->IsLocked());
    // Another name is another lock.
    NamedMutexGuard other("zel_usb_2_prod_7", 60);
    EXPECT_TRUE(other.IsLocked());
    first.reset();
    second.TimedLockWithRetry();
    EXPECT_TRUE(second.IsLocked());
  }
  // Released, never removed: a waiter may hold the file open.
  struct stat info;
  EXPECT_EQ(0, stat(NamedMutexGuard::LockFilePath("zel_usb_1_prod_7").c_str(), &info));
  EXPECT_EQ(0666u, info.st_mode & 0777);
  EXPECT_EQ(fdsBefore, zel::test::ResourceCount::Now().Descriptors());
}

TEST_F(NamedMutexGuardTest, LockFileThatCannotBeMadeIsPermissionDenied) {
  NamedMutexGuard::SetLockDirectory(directory + "/missing");
  EXPECT_EQ(ZELE_NAMED_MUTEX_PERMISSION_DENIED, ThrownCode([] { NamedMutexGuard guard("zel_auto_ips", 10); }));
}

TEST_F(NamedMutexGuardTest, LiveHolderKeepsItAndKilledHolderFreesItAtOnce) {
  const int fdsBefore = zel::test::ResourceCount::Now().Descriptors();
  {
    Holder holder(directory, "zel_usb_1_prod_7");
    ASSERT_EQ("locked\n", holder.Report());
    // However long the holder holds, a waiter never takes the lock from it.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(ZELE_TIMEOUT, ThrownCode([] { NamedMutexGuard guard("zel_usb_1_prod_7", 100); }));
    }
    holder.Kill();
    // The kernel dropped the dead holder's lock: taken at once, not after a wait.
    Clock::time_point start = Clock::now();
    NamedMutexGuard guard("zel_usb_1_prod_7", 5000);
    EXPECT_TRUE(guard.IsLocked());
    EXPECT_LT(MillisSince(start), 2500);
  }
  EXPECT_EQ(fdsBefore, zel::test::ResourceCount::Now().Descriptors());
}

}  // namespace
