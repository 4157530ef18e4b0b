#ifndef ZEL_OS_INDEP_UTIL_SINGLETONDESTROYERMANAGER_H
#define ZEL_OS_INDEP_UTIL_SINGLETONDESTROYERMANAGER_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

class DeviceFactory;
class ErrorInterpreter;
class LibraryConfigurations;
class Logger;
class ModbusInterpreter;
class Platform;
class InfoHandleManager;

// Holds one strong reference to every process-wide singleton so that they are
// destroyed in a fixed order when the library is unloaded, whatever order the
// C++ runtime would pick for their own statics.
class SingletonDestroyerManager {
 public:
  SingletonDestroyerManager();
  ~SingletonDestroyerManager();

  // Each stores the singleton in its slot, releasing any earlier one; throws
  // 1221 once teardown has begun so nothing new is created during unload.
  void SetDoomed(boost::shared_ptr<DeviceFactory> factory);
  void SetDoomed(boost::shared_ptr<ErrorInterpreter> interpreter);
  void SetDoomed(boost::shared_ptr<LibraryConfigurations> configurations);
  void SetDoomed(boost::shared_ptr<Logger> logger);
  void SetDoomed(boost::shared_ptr<ModbusInterpreter> interpreter);
  void SetDoomed(boost::shared_ptr<Platform> platform);
  void SetDoomed(boost::shared_ptr<InfoHandleManager> manager);

  bool IsDestroying() const { return destroying.load(); }

  // Runs the teardown: shut the registry down, mark the platform destroyed and
  // release the singletons in their fixed order. Runs at most once.
  void DestroyAll();

  // The manager of this process (lives in a static proxy object).
  static SingletonDestroyerManager& Get();

 private:
  void ThrowIfDestroying() const;

  mutable boost::mutex slotMutex;
  boost::shared_ptr<DeviceFactory> deviceFactory;
  boost::shared_ptr<ErrorInterpreter> errorInterpreter;
  boost::shared_ptr<LibraryConfigurations> libraryConfigurations;
  boost::shared_ptr<Logger> logger;
  boost::shared_ptr<ModbusInterpreter> modbusInterpreter;
  boost::shared_ptr<Platform> platform;
  boost::shared_ptr<InfoHandleManager> infoHandleManager;
  std::atomic<bool> destroying;
};

// A static object whose destructor runs with the other static destructors at
// unload or process exit and tears the library down.
class SingletonDestroyerManagerProxy {
 public:
  SingletonDestroyerManagerProxy();
  ~SingletonDestroyerManagerProxy();
  SingletonDestroyerManager manager;
};

extern SingletonDestroyerManagerProxy* proxyPtr;

#endif
