/*
 * Provides the POSIX side of the platform layer: fixed paths to the data files under the build's
 * data directory, the process-wide platform instance, thread scheduling, and changes to socket
 * flags. The platform's lifetime brackets the USB library state: the constructor hands ZKUSB a
 * fresh LibUsbState and the destructor ends libusb. Instances come only from GetPlatform, which
 * keeps one in a SingletonSlot and makes sure the logger exists before the platform is built.
 */
#include "posix/NixPlatform.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/SingletonSlot.h"
#include "posix/LibUsbState.h"
#include "posix/NixDeviceFactory.h"
#include "posix/ZKUSB.h"

// The build passes the data directory of its install prefix.
#ifndef ZEL_DATA_DIR
#define ZEL_DATA_DIR "/usr/local/share/Zelmark/ZEL"
#endif

// Every path is the data directory joined with a fixed name by literal concatenation; the
// error-code and Modbus lookups both return the same constants file.
const char* const NixPlatform::ZEL_DIR_PATH = ZEL_DATA_DIR "/";
const char* const NixPlatform::CONSTANTS_FILE_NAME = ZEL_DATA_DIR "/zel_constants.json";
const char* const NixPlatform::LOG_FILE_NAME = ZEL_DATA_DIR "/zel.log";
const char* const NixPlatform::SPECIFIC_IPS_FILE_NAME = ZEL_DATA_DIR "/zel_specific_ips.config";
const char* const NixPlatform::DEEP_SEARCH_IPS_FILE_NAME = ZEL_DATA_DIR "/zel_deep_search.config";
const char* const NixPlatform::AUTO_IPS_FILE_NAME = ZEL_DATA_DIR "/zel_auto_ips.json";

NixPlatform::NixPlatform() {
  ZKUSB_Init(std::make_shared<LibUsbState>());
}

NixPlatform::~NixPlatform() {
  // Devices are force-closed before the platform goes; a context still held
  // by a device left open is released here.
  ZKUSB_libusb_exit();
}

boost::shared_ptr<Platform> NixPlatform::GetPlatform() {
  // The logger is made first only when the platform is: once the platform
  // exists it is reached directly.
  boost::shared_ptr<Platform> existing = SingletonSlot<Platform>::Instance().Peek();
  if (existing) {
    return existing;
  }
  return GetPlatform(Logger::GetLogger());
}

boost::shared_ptr<Platform> NixPlatform::GetPlatform(boost::shared_ptr<Logger> logger) {
  // Holding a reference to the logger keeps it alive while the platform is built; the logger is
  // not otherwise used here.
  boost::shared_ptr<Logger> keepAlive = logger;
  return SingletonSlot<Platform>::Instance().Get([]() { return boost::shared_ptr<Platform>(new NixPlatform()); });
}

boost::shared_ptr<DeviceFactory> NixPlatform::GetDeviceFactory() {
  return NixDeviceFactory::GetFactory();
}

std::string NixPlatform::GetZELDirPath() const {
  return ZEL_DIR_PATH;
}
std::string NixPlatform::GetErrorCodeFileName() const {
  return CONSTANTS_FILE_NAME;
}
std::string NixPlatform::GetModbusFileName() const {
  return CONSTANTS_FILE_NAME;
}
std::string NixPlatform::GetLogFileName() const {
  return LOG_FILE_NAME;
}
std::string NixPlatform::GetSpecificIPsFileName() const {
  return SPECIFIC_IPS_FILE_NAME;
}
std::string NixPlatform::GetDeepSearchIPsFileName() const {
  return DEEP_SEARCH_IPS_FILE_NAME;
}
std::string NixPlatform::GetDefaultAutoIPsFileName() const {
  return AUTO_IPS_FILE_NAME;
}

std::string NixPlatform::GetProcessName() const {
  // Shells export the path of the program they started in "_".
  const char* name = getenv("_");
  return name ? std::string(name) : std::string("Process name is unknown");
}

int NixPlatform::GetPID() const {
  return static_cast<int>(getpid());
}

void NixPlatform::SetZELThreadPriority(pthread_t thread, int priority) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  int policy = SCHED_OTHER;
  int desired = 0;
  int ceilingPolicy = SCHED_OTHER;
  // An unknown priority is logged and then handled as normal: SCHED_OTHER with priority 0.
  switch (priority) {
    case ZEL_THREAD_PRIORITY_HIGHEST:
      policy = SCHED_FIFO;
      desired = 90;
      ceilingPolicy = SCHED_FIFO;
      break;
    case ZEL_THREAD_PRIORITY_ELEVATED:
      policy = SCHED_FIFO;
      desired = 50;
      ceilingPolicy = SCHED_RR;
      break;
    case ZEL_THREAD_PRIORITY_NORMAL:
      break;
    default:
      logger->Logf(ZEL_ERROR, "SetZELThreadPriority: Unexpected priority: %d\n", priority);
      break;
  }
  // The desired level is capped at the ceiling policy's maximum; for example, if that maximum is
  // 99 the highest mode keeps 90, while under SCHED_OTHER the maximum on Linux is 0. If the query
  // fails, the uncapped value is used.
  int ceiling = sched_get_priority_max(ceilingPolicy);
  logger->Logf(ZEL_DEBUG,
               "Thread priority mode: %d, policy: %d, max sched_priority: %d, desired param.sched_priority: %d",
               priority, policy, ceiling, desired);
  if (ceiling == -1) {
    logger->Logf(ZEL_DEBUG, "error sched_get_priority_max: %s\n", strerror(errno));
  } else {
    desired = std::min(desired, ceiling);
  }
  sched_param param;
  memset(&param, 0, sizeof(param));
  param.sched_priority = desired;
  // pthread_setschedparam returns its error number instead of setting errno, so the result itself
  // is passed to strerror.
  int result = pthread_setschedparam(thread, policy, &param);
  if (result != 0) {
    logger->Log(ZEL_WARNING, std::string("pthread_setschedparam failed with return code: ") + strerror(result) +
                                 " (" + std::to_string(result) + ")");
  }
}

void NixPlatform::SetThisThreadPriority(int priority) {
  SetZELThreadPriority(pthread_self(), priority);
}

// Only logs; the process priority is never changed here, so the count passed is ignored.
void NixPlatform::IncrementProcessPriorityCount(int) {
  Logger::GetLogger()->Log(ZEL_DEBUG,
                           "ZEL on Linux/macOS does not alter process priority during "
                           "ZEL_STREAM_PROCESS_PRIORITY_ELEVATED. (IncrementProcessPriority)");
}

void NixPlatform::DecrementProcessPriorityCount(int) {
  Logger::GetLogger()->Log(ZEL_DEBUG,
                           "ZEL on Linux/macOS does not alter process priority during "
                           "ZEL_STREAM_PROCESS_PRIORITY_ELEVATED. (DecrementProcessPriority)");
}

void NixPlatform::SetSocketToBlocking(int fd) {
  // When the current flags cannot be read nothing is changed, and a failing F_SETFL is ignored, so
  // the call can leave the mode as it was without any sign.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags != -1) {
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
}

void NixPlatform::SetSocketToNonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags != -1) {
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

bool NixPlatform::IsConnectInProgress(int connectResult) const {
  // Reads errno, so it must be called straight after the connect whose result it is given, before
  // anything else can overwrite errno.
  return connectResult < 0 && errno == EINPROGRESS;
}
