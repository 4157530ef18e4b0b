#ifndef ZEL_POSIX_NAMEDMUTEXGUARD_H
#define ZEL_POSIX_NAMEDMUTEXGUARD_H

#include <string>

// A lock shared by every process on the host under one name: it keeps two
// processes from opening the same USB device at once and from rewriting the
// remembered-addresses file together.
//
// Built on flock of one lock file per name in the lock directory, created
// readable and writable by all: the kernel
// releases the lock when its holder exits or dies, so an abandoned lock is
// free at once, while a live holder keeps it however long it holds. Lock
// files are never removed: a waiter may already have one open, and a new file
// under the same name would let two holders in.
class NamedMutexGuard {
 public:
  // Locks at construction: 1319 when the lock file cannot be opened or
  // created, 1306 when the lock is still held after two waits of timeoutMs
  // or when the calling thread's stop token (StopToken) is raised.
  NamedMutexGuard(const std::string& name, int timeoutMs);
  // Does not lock; TimedLockWithRetry does.
  NamedMutexGuard(const std::string& name, int timeoutMs, bool defer);
  // Unlocks if locked; never throws.
  ~NamedMutexGuard();
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;

  void TimedLockWithRetry();
  bool IsLocked() const { return locked; }
  const std::string& GetName() const { return name; }

  // "zel_usb_" + USB identifier + "_prod_" + device type.
  static std::string UsbDeviceName(int usbIdentifier, int deviceType);
  // Where the lock files live: /dev/shm, the same for every process of the
  // host whatever its rights or private /tmp, unless another one was set.
  static std::string GetLockDirectory();
  // Lets tests keep their locks to themselves; empty restores the default.
  static void SetLockDirectory(const std::string& directory);
  static std::string LockFilePath(const std::string& name);

 private:
  // Opens or creates the lock file; 1319 on failure.
  void OpenLockFile();
  // Waits until the deadline; true when locked.
  bool WaitForLock(int waitMs);
  void CloseLockFile();

  std::string name;
  int timeoutMs;
  int fd = -1;
  bool locked = false;
};

#endif
