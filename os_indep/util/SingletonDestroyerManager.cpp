#include "os_indep/util/SingletonDestroyerManager.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/util/PlatformFactory.h"

SingletonDestroyerManager::SingletonDestroyerManager() : destroying(false) {}

SingletonDestroyerManager::~SingletonDestroyerManager() {
  DestroyAll();
}

void SingletonDestroyerManager::ThrowIfDestroying() const {
  if (destroying.load()) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

// The slot is swapped under the lock but the previous object is released
// after it, so a destructor that creates another singleton cannot deadlock.
#define ZEL_SET_DOOMED_SLOT(slot, value)               \
  {                                                    \
    ThrowIfDestroying();                               \
    auto previous = value;                             \
    {                                                  \
      boost::lock_guard<boost::mutex> lock(slotMutex); \
      slot.swap(previous);                             \
    }                                                  \
  }

void SingletonDestroyerManager::SetDoomed(boost::shared_ptr<DeviceFactory> factory) {
  ZEL_SET_DOOMED_SLOT(deviceFactory, factory)
}
void SingletonDestroyerManager::SetDoomed(boost::shared_ptr<ErrorInterpreter> interpreter) {
  ZEL_SET_DOOMED_SLOT(errorInterpreter, interpreter)
}
void SingletonDestroyerManager::SetDoomed(boost::shared_ptr<LibraryConfigurations> configurations) {
  ZEL_SET_DOOMED_SLOT(libraryConfigurations, configurations)
}
void SingletonDestroyerManager::SetDoomed(boost::shared_ptr<Logger> newLogger) {
  ZEL_SET_DOOMED_SLOT(logger, newLogger)
}
void SingletonDestroyerManager::SetDoomed(boost::shared_ptr<ModbusInterpreter> interpreter) {
  ZEL_SET_DOOMED_SLOT(modbusInterpreter, interpreter)
}
void SingletonDestroyerManager::SetDoomed(boost::shared_ptr<Platform> newPlatform) {
  ZEL_SET_DOOMED_SLOT(platform, newPlatform)
}
void SingletonDestroyerManager::SetDoomed(boost::shared_ptr<InfoHandleManager> manager) {
  ZEL_SET_DOOMED_SLOT(infoHandleManager, manager)
}
#undef ZEL_SET_DOOMED_SLOT

void SingletonDestroyerManager::DestroyAll() {
  if (destroying.exchange(true)) {
    return;
  }
  boost::shared_ptr<DeviceFactory> factory;
  {
    boost::lock_guard<boost::mutex> lock(slotMutex);
    factory = deviceFactory;
  }
  if (factory) {
    try {
      factory->Shutdown();
    } catch (...) {
      // Unload must go on whatever a device did while closing.
    }
  }
  factory.reset();
  PlatformFactory::IndicateDestruction();

  // Fixed release order: the logger outlives the platform and everything that
  // may still log while closing; the store outlives the logger's callbacks.
  boost::shared_ptr<Platform> heldPlatform;
  boost::shared_ptr<DeviceFactory> heldFactory;
  boost::shared_ptr<ModbusInterpreter> heldModbus;
  boost::shared_ptr<ErrorInterpreter> heldErrors;
  boost::shared_ptr<Logger> heldLogger;
  boost::shared_ptr<LibraryConfigurations> heldConfig;
  boost::shared_ptr<InfoHandleManager> heldInfo;
  {
    boost::lock_guard<boost::mutex> lock(slotMutex);
    heldPlatform.swap(platform);
    heldFactory.swap(deviceFactory);
    heldModbus.swap(modbusInterpreter);
    heldErrors.swap(errorInterpreter);
    heldLogger.swap(logger);
    heldConfig.swap(libraryConfigurations);
    heldInfo.swap(infoHandleManager);
  }
  // The factory goes before the platform: its devices' USB handles and any
  // thread it still had are released while the platform's USB context lives.
  heldFactory.reset();
  heldPlatform.reset();
  heldModbus.reset();
  heldErrors.reset();
  heldLogger.reset();
  heldConfig.reset();
  heldInfo.reset();
}

SingletonDestroyerManagerProxy::SingletonDestroyerManagerProxy() {}
SingletonDestroyerManagerProxy::~SingletonDestroyerManagerProxy() {
  manager.DestroyAll();
}

namespace {
SingletonDestroyerManagerProxy proxy;
}

SingletonDestroyerManagerProxy* proxyPtr = &proxy;

SingletonDestroyerManager& SingletonDestroyerManager::Get() {
  return proxy.manager;
}
