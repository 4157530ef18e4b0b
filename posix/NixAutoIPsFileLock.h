#ifndef ZEL_POSIX_NIXAUTOIPSFILELOCK_H
#define ZEL_POSIX_NIXAUTOIPSFILELOCK_H

#include <string>

// The cross-process lock of the remembered-addresses file: an flock on a
// lock file beside it ("<file>.lock"), so two processes never read, merge
// and rewrite the file at the same time. The kernel frees the lock when its
// holder exits or dies. The lock file is never removed (a waiter may hold it
// open already).
class NixAutoIPsFileLock {
 public:
  static const char* const NAME;  // "zel_auto_ips_named_mutex"
  static constexpr int TIMEOUT_MS = 1000;

  // Locks at construction: 1319 when the lock file cannot be opened or
  // created, 1306 when another holder keeps it past timeoutMs.
  NixAutoIPsFileLock(const std::string& autoIPsFile, int timeoutMs);
  ~NixAutoIPsFileLock();
  NixAutoIPsFileLock(const NixAutoIPsFileLock&) = delete;
  NixAutoIPsFileLock& operator=(const NixAutoIPsFileLock&) = delete;

  static std::string LockFilePath(const std::string& autoIPsFile) { return autoIPsFile + ".lock"; }

 private:
  int fd = -1;
};

#endif
