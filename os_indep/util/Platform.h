#ifndef ZEL_OS_INDEP_UTIL_PLATFORM_H
#define ZEL_OS_INDEP_UTIL_PLATFORM_H

#include <pthread.h>

#include <boost/shared_ptr.hpp>
#include <string>

class DeviceFactory;

// Thread priorities of the library's own threads (stream threads).
enum ZEL_ThreadPriority {
  ZEL_THREAD_PRIORITY_HIGHEST = 0,
  ZEL_THREAD_PRIORITY_ELEVATED = 1,
  ZEL_THREAD_PRIORITY_NORMAL = 2,
};

// What the library needs of the operating system: the device registry, file
// paths, process identity, thread priorities and socket modes.
class Platform {
 public:
  virtual boost::shared_ptr<DeviceFactory> GetDeviceFactory() = 0;
  virtual std::string GetZELDirPath() const = 0;
  virtual std::string GetErrorCodeFileName() const = 0;
  virtual std::string GetModbusFileName() const = 0;
  virtual std::string GetLogFileName() const = 0;
  virtual std::string GetSpecificIPsFileName() const = 0;
  virtual std::string GetDeepSearchIPsFileName() const = 0;
  virtual std::string GetDefaultAutoIPsFileName() const = 0;
  virtual std::string GetProcessName() const = 0;
  virtual int GetPID() const = 0;
  virtual ~Platform() = default;
  virtual void SetZELThreadPriority(pthread_t thread, int priority) = 0;
  virtual void SetThisThreadPriority(int priority) = 0;
  virtual void IncrementProcessPriorityCount(int priority) = 0;
  virtual void DecrementProcessPriorityCount(int priority) = 0;
  virtual void SetSocketToBlocking(int fd) = 0;
  virtual void SetSocketToNonblocking(int fd) = 0;
  virtual bool IsConnectInProgress(int connectResult) const = 0;

  static void CloseSocket(int fd);
  // The system's text for an errno value (thread-safe).
  static std::string ErrnoText(int error);
  // Waits up to timeoutMs for events on one descriptor, across signal
  // interruptions, with one deadline; poll's result (and errno on -1). poll
  // rather than select: a descriptor above FD_SETSIZE must not corrupt the
  // stack in a process with many files open. A thread with a stop token
  // (StopToken) also wakes when it is raised: then 0, as for a time-out,
  // with errno ECANCELED.
  static int PollOne(int fd, short events, int timeoutMs);
};

#endif
