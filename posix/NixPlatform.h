/*
 * Declares the POSIX Platform: fixed data-file paths, a process-wide instance reached through
 * GetPlatform, thread priority control and socket mode helpers.
 */
#ifndef ZEL_POSIX_NIXPLATFORM_H
#define ZEL_POSIX_NIXPLATFORM_H

#include <boost/shared_ptr.hpp>
#include <string>

#include "os_indep/util/Platform.h"

class Logger;

class NixPlatform : public Platform {
 public:
  // The values are defined in the source file from the build's data directory.
  static const char* const ZEL_DIR_PATH;
  static const char* const CONSTANTS_FILE_NAME;
  static const char* const LOG_FILE_NAME;
  static const char* const SPECIFIC_IPS_FILE_NAME;
  static const char* const DEEP_SEARCH_IPS_FILE_NAME;
  static const char* const AUTO_IPS_FILE_NAME;

  // The process-wide platform; the logger is created first so that it exists
  // before the platform and is destroyed after it.
  static boost::shared_ptr<Platform> GetPlatform();
  // Builds the platform while holding the given logger alive; GetPlatform() calls this only when
  // no platform has been made yet.
  static boost::shared_ptr<Platform> GetPlatform(boost::shared_ptr<Logger> logger);

  boost::shared_ptr<DeviceFactory> GetDeviceFactory() override;
  std::string GetZELDirPath() const override;
  std::string GetErrorCodeFileName() const override;
  std::string GetModbusFileName() const override;
  std::string GetLogFileName() const override;
  std::string GetSpecificIPsFileName() const override;
  std::string GetDeepSearchIPsFileName() const override;
  std::string GetDefaultAutoIPsFileName() const override;
  std::string GetProcessName() const override;
  int GetPID() const override;
  ~NixPlatform() override;
  void SetZELThreadPriority(pthread_t thread, int priority) override;
  void SetThisThreadPriority(int priority) override;
  void IncrementProcessPriorityCount(int priority) override;
  void DecrementProcessPriorityCount(int priority) override;
  void SetSocketToBlocking(int fd) override;
  void SetSocketToNonblocking(int fd) override;
  bool IsConnectInProgress(int connectResult) const override;

 private:
  // Private, so the only way to get a NixPlatform is through GetPlatform and its singleton slot.
  NixPlatform();
};

#endif
