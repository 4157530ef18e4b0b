/*
 * Tests NamedMutexGuard, a lock taken on a per-name lock file in a lock directory and shared
 * across processes. Each fixture test points the directory at a fresh temp dir and clears it
 * afterwards. Holder runs a helper program in another process that takes a lock and reports
 * "locked". The tests cover name and path building, timeouts and retries, the error for a file
 * that cannot be made, the release when a holder dies, /dev/shm as the default directory with mode
 * 0666 under any umask, lock files owned by someone else, and ending a wait by raising the
 * thread's stop token.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/StopToken.h"
#include "posix/NamedMutexGuard.h"
#include "support/ChildProcess.h"
#include "support/ResourceCount.h"
#include "support/TempDir.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::ThrownCode;

using Clock = std::chrono::steady_clock;

// Returns the milliseconds elapsed on the steady clock since start.
long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The helper program holding a mutex in another process: it says "locked"
// once it holds it.
class Holder : public testsupport::ChildProcess {
 public:
  Holder(const std::string& directory, const std::string& name)
      : ChildProcess(ZEL_NAMED_MUTEX_HOLDER, {directory, name, "5000"}) {}
};

class NamedMutexGuardTest : public ::testing::Test {
 protected:
  // An empty directory string brings back the default, /dev/shm, as the directory test further
  // down shows.
  void SetUp() override { NamedMutexGuard::SetLockDirectory(directory); }
  void TearDown() override { NamedMutexGuard::SetLockDirectory(""); }
  testsupport::TempDir folder{"zel_named_mutex"};
  // A reference to the temp dir's path; it is declared after folder, so folder already exists when
  // this is bound.
  const std::string& directory = folder.path;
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
    // The third argument leaves this guard unlocked at construction. TimedLockWithRetry then waits
    // twice for 60 each, so failing takes at least 120 ms.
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
  // Release leaves the lock file in place with mode 0666.
  EXPECT_EQ(0, stat(NamedMutexGuard::LockFilePath("zel_usb_1_prod_7").c_str(), &info));
  EXPECT_EQ(0666u, info.st_mode & 0777);
  // The descriptor count is back where it started, so every guard closed its file.
  EXPECT_EQ(fdsBefore, zel::test::ResourceCount::Now().Descriptors());
}

TEST_F(NamedMutexGuardTest, LockFileThatCannotBeMadeIsPermissionDenied) {
  // The lock file cannot be created in a directory that does not exist, and the guard reports this
  // as ZELE_NAMED_MUTEX_PERMISSION_DENIED.
  NamedMutexGuard::SetLockDirectory(directory + "/missing");
  EXPECT_EQ(ZELE_NAMED_MUTEX_PERMISSION_DENIED, ThrownCode([] { NamedMutexGuard guard("zel_auto_ips", 10); }));
}

TEST_F(NamedMutexGuardTest, LiveHolderKeepsItAndKilledHolderFreesItAtOnce) {
  const int fdsBefore = zel::test::ResourceCount::Now().Descriptors();
  {
    Holder holder(directory, "zel_usb_1_prod_7");
    ASSERT_EQ("locked\n", holder.Line());
    // However long the holder holds, a waiter never takes the lock from it.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(ZELE_TIMEOUT, ThrownCode([] { NamedMutexGuard guard("zel_usb_1_prod_7", 100); }));
    }
    holder.Kill();
    // The kernel dropped the dead holder's lock: taken at once, not after a wait.
    Clock::time_point start = Clock::now();
    // The 5000 bound is far above the 2500 check below, so only an immediate take passes.
    NamedMutexGuard guard("zel_usb_1_prod_7", 5000);
    EXPECT_TRUE(guard.IsLocked());
    EXPECT_LT(MillisSince(start), 2500);
  }
  EXPECT_EQ(fdsBefore, zel::test::ResourceCount::Now().Descriptors());
}

TEST(NamedMutexGuardDirectoryTest, LockFilesLiveInDevShmOpenToEveryoneWhateverTheUmask) {
  NamedMutexGuard::SetLockDirectory("");
  EXPECT_EQ("/dev/shm", NamedMutexGuard::GetLockDirectory());
  // Whatever umask the creating process has, even 0777, the file ends up at exactly 0666. The file
  // is unlinked afterwards because /dev/shm outlives the test.
  for (mode_t mask : {0000, 0022, 0077, 0777}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    std::string name = "zel_test_umask_" + std::to_string(getpid()) + "_" + std::to_string(mask);
    std::string path = NamedMutexGuard::LockFilePath(name);
    EXPECT_EQ("/dev/shm/" + name + ".lock", path);
    mode_t previous = umask(mask);
    {
      NamedMutexGuard guard(name, 100);
      EXPECT_TRUE(guard.IsLocked());
    }
    umask(previous);
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0666u, info.st_mode & 07777);
    unlink(path.c_str());
  }
}

TEST_F(NamedMutexGuardTest, AnotherUsersLockFileInAStickyDirectoryIsOpenedNotCreated) {
  // As the host's shared directory is: world-writable and sticky.
  ASSERT_EQ(0, chmod(directory.c_str(), 01777));
  std::string path = NamedMutexGuard::LockFilePath("zel_auto_ips_named_mutex");
  // The file is pre-made with mode 0666 and then 0644 and handed to uid 65534. Either way the
  // guard opens it and locks, and a second guard times out against it.
  for (mode_t mode : {0666, 0644}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    unlink(path.c_str());
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchmod(fd, mode));
    // Owned by nobody: not ours to widen, the lock still works on it.
    ASSERT_EQ(0, fchown(fd, 65534, 65534));
    close(fd);
    NamedMutexGuard guard("zel_auto_ips_named_mutex", 100);
    EXPECT_TRUE(guard.IsLocked());
    EXPECT_EQ(ZELE_TIMEOUT, ThrownCode([] { NamedMutexGuard other("zel_auto_ips_named_mutex", 20); }));
  }
}

TEST_F(NamedMutexGuardTest, AStopOfTheWaitingThreadEndsItsWaitAtOnce) {
  Holder holder(directory, "zel_usb_1_prod_7");
  ASSERT_EQ("locked\n", holder.Line());
  auto stop = std::make_shared<StopToken>();
  std::atomic<int> code{-1};
  Clock::time_point start = Clock::now();
  std::thread waiter([&]() {
    StopToken::Scope scope(stop);
    code = ThrownCode([] { NamedMutexGuard guard("zel_usb_1_prod_7", 30000); });
  });
  // Whether it is raised before the wait begins or during it, the wait ends.
  stop->Raise();
  waiter.join();
  EXPECT_EQ(ZELE_TIMEOUT, code.load());
  EXPECT_LT(MillisSince(start), 1000);
}

}  // namespace
