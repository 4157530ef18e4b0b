#include "posix/NamedMutexGuard.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/StopToken.h"

namespace {

std::mutex directoryLock;
// Never destroyed: guards may be taken while the library tears down.
std::string& lockDirectoryOverride = *new std::string();

// One directory for every process whatever its rights or its view of /tmp
// (a service may have a private one): two processes that chose differently
// would lock different files and never exclude each other.
const char* const kDefaultLockDirectory = "/dev/shm";

}  // namespace

NamedMutexGuard::NamedMutexGuard(const std::string& name, int timeoutMs) : name(name), timeoutMs(timeoutMs) {
  TimedLockWithRetry();
}

NamedMutexGuard::NamedMutexGuard(const std::string& name, int timeoutMs, bool)
    : name(name), timeoutMs(timeoutMs) {}

NamedMutexGuard::~NamedMutexGuard() {
  if (locked) {
    // Closing would release it too; unlocking first says so explicitly.
    flock(fd, LOCK_UN);
    locked = false;
  }
  CloseLockFile();
}

std::string NamedMutexGuard::UsbDeviceName(int usbIdentifier, int deviceType) {
  return "zel_usb_" + std::to_string(usbIdentifier) + "_prod_" + std::to_string(deviceType);
}

std::string NamedMutexGuard::GetLockDirectory() {
  std::lock_guard<std::mutex> lock(directoryLock);
  return lockDirectoryOverride.empty() ? std::string(kDefaultLockDirectory) : lockDirectoryOverride;
}

void NamedMutexGuard::SetLockDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(directoryLock);
  lockDirectoryOverride = directory;
}

std::string NamedMutexGuard::LockFilePath(const std::string& name) {
  return GetLockDirectory() + "/" + name + ".lock";
}

void NamedMutexGuard::TimedLockWithRetry() {
  if (locked) {
    return;
  }
  // Two waits, as before: callers size their time-outs for that.
  for (int attempt = 0; attempt < 2; ++attempt) {
    OpenLockFile();
    if (WaitForLock(timeoutMs)) {
      locked = true;
      return;
    }
    CloseLockFile();
    if (StopToken::CurrentRaised()) {
      Logger::GetLogger()->Logf(ZEL_DEBUG, "named mutex %s: wait given up, the thread was told to stop",
                                name.c_str());
      throw static_cast<int>(ZELE_TIMEOUT);
    }
  }
  Logger::GetLogger()->Logf(ZEL_ERROR, "named mutex %s is still held after two waits of %d ms", name.c_str(),
                            timeoutMs);
  throw static_cast<int>(ZELE_TIMEOUT);
}

void NamedMutexGuard::OpenLockFile() {
  if (fd >= 0) {
    return;
  }
  std::string path = LockFilePath(name);
  // Not following links: the directory is shared with every user. An
  // existing file is opened without O_CREAT: in a sticky directory the
  // kernel may refuse O_CREAT on another user's file (protected_regular).
  int opened = -1;
  int error = 0;
  for (int attempt = 0; attempt < 3 && opened < 0; ++attempt) {
    opened = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (opened >= 0) {
      // The umask narrowed the mode: every user's processes must be able to
      // open the file; flock needs no more than an open descriptor.
      fchmod(opened, 0666);
      break;
    }
    error = errno;
    if (error != EEXIST) {
      break;
    }
    opened = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (opened < 0 && errno == EACCES) {
      // Created before by a process that could not widen its mode.
      opened = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    // ENOENT: removed in between; made again.
    error = opened < 0 ? errno : 0;
    if (opened < 0 && error != ENOENT) {
      break;
    }
  }
  if (opened < 0) {
    Logger::GetLogger()->Logf(ZEL_ERROR,
                              "named_mutex(open_or_create, %s, ...) threw "
                              "boost::interprocess::interprocess_exception %s, now throwing "
                              "ZELE_NAMED_MUTEX_PERMISSION_DENIED",
                              name.c_str(), strerror(error));
    throw static_cast<int>(ZELE_NAMED_MUTEX_PERMISSION_DENIED);
  }
  fd = opened;
}

bool NamedMutexGuard::WaitForLock(int waitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  // flock has no timed wait: poll, backing off to a few milliseconds so that
  // a freed lock is taken quickly without burning a core.
  std::chrono::microseconds pause(200);
  const std::chrono::microseconds longestPause(5000);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error != EWOULDBLOCK) {
      throw std::system_error(error, std::generic_category(), "flock " + name);
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    // The reconnect thread's wait ends when it is told to stop.
    if (!StopToken::SleepFor(std::chrono::duration_cast<std::chrono::microseconds>(
            std::min<Clock::duration>(pause, deadline - now)))) {
      return false;
    }
    pause = std::min(pause * 2, longestPause);
  }
}

void NamedMutexGuard::CloseLockFile() {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}
