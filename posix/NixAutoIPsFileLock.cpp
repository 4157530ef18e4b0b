#include "posix/NixAutoIPsFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "include/ZelmarkDaq.h"

const char* const NixAutoIPsFileLock::NAME = "zel_auto_ips_named_mutex";

NixAutoIPsFileLock::NixAutoIPsFileLock(const std::string& autoIPsFile, int timeoutMs) {
  fd = open(LockFilePath(autoIPsFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw static_cast<int>(ZELE_NAMED_MUTEX_PERMISSION_DENIED);
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return;
    }
    // EINTR is treated like a busy lock and simply retried; any other error throws.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);
      fd = -1;
      throw static_cast<int>(ZELE_NAMED_MUTEX_PERMISSION_DENIED);
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 1.999 s to 2.001 s gives 1000 ms + 2 ms = 2 ms elapsed.
    long long elapsedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsedMs >= timeoutMs) {
      break;
    }
    // flock has no timed form: poll, in short steps so a freed lock is taken soon.
    struct timespec step = {0, 2 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
  // The destructor does not run when a constructor throws, so each throw after the open closes the
  // descriptor here first.
  close(fd);
  fd = -1;
  throw static_cast<int>(ZELE_TIMEOUT);
}

NixAutoIPsFileLock::~NixAutoIPsFileLock() {
  if (fd >= 0) {
    flock(fd, LOCK_UN);
    close(fd);
  }
}
